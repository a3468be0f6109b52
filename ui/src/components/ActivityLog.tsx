// Recent jobs list (printed, failed and waiting orders, drawer openings) with re-prints, retries and
// ticket previews, and the technical log console (each line's system text in its tooltip).
import { useEffect, useRef, useState } from "react";
import { motion } from "framer-motion";
import {
  ChevronDown,
  CircleCheck,
  CircleX,
  Clock,
  FileText,
  Hourglass,
  Loader2,
  Printer,
  RotateCcw,
  Terminal,
  Undo2,
} from "lucide-react";
import type { ConfigView, LogLevel, LogLine, RecentJob } from "../types";
import { inSession, sessionSummary, shownJobs } from "../lib/jobs";
import { LEVEL_STYLE, logTime } from "../lib/log";
import { useReprint } from "../hooks/useReprint";
import { Card } from "./ui";

function StatusIcon({ job }: { job: RecentJob }) {
  if (job.status === "failed") return <CircleX className="h-5 w-5 shrink-0 text-red-400" aria-label="Falló" />;
  if (job.status === "waiting") return <Hourglass className="h-5 w-5 shrink-0 text-amber-400" aria-label="En espera" />;
  return <CircleCheck className="h-5 w-5 shrink-0 text-emerald-400" aria-label="Impreso" />;
}

// "Reintentar" through the order's own printers (with their backups), or "Imprimir en…" one staff choose.
function RetryButtons({ config, busy, retry }: { config: ConfigView; busy: boolean; retry: (p: string) => void }) {
  const [choosing, setChoosing] = useState(false);
  const choices = config.printers.filter((p) => p.is_enabled && p.printer_name.trim() !== "");
  return (
    <div className="flex shrink-0 items-center gap-1.5">
      <button type="button" className="btn btn-outline h-8 px-3" disabled={busy} onClick={() => retry("")} title="Enviar de nuevo a sus impresoras">
        {busy ? <Loader2 className="h-3.5 w-3.5 animate-spin" /> : <RotateCcw className="h-3.5 w-3.5" />}
        <span className="hidden lg:inline">Reintentar</span>
      </button>
      {choosing ? (
        <select
          className="input h-8 w-auto py-0 text-xs"
          autoFocus
          defaultValue=""
          aria-label="Imprimir en"
          onBlur={() => setChoosing(false)}
          onChange={(e) => {
            setChoosing(false);
            if (e.target.value) retry(e.target.value);
          }}
        >
          <option value="" disabled>
            Imprimir en…
          </option>
          {choices.map((p) => (
            <option key={p.id} value={p.name}>
              {p.name}
            </option>
          ))}
        </select>
      ) : (
        <button type="button" className="btn h-8 px-2 text-zinc-400 hover:text-zinc-100" disabled={busy || choices.length === 0} onClick={() => setChoosing(true)}>
          <Printer className="h-3.5 w-3.5" />
          <span className="hidden lg:inline">Imprimir en…</span>
        </button>
      )}
    </div>
  );
}

function JobRow({ job, config, addLog }: { job: RecentJob; config: ConfigView; addLog: (l: LogLevel, m: string) => void }) {
  const { busy, reprint, preview, togglePreview, retry, notice } = useReprint(job, config, addLog);
  const open = job.status !== "success";
  return (
    <motion.div
      initial={{ opacity: 0, y: -6 }}
      animate={{ opacity: 1, y: 0 }}
      className={`rounded-lg border px-3.5 py-2.5 ${
        job.status === "failed" ? "border-red-500/30 bg-red-500/5" : job.status === "waiting" ? "border-amber-500/30 bg-amber-500/5" : "border-[#1c1c22] bg-[#0a0a0d]"
      }`}
      data-testid="recent-job"
      data-status={job.status}
    >
      <div className="flex items-center gap-3">
        <StatusIcon job={job} />
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-bold" data-testid="job-title">{job.orderNumber}</div>
          {job.error && (
            <div className={`truncate text-[11px] ${job.status === "waiting" ? "text-amber-300" : "text-red-400"}`} title={job.detail ?? job.error} data-testid="job-reason">
              {job.status === "waiting" ? `En espera: ${job.error}` : job.error}
            </div>
          )}
          <div className="mt-0.5 flex items-center gap-1.5 text-[11px] text-muted-foreground">
            <span className="truncate">{`Destino: ${job.targetName}`}</span>
            <span>•</span>
            <Clock className="h-3 w-3 shrink-0" />
            <span>{job.timestamp}</span>
          </div>
        </div>
        {open && job.key && !job.drawer && <RetryButtons config={config} busy={busy} retry={retry} />}
        {!open && !job.drawer && (
          <>
            <button
              type="button"
              className="btn h-8 shrink-0 px-2 text-zinc-400 hover:text-zinc-100"
              onClick={togglePreview}
              aria-expanded={preview.open}
              title={preview.open ? "Ocultar ticket" : "Ver ticket"}
            >
              <FileText className="h-3.5 w-3.5" />
              <span className="hidden lg:inline">{preview.open ? "Ocultar ticket" : "Ver ticket"}</span>
            </button>
            <button
              type="button"
              className="btn btn-outline h-8 shrink-0 px-3"
              disabled={busy}
              onClick={reprint}
              title="Re-imprimir comprobante en este dispositivo"
            >
              {busy ? <Loader2 className="h-3.5 w-3.5 animate-spin" /> : <Undo2 className="h-3.5 w-3.5" />}
              <span className="hidden lg:inline">Re-imprimir</span>
            </button>
          </>
        )}
      </div>
      {notice && <p className="mt-2 text-[11px] font-medium text-red-300" data-testid="job-notice">{notice}</p>}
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

export function RecentJobs(props: {
  jobs: RecentJob[];
  config: ConfigView;
  addLog: (l: LogLevel, m: string) => void;
  /** The counters' session: the list counts the same jobs, and shows where it began. */
  sinceMs?: number;
}) {
  const { jobs, config, addLog, sinceMs } = props;
  if (jobs.length === 0) {
    return (
      <Card className="flex flex-col items-center px-6 py-10 text-center" id="recent-jobs">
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
  const shown = shownJobs(jobs);
  const firstEarlier = shown.findIndex((j) => !inSession(j, sinceMs));
  return (
    <Card className="p-5" id="recent-jobs">
      <div className="mb-3 flex flex-wrap items-center justify-between gap-x-3 gap-y-1">
        <h3 className="text-sm font-bold">Últimos Trabajos Procesados</h3>
        <span className="text-xs text-muted-foreground" data-testid="jobs-count">{sessionSummary(jobs, sinceMs)}</span>
      </div>
      <div className="no-scrollbar max-h-[360px] space-y-2 overflow-y-auto" data-testid="recent-jobs">
        {shown.map((job, i) => (
          <div key={job.id}>
            {i === firstEarlier && (
              <div className="mb-2 mt-1 flex items-center gap-2 text-[10px] font-semibold uppercase tracking-wider text-zinc-500" data-testid="session-divider">
                <span className="h-px flex-1 bg-[#1c1c22]" />
                Antes de esta sesión
                <span className="h-px flex-1 bg-[#1c1c22]" />
              </div>
            )}
            <JobRow job={job} config={config} addLog={addLog} />
          </div>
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
                  <span className={`break-words ${style.text}`} title={line.detail}>
                    {line.message}
                  </span>
                </div>
              );
            })}
          </div>
        ))}
    </Card>
  );
}
