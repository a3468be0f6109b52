// What the last network scan found, each with a button that configures it, or what the scan said.
import { Plus, Wifi, X } from "lucide-react";
import type { DiscoveredPrinter } from "../../types";

export function ScanResults(props: {
  results: DiscoveredPrinter[];
  message: string | null;
  onConfigure: (found: DiscoveredPrinter) => void;
  onHide: () => void;
  onCloseMessage: () => void;
}) {
  const { results, message } = props;
  if (results.length > 0) {
    return (
      <div className="mb-5 rounded-xl border border-primary/30 bg-primary/5 p-4" data-testid="scan-results">
        <div className="mb-3 flex items-center gap-2 text-sm font-semibold text-primary">
          <Wifi className="h-4 w-4" />
          Impresoras detectadas en tu red local
          <button type="button" className="ml-auto text-xs font-medium text-zinc-400 hover:text-zinc-100" onClick={props.onHide}>
            Ocultar
          </button>
        </div>
        <div className="grid grid-cols-2 gap-3">
          {results.map((r) => (
            <div key={`${r.ip}:${r.port}`} className="flex items-center gap-3 rounded-lg border border-[#1c1c22] bg-[#0a0a0d] p-3">
              <div className="min-w-0 flex-1">
                <div className="font-mono text-sm font-bold">{`${r.ip}:${r.port}`}</div>
                <div className="text-[11px] text-muted-foreground">Puerto térmico ESC/POS activo</div>
              </div>
              <button type="button" className="btn btn-primary h-8 px-3" onClick={() => props.onConfigure(r)}>
                <Plus className="h-3.5 w-3.5" />
                Configurar
              </button>
            </div>
          ))}
        </div>
      </div>
    );
  }
  // Results still on screen beat a message: a failed rescan must not hide what an earlier one found.
  if (!message) return null;
  return (
    <div className="mb-5 flex items-center gap-3 rounded-xl border border-[#1c1c22] bg-[#0e0e12] px-4 py-3 text-xs text-zinc-300" data-testid="scan-message">
      <span className="flex-1">{message}</span>
      <button type="button" aria-label="Cerrar" className="text-zinc-500 hover:text-zinc-100" onClick={props.onCloseMessage}>
        <X className="h-4 w-4" />
      </button>
    </div>
  );
}
