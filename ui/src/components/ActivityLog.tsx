// Recent jobs list with re-prints of each order's own ticket and its preview, and the technical log console.
import { useEffect, useRef } from "react";
import { motion } from "framer-motion";
import { ChevronDown, CircleCheck, CircleX, Clock, FileText, Loader2, Printer, Terminal, Undo2 } from "lucide-react";
import type { ConfigView, LogLevel, LogLine, RecentJob } from "../types";
import { shownJobs } from "../lib/jobs";
import { LEVEL_STYLE, logTime } from "../lib/log";
import { useReprint } from "../hooks/useReprint";
import { Card } from "./ui";

function JobRow({ job, config, addLog }: { job: RecentJob; config: ConfigView; addLog: (l: LogLevel, m: string) => void }) {
  const { busy, reprint, preview, togglePreview } = useReprint(job, config, addLog);
  return (
    <motion.div
      initial={{ opacity: 0, y: -6 }}
      animate={{ opacity: 1, y: 0 }}
      className="rounded-lg border border-[#1c1c22] bg-[#0a0a0d] px-3.5 py-2.5"
      data-testid="recent-job"
    >
      <div className="flex items-center gap-3">
        {job.status === "failed" ? (
          <CircleX className="h-5 w-5 shrink-0 text-red-400" aria-label="Falló" />
        ) : (
          <CircleCheck className="h-5 w-5 shrink-0 text-emerald-400" aria-label="Impreso" />
        )}
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-bold">{job.orderNumber}</div>
          {job.error && <div className="truncate text-[11px] text-red-400">{job.error}</div>}
          <div className="mt-0.5 flex items-center gap-1.5 text-[11px] text-muted-foreground">
            <span className="truncate">{`Destino: ${job.targetName}`}</span>
            <span>•</span>
            <Clock className="h-3 w-3" />
            <span>{job.timestamp}</span>
          </div>
        </div>
        <button
          type="button"
          className="btn h-8 px-2 text-zinc-400 hover:text-zinc-100"
          onClick={togglePreview}
          aria-expanded={preview.open}
          title={preview.open ? "Ocultar ticket" : "Ver ticket"}
        >
          <FileText className="h-3.5 w-3.5" />
          {preview.open ? "Ocultar ticket" : "Ver ticket"}
        </button>
        <button
          type="button"
          className="btn btn-outline h-8 px-3"
          disabled={busy}
          onClick={reprint}
          title="Re-imprimir comprobante en este dispositivo"
        >
          {busy ? <Loader2 className="h-3.5 w-3.5 animate-spin" /> : <Undo2 className="h-3.5 w-3.5" />}
          Re-imprimir
        </button>
      </div>
      {preview.open && (
        <pre
          data-testid="ticket-preview"
          className="no-scrollbar mt-2.5 max-h-[280px] overflow-auto whitespace-pre-wrap rounded-md border border-[#1c1c22] bg-[#050507] p-3 font-mono text-[11px] leading-5 text-zinc-300"
        >
          {preview.error ?? preview.text ?? "Cargando…"}
        </pre>
      )}
    </motion.div>
  );
}

export function RecentJobs({ jobs, config, addLog }: { jobs: RecentJob[]; config: ConfigView; addLog: (l: LogLevel, m: string) => void }) {
  if (jobs.length === 0) {
    return (
      <Card className="flex flex-col items-center px-6 py-10 text-center">
        <div className="mb-3 flex h-12 w-12 items-center justify-center rounded-xl bg-zinc-800/50">
          <Printer className="h-6 w-6 text-zinc-500" />
        </div>
        <h3 className="text-sm font-semibold text-zinc-200">Sin actividad reciente de impresión</h3>
        <p className="mt-1.5 max-w-md text-xs leading-relaxed text-muted-foreground">
          Los tickets y comandas enviados desde el Punto de Venta se registrarán aquí automáticamente con opción de re-impresión inmediata.
        </p>
      </Card>
    );
  }
  return (
    <Card className="p-5" >
      <div className="mb-3 flex items-center justify-between">
        <h3 className="text-sm font-bold">Últimos Trabajos Procesados</h3>
        <span className="text-xs text-muted-foreground" data-testid="jobs-count">{`${jobs.length} pedido(s) en esta sesión`}</span>
      </div>
      <div className="no-scrollbar max-h-[360px] space-y-2 overflow-y-auto" data-testid="recent-jobs">
        {shownJobs(jobs).map((job) => (
          <JobRow key={job.id} job={job} config={config} addLog={addLog} />
        ))}
      </div>
    </Card>
  );
}

export function TechnicalLog(props: { logs: LogLine[]; expanded: boolean; setExpanded: (v: boolean) => void; clear: () => void }) {
  const { logs, expanded } = props;
  const scroller = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (expanded && scroller.current) scroller.current.scrollTop = scroller.current.scrollHeight;
  }, [expanded, logs]);
  return (
    <Card className="p-5">
      <div className="flex items-center gap-2.5">
        <Terminal className="h-4 w-4 text-zinc-400" />
        <h3 className="text-sm font-bold">Registro Técnico del Sistema</h3>
        <div className="ml-auto flex items-center gap-2">
          {expanded && logs.length > 0 && (
            <button type="button" className="btn h-7 px-2.5 text-zinc-400 hover:text-zinc-100" onClick={props.clear}>
              Limpiar
            </button>
          )}
          <button type="button" className="btn btn-outline h-7 px-2.5" onClick={() => props.setExpanded(!expanded)}>
            {expanded ? "Ocultar detalles" : "Ver registros en vivo"}
            <motion.span animate={{ rotate: expanded ? 180 : 0 }} className="inline-flex">
              <ChevronDown className="h-3.5 w-3.5" />
            </motion.span>
          </button>
        </div>
      </div>
      {expanded &&
        (logs.length === 0 ? (
          <div className="mt-4 flex flex-col items-center rounded-lg border border-dashed border-[#26262c] py-8 text-center">
            <Terminal className="mb-2 h-6 w-6 text-zinc-600" />
            <div className="text-sm font-semibold text-zinc-300">Consola Vacía</div>
            <div className="mt-1 text-xs text-muted-foreground">Inicia el agente para comenzar a recibir e imprimir pedidos.</div>
          </div>
        ) : (
          <div
            ref={scroller}
            data-testid="log-console"
            className="no-scrollbar mt-4 h-[360px] overflow-y-auto rounded-lg border border-[#1c1c22] bg-[#050507] p-3 font-mono text-[11px] leading-5"
          >
            {logs.map((line, i) => {
              const style = LEVEL_STYLE[line.level] ?? LEVEL_STYLE.Info;
              return (
                <div key={i} className="flex items-start gap-2">
                  <span className="shrink-0 text-zinc-600">[{logTime(line.ts)}]</span>
                  <span className={`mt-[7px] h-1.5 w-1.5 shrink-0 rounded-full ${style.dot}`} />
                  <span className={`break-words ${style.text}`}>{line.message}</span>
                </div>
              );
            })}
          </div>
        ))}
    </Card>
  );
}
