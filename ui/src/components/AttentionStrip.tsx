// The attention strip: what keeps orders from printing, most serious first, with what to do. Red
// stops paper now, amber will (or sends it elsewhere); it is empty, and takes no room, when all is well.
import { AlertTriangle, OctagonAlert } from "lucide-react";
import type { Problem } from "../lib/attention";

const TONE = {
  red: "border-red-500/40 bg-red-500/10 text-red-300",
  amber: "border-amber-500/40 bg-amber-500/10 text-amber-300",
} as const;

export function AttentionStrip({
  problems,
  onShowJobs,
  onIgnoreStatus,
}: {
  problems: Problem[];
  onShowJobs: () => void;
  /** Marks every mapping of that printer "Ignorar estado". */
  onIgnoreStatus: (target: string) => void;
}) {
  if (problems.length === 0) return null;
  return (
    <div className="mb-5 space-y-2" data-testid="attention-strip" role="status">
      {problems.map((p) => (
        <div
          key={p.id}
          data-testid="attention-line"
          data-tone={p.tone}
          title={p.detail}
          className={`flex items-center gap-2.5 rounded-lg border px-3.5 py-2 text-xs font-semibold ${TONE[p.tone]}`}
        >
          {p.tone === "red" ? <OctagonAlert className="h-4 w-4 shrink-0" /> : <AlertTriangle className="h-4 w-4 shrink-0" />}
          <span className="min-w-0 flex-1">{p.text}</span>
          {p.action === "jobs" && (
            <button type="button" className="btn btn-outline h-7 shrink-0 px-3" onClick={onShowJobs}>
              Ver
            </button>
          )}
          {p.action === "ignore" && p.target && (
            <button type="button" className="btn btn-outline h-7 shrink-0 px-3" onClick={() => onIgnoreStatus(p.target!)}>
              Ignorar estado
            </button>
          )}
        </div>
      ))}
    </div>
  );
}
