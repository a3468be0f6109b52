// Monitor tab: the service card, the three counters, then recent jobs and the technical log.
import { useEffect } from "react";
import { motion, useSpring, useTransform } from "framer-motion";
import { Activity, CircleCheck, Play, Printer, Square, TriangleAlert } from "lucide-react";
import type { ConfigView, LogLevel, LogLine, RecentJob, Stats } from "../types";
import { countEnabled } from "../lib/printers";
import { Card } from "./ui";
import { RecentJobs, TechnicalLog } from "./ActivityLog";

function AnimatedNumber({ value }: { value: number }) {
  const spring = useSpring(value, { stiffness: 80, damping: 18 });
  const shown = useTransform(spring, (v) => Math.round(v).toString());
  useEffect(() => {
    spring.set(value);
  }, [spring, value]);
  return <motion.span>{shown}</motion.span>;
}

function Counter(props: { label: string; value: number; icon: React.ReactNode; delay: number; testId: string }) {
  return (
    <motion.div initial={{ opacity: 0, y: 8 }} animate={{ opacity: 1, y: 0 }} transition={{ delay: props.delay }}>
      <Card className="flex items-center justify-between p-5">
        <div>
          <div className="text-[10px] font-semibold uppercase tracking-[0.12em] text-zinc-500">{props.label}</div>
          <div className="mt-1.5 text-3xl font-bold tabular-nums" data-testid={props.testId}>
            <AnimatedNumber value={props.value} />
          </div>
        </div>
        {props.icon}
      </Card>
    </motion.div>
  );
}

export function MonitorTab(props: {
  running: boolean;
  stats: Stats;
  config: ConfigView;
  onStart: () => void;
  onStop: () => void;
  recentJobs: RecentJob[];
  logs: LogLine[];
  logExpanded: boolean;
  setLogExpanded: (v: boolean) => void;
  clearLogs: () => void;
  addLog: (level: LogLevel, message: string) => void;
}) {
  const { running, stats, config } = props;
  const enabled = countEnabled(config.printers);
  return (
    <div className="space-y-5">
      <Card className="flex items-center gap-4 p-5">
        <div
          className={`flex h-12 w-12 shrink-0 items-center justify-center rounded-xl ${
            running ? "bg-emerald-500/10 text-emerald-400" : "bg-zinc-800/60 text-zinc-500"
          }`}
        >
          {running ? <Activity className="h-6 w-6 animate-pulse" /> : <Square className="h-5 w-5" />}
        </div>
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2.5">
            <h2 className="text-base font-bold">{running ? "Servicio de Impresión Activo" : "Servicio en Espera"}</h2>
            <span
              className={`rounded-full border px-2 py-0.5 text-[10px] font-bold uppercase tracking-wider ${
                running ? "border-emerald-500/30 bg-emerald-500/10 text-emerald-400" : "border-zinc-700 bg-zinc-800/60 text-zinc-400"
              }`}
            >
              {running ? "En Vivo" : "Detenido"}
            </span>
          </div>
          <p className="mt-1 text-xs text-muted-foreground">
            {running
              ? `Escuchando y despachando pedidos para ${enabled} impresora(s) configurada(s).`
              : "Presiona 'Iniciar Agente' en la barra lateral para comenzar a recibir comandas."}
          </p>
        </div>
        {running ? (
          <button type="button" className="btn btn-danger h-9 px-4" onClick={props.onStop}>
            <Square className="h-3.5 w-3.5 fill-current" />
            Detener
          </button>
        ) : (
          <button type="button" className="btn btn-primary h-9 px-4" onClick={props.onStart}>
            <Play className="h-3.5 w-3.5 fill-current" />
            Iniciar
          </button>
        )}
      </Card>

      <div className="grid grid-cols-3 gap-4">
        <Counter
          label="Tickets Impresos"
          value={stats.printed}
          delay={0.05}
          testId="counter-printed"
          icon={<CircleCheck className="h-7 w-7 text-emerald-400" />}
        />
        <Counter
          label="Impresoras Activas"
          value={enabled}
          delay={0.1}
          testId="counter-enabled"
          icon={<Printer className="h-7 w-7 text-zinc-400" />}
        />
        <Counter
          label="Errores en Cola"
          value={stats.errors}
          delay={0.15}
          testId="counter-errors"
          icon={<TriangleAlert className="h-7 w-7 text-red-400" />}
        />
      </div>

      <RecentJobs jobs={props.recentJobs} config={config} addLog={props.addLog} />
      <TechnicalLog
        logs={props.logs}
        expanded={props.logExpanded}
        setExpanded={props.setLogExpanded}
        clear={props.clearLogs}
      />
    </div>
  );
}
