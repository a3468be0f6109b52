// One configured printer: its kind, name, role, target and state, the switch, and its test, edit and
// delete buttons.
import { Cable, FileText, Loader2, Pencil, Play, Trash2, Volume2, VolumeX, Wifi } from "lucide-react";
import type { PrinterMapping } from "../../types";
import type { PrinterHealth } from "../../lib/printerHealth";
import { isNetworkTarget, roleBadge } from "../../lib/printers";
import { Card, Switch } from "../ui";
import { StatusBadge } from "./StatusBadge";

export function PrinterCard(props: {
  printer: PrinterMapping;
  /** Absent until the printer was first asked, and for printers without a target. */
  health: PrinterHealth | undefined;
  /** While the agent runs the list is locked; a test ticket may still be sent. */
  running: boolean;
  testing: boolean;
  onTest: () => void;
  onEdit: () => void;
  onRemove: () => void;
  onEnabledChange: (enabled: boolean) => void;
}) {
  const { printer: p, running, testing } = props;
  const badge = roleBadge(p.role);
  const network = isNetworkTarget(p.printer_name);
  return (
    <Card className={`p-4 transition-opacity ${p.is_enabled ? "" : "opacity-50"}`}>
      <div className="flex items-start gap-3">
        <div
          className={`flex h-10 w-10 shrink-0 items-center justify-center rounded-lg ${
            network ? "bg-sky-500/10 text-sky-400" : "bg-amber-500/10 text-amber-400"
          }`}
        >
          {network ? <Wifi className="h-5 w-5" /> : <Cable className="h-5 w-5" />}
        </div>
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <span className="truncate text-sm font-bold">{p.name}</span>
            <span className={`shrink-0 rounded border px-1.5 py-0.5 text-[10px] font-bold ${badge.className}`}>{badge.label}</span>
          </div>
          <div className="mt-0.5 truncate font-mono text-[11px] text-zinc-500">{p.printer_name}</div>
          <StatusBadge health={props.health} className="mt-1.5" />
        </div>
        <Switch checked={p.is_enabled} disabled={running} onChange={props.onEnabledChange} label={`Activar ${p.name}`} />
      </div>
      <div className="mt-4 flex items-center gap-3 border-t border-[#1c1c22] pt-3 text-[11px]">
        <span className="flex items-center gap-1 text-zinc-400">
          <FileText className="h-3.5 w-3.5" />
          {p.paper_width || "80mm"}
        </span>
        {p.buzzer_enabled ? (
          <span className="flex items-center gap-1 text-primary">
            <Volume2 className="h-3.5 w-3.5" />
            Con sonido
          </span>
        ) : (
          <span className="flex items-center gap-1 text-zinc-600">
            <VolumeX className="h-3.5 w-3.5" />
            Silencio
          </span>
        )}
        <div className="ml-auto flex items-center gap-1.5">
          <button
            type="button"
            className="btn btn-outline h-7 px-2.5 text-[11px]"
            disabled={testing}
            onClick={props.onTest}
            title="Imprimir ticket de prueba física"
          >
            {testing ? <Loader2 className="h-3 w-3 animate-spin" /> : <Play className="h-3 w-3" />}
            Test
          </button>
          <button
            type="button"
            className="btn btn-outline h-7 w-7"
            disabled={running}
            onClick={props.onEdit}
            title="Editar"
            aria-label="Editar"
          >
            <Pencil className="h-3 w-3" />
          </button>
          <button
            type="button"
            className="btn btn-outline h-7 w-7 hover:!border-red-500/40 hover:!text-red-400"
            disabled={running}
            onClick={props.onRemove}
            title="Eliminar"
            aria-label="Eliminar"
          >
            <Trash2 className="h-3 w-3" />
          </button>
        </div>
      </div>
    </Card>
  );
}
