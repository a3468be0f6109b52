// Header of the panel: logo, tab switcher, update check button and connection status pill.
import { motion } from "framer-motion";
import { Activity, Download, Loader2, Printer, RefreshCw, TriangleAlert, Wifi, WifiOff } from "lucide-react";
import logo from "../assets/logo.png";
import type { AgentStatus, Tab } from "../types";
import { pillFor, type PillIcon } from "../lib/status";

const PILL_ICONS: Record<PillIcon, (cls: string) => React.ReactNode> = {
  "wifi-off": (c) => <WifiOff className={c} />,
  spinner: (c) => <Loader2 className={`${c} animate-spin`} />,
  wifi: (c) => <Wifi className={c} />,
  refresh: (c) => <RefreshCw className={c} />,
  warning: (c) => <TriangleAlert className={c} />,
};

export function StatusPill({ status }: { status: AgentStatus }) {
  const pill = pillFor(status);
  return (
    <motion.div
      initial={{ opacity: 0, y: -4 }}
      animate={{ opacity: 1, y: 0 }}
      data-testid="status-pill"
      className={`flex h-9 items-center gap-2 rounded-full border px-3.5 text-xs font-semibold ${pill.className}`}
    >
      <span className="relative flex h-2 w-2">
        {pill.pulse && <span className={`absolute inline-flex h-full w-full animate-ping rounded-full opacity-75 ${pill.dot}`} />}
        <span className={`relative inline-flex h-2 w-2 rounded-full ${pill.dot}`} />
      </span>
      {PILL_ICONS[pill.icon]("h-3.5 w-3.5")}
      <span>{pill.label}</span>
    </motion.div>
  );
}

export function Header(props: {
  tab: Tab;
  setTab: (t: Tab) => void;
  printerCount: number;
  status: AgentStatus;
  checking: boolean;
  updateAvailable: boolean;
  onCheck: () => void;
}) {
  const { tab, setTab, printerCount, status, checking, updateAvailable, onCheck } = props;
  const tabClass = (active: boolean) =>
    `flex items-center gap-2 rounded-full px-4 py-1.5 text-xs font-semibold transition-colors ${
      active ? "bg-primary text-[#04150a] shadow-[0_0_16px_hsl(var(--primary)/0.25)]" : "text-zinc-400 hover:text-zinc-100"
    }`;
  return (
    // Wraps in a narrow window: the status and the update button move below, never out of sight.
    <header className="mb-6 flex flex-wrap items-center gap-x-4 gap-y-3">
      <div className="flex items-center gap-2.5">
        <img src={logo} alt="Tekura" className="h-7 max-w-[110px] object-contain" />
        <span className="hidden text-lg font-bold tracking-tight lg:inline">Tekura</span>
      </div>
      <nav className="flex items-center gap-1 rounded-full border border-[#1c1c22] bg-[#0e0e12] p-1 lg:ml-4">
        <button type="button" className={tabClass(tab === "monitor")} onClick={() => setTab("monitor")}>
          <Activity className="h-3.5 w-3.5" />
          Monitor
        </button>
        <button type="button" className={tabClass(tab === "printers")} onClick={() => setTab("printers")}>
          <Printer className="h-3.5 w-3.5" />
          Impresoras
          {printerCount > 0 && (
            <span
              className={`ml-0.5 rounded-full px-1.5 text-[10px] leading-4 ${
                tab === "printers" ? "bg-black/25 text-[#04150a]" : "bg-zinc-800 text-zinc-300"
              }`}
            >
              {printerCount}
            </span>
          )}
        </button>
      </nav>
      <div className="ml-auto flex items-center gap-2.5">
        <button
          type="button"
          onClick={onCheck}
          disabled={checking}
          data-testid="update-check"
          title={updateAvailable ? "Nueva versión disponible. Clic para actualizar" : "Buscar actualizaciones"}
          className={`relative flex h-9 w-9 items-center justify-center rounded-lg border transition-colors disabled:opacity-60 ${
            updateAvailable
              ? "border-cyan-500/50 bg-cyan-500/10 text-cyan-400 shadow-[0_0_14px_rgba(6,182,212,0.35)]"
              : "border-[#1c1c22] bg-[#0e0e12] text-zinc-400 hover:text-zinc-100"
          }`}
        >
          {checking ? <RefreshCw className="h-4 w-4 animate-spin" /> : <Download className="h-4 w-4" />}
          {updateAvailable && (
            <span className="absolute -right-1 -top-1 flex h-2.5 w-2.5">
              <span className="absolute inline-flex h-full w-full animate-ping rounded-full bg-cyan-400 opacity-75" />
              <span className="relative inline-flex h-2.5 w-2.5 rounded-full bg-cyan-400" />
            </span>
          )}
        </button>
        <StatusPill status={status} />
      </div>
    </header>
  );
}
