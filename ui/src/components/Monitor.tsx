// Monitor tab: the service card (what the agent really does), the three counters, then recent jobs
// and the technical log.
import { useEffect } from "react";
import { motion, useSpring, useTransform } from "framer-motion";
import { Activity, CircleCheck, Play, Printer, RefreshCw, Square, TriangleAlert } from "lucide-react";
import type { AgentStatus, ConfigView, LogLevel, LogLine, RecentJob, ServiceFact, Stats } from "../types";
import { countEnabled } from "../lib/printers";
import { serviceCard, type CardTone } from "../lib/status";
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

const CARD_TONE: Record<CardTone, { icon: string; badge: string }> = {
  live: { icon: "bg-emerald-500/10 text-emerald-400", badge: "border-emerald-500/30 bg-emerald-500/10 text-emerald-400" },
  busy: { icon: "bg-blue-500/10 text-blue-400", badge: "border-blue-500/30 bg-blue-500/10 text-blue-400" },
  warn: { icon: "bg-amber-500/10 text-amber-400", badge: "border-amber-500/30 bg-amber-500/10 text-amber-400" },
  down: { icon: "bg-red-500/10 text-red-400", badge: "border-red-500/30 bg-red-500/10 text-red-400" },
  idle: { icon: "bg-zinc-800/60 text-zinc-500", badge: "border-zinc-700 bg-zinc-800/60 text-zinc-400" },
};

export function MonitorTab(props: {
  running: boolean;
  status: AgentStatus;
  service: ServiceFact | undefined;
  startError: string | null;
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
  const card = serviceCard({ running, status: props.status, service: props.service, enabled });
  const tone = CARD_TONE[card.tone];
  return (
    <div className="space-y-5">
      <Card className="p-5" data-testid="service-card">
        <div className="flex items-center gap-4">
          <div className={`flex h-12 w-12 shrink-0 items-center justify-center rounded-xl ${tone.icon}`}>
            {card.tone === "live" ? (
              <Activity className="h-6 w-6 animate-pulse" />
            ) : card.tone === "busy" || card.tone === "warn" ? (
              <RefreshCw className="h-5 w-5 animate-spin [animation-duration:2.5s]" />
            ) : card.tone === "down" ? (
              <TriangleAlert className="h-5 w-5" />
            ) : (
              <Square className="h-5 w-5" />
            )}
          </div>
          <div className="min-w-0 flex-1">
            <div className="flex flex-wrap items-center gap-x-2.5 gap-y-1">
              <h2 className="text-base font-bold" data-testid="service-title">{card.title}</h2>
              <span
                data-testid="service-badge"
                className={`rounded-full border px-2 py-0.5 text-[10px] font-bold uppercase tracking-wider ${tone.badge}`}
              >
                {card.badge}
              </span>
            </div>
            <p className="mt-1 text-xs text-muted-foreground" data-testid="service-text" title={props.service?.detail || undefined}>
              {card.text}
            </p>
          </div>
          {running ? (
            <button type="button" className="btn btn-danger h-9 shrink-0 px-4" onClick={props.onStop}>
              <Square className="h-3.5 w-3.5 fill-current" />
              Detener
            </button>
          ) : (
            <button type="button" className="btn btn-primary h-9 shrink-0 px-4" onClick={props.onStart}>
              <Play className="h-3.5 w-3.5 fill-current" />
              Iniciar
            </button>
          )}
        </div>
        {!running && props.startError && (
          <p className="mt-3 rounded-md border border-red-500/30 bg-red-500/10 px-3 py-2 text-xs font-medium text-red-300" data-testid="start-refusal">
            {props.startError}
          </p>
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

      <RecentJobs jobs={props.recentJobs} config={config} addLog={props.addLog} sinceMs={stats.since_ms} />
      <TechnicalLog
        logs={props.logs}
        expanded={props.logExpanded}
        setExpanded={props.setLogExpanded}
        clear={props.clearLogs}
      />
    </div>
  );
}
