// A printer's state as a small pill: ready, the problem the printer reports (red when it keeps
// paper from coming out), set aside, or unreachable.
import { AlertCircle, CircleCheck, Loader2, Unplug } from "lucide-react";
import { healthBadge, type BadgeTone, type PrinterHealth } from "../../lib/printerHealth";

const TONE: Record<BadgeTone, string> = {
  ok: "border-emerald-500/30 bg-emerald-500/10 text-emerald-400",
  warn: "border-amber-500/30 bg-amber-500/10 text-amber-400",
  down: "border-red-500/30 bg-red-500/10 text-red-400",
  idle: "border-zinc-700 bg-zinc-800/40 text-zinc-400",
};

export function StatusBadge({ health, className = "" }: { health: PrinterHealth | undefined; className?: string }) {
  if (!health) return null;
  const badge = healthBadge(health);
  const Icon =
    health.kind === "checking" ? Loader2 : badge.tone === "ok" ? CircleCheck : health.kind === "unreachable" ? Unplug : AlertCircle;
  return (
    <span
      data-testid="printer-status"
      data-kind={health.kind}
      title={badge.title}
      className={`inline-flex max-w-full items-center gap-1 rounded-full border px-1.5 py-0.5 text-[10px] font-semibold ${TONE[badge.tone]} ${className}`}
    >
      <Icon className={`h-3 w-3 shrink-0 ${health.kind === "checking" ? "animate-spin" : ""}`} />
      <span className="truncate">{badge.label}</span>
    </span>
  );
}
