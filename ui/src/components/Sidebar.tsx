// Sidebar: credentials, hardware summary, PIN-locked network settings and the agent buttons.
import { useEffect, useRef, useState } from "react";
import { motion } from "framer-motion";
import {
  ArrowRight,
  ChevronDown,
  ChevronRight,
  CircleCheck,
  Loader2,
  Lock,
  Mail,
  Play,
  Printer,
  Save,
  ShieldCheck,
  SlidersHorizontal,
} from "lucide-react";
import { api } from "../api";
import type { ConfigView, Tab } from "../types";
import type { PrinterHealthMap } from "../hooks/usePrinterStatus";
import { countEnabled } from "../lib/printers";
import { isNetworkLockRefusal } from "../lib/adminPin";
import { errorText } from "../lib/log";
import { intervalFromInput, type NetworkEntries } from "../lib/save";
import { Card, FieldLabel } from "./ui";
import { StatusBadge } from "./printers/StatusBadge";

function CredentialCard(props: {
  config: ConfigView;
  editConfig: (c: Partial<ConfigView>) => void;
  unsavedPassword: string;
  setUnsavedPassword: (v: string) => void;
  running: boolean;
  onSave: () => void;
  saving: boolean;
  savedNotice: boolean;
  saveError: string | null;
}) {
  const { config, running } = props;
  const [passwordVisible, setPasswordVisible] = useState(false);
  return (
    <Card className="p-4">
      <div className="mb-4 flex items-center gap-2.5">
        <div className="flex h-8 w-8 items-center justify-center rounded-lg bg-primary/10 text-primary">
          <Lock className="h-4 w-4" />
        </div>
        <h3 className="text-sm font-bold">Autenticación</h3>
        {config.has_password && props.unsavedPassword === "" && (
          <span
            title="Contraseña guardada"
            className="ml-auto flex items-center gap-1 rounded-full border border-emerald-500/30 bg-emerald-500/10 px-2 py-0.5 text-[10px] font-semibold text-emerald-400"
          >
            <CircleCheck className="h-3 w-3" />
            <span className="hidden lg:inline">Guardada</span>
          </span>
        )}
      </div>
      <div className="space-y-3">
        <div>
          <FieldLabel htmlFor="email">Correo Electrónico</FieldLabel>
          <div className="relative">
            <Mail className="pointer-events-none absolute left-3 top-1/2 h-3.5 w-3.5 -translate-y-1/2 text-zinc-500" />
            <input
              id="email"
              type="email"
              className="input pl-9"
              placeholder="cocina@mirestaurante.com"
              value={config.email}
              disabled={running}
              onChange={(e) => props.editConfig({ email: e.target.value })}
            />
          </div>
        </div>
        <div>
          <FieldLabel htmlFor="password">Contraseña</FieldLabel>
          <div className="relative">
            <Lock className="pointer-events-none absolute left-3 top-1/2 h-3.5 w-3.5 -translate-y-1/2 text-zinc-500" />
            <input
              id="password"
              type={passwordVisible ? "text" : "password"}
              className="input pl-9 pr-20"
              autoComplete="current-password"
              placeholder={config.has_password ? "••••••••" : "Tu contraseña"}
              value={props.unsavedPassword}
              disabled={running}
              onChange={(e) => props.setUnsavedPassword(e.target.value)}
            />
            <button
              type="button"
              className="absolute right-2 top-1/2 -translate-y-1/2 rounded px-1.5 py-0.5 text-[10px] font-bold tracking-wider text-zinc-400 hover:text-zinc-100"
              onClick={() => setPasswordVisible(!passwordVisible)}
            >
              {passwordVisible ? "OCULTAR" : "MOSTRAR"}
            </button>
          </div>
        </div>
        {/* The save the start refusals point to, where the credentials are typed. */}
        <button
          type="button"
          className="btn btn-primary h-9 w-full"
          disabled={props.saving || running}
          onClick={props.onSave}
          data-testid="credentials-save"
        >
          {props.saving ? <Loader2 className="h-3.5 w-3.5 animate-spin" /> : <Save className="h-3.5 w-3.5" />}
          {props.savedNotice ? "Ajustes Guardados" : "Guardar Ajustes"}
        </button>
        {props.saveError && (
          <p className="text-xs font-medium text-red-400" data-testid="save-refusal">
            {props.saveError}
          </p>
        )}
      </div>
    </Card>
  );
}

function HardwareCard({
  config,
  health,
  tab,
  setTab,
}: {
  config: ConfigView;
  health: PrinterHealthMap;
  tab: Tab;
  setTab: (t: Tab) => void;
}) {
  const printers = config.printers;
  return (
    <Card className="p-4">
      <div className="mb-3 flex items-center gap-2.5">
        <Printer className="h-4 w-4 text-zinc-400" />
        <h3 className="text-sm font-bold">Hardware</h3>
        <span className="ml-auto text-xs font-semibold text-primary">{`${countEnabled(printers)} / ${printers.length} activas`}</span>
      </div>
      {printers.length === 0 ? (
        <p className="mb-3 text-xs text-muted-foreground">Sin impresoras configuradas aún.</p>
      ) : (
        <ul className="mb-3 space-y-1.5">
          {printers.slice(0, 3).map((p) => (
            <li key={p.id} data-testid="hardware-printer" className="rounded-md bg-[#0a0a0d] px-2.5 py-1.5">
              <div className="flex items-center justify-between gap-2">
                <span className="max-w-[170px] truncate text-xs text-zinc-200">{p.name}</span>
                <span className="font-mono text-[10px] uppercase text-zinc-500">{p.role}</span>
              </div>
              <StatusBadge health={health[p.printer_name]} className="mt-1" />
            </li>
          ))}
        </ul>
      )}
      <button
        type="button"
        onClick={() => setTab("printers")}
        className={`btn h-9 w-full border ${
          tab === "printers" ? "border-primary text-primary" : "border-[#26262c] text-zinc-300 hover:bg-[#16161b]"
        }`}
      >
        Configurar Impresoras
        <ArrowRight className="h-3.5 w-3.5" />
      </button>
    </Card>
  );
}

// Desktop notifications (from the agent's icon) when an order or a printer needs someone: saved at once.
function NotificationsSwitch({ config, editConfig }: { config: ConfigView; editConfig: (c: Partial<ConfigView>) => void }) {
  const on = config.notifications !== false;
  const [error, setError] = useState<string | null>(null);
  const toggle = (next: boolean) => {
    setError(null);
    editConfig({ notifications: next });
    api.setNotifications(next).catch((e) => {
      editConfig({ notifications: !next });
      setError(`No se pudo guardar: ${errorText(e)}`);
    });
  };
  return (
    <Card className="p-4">
      <label className="flex cursor-pointer items-start gap-2.5 text-xs text-zinc-300" data-testid="notifications-switch">
        <input
          type="checkbox"
          className="mt-0.5 h-4 w-4 accent-[hsl(var(--primary))]"
          checked={on}
          onChange={(e) => toggle(e.target.checked)}
        />
        <span>
          <span className="font-semibold">Avisos en el escritorio</span>
          <span className="block text-muted-foreground">Cuando un pedido falla o una impresora necesita atención.</span>
        </span>
      </label>
      {error && <p className="mt-2 text-xs font-medium text-red-400">{error}</p>}
    </Card>
  );
}

function NetworkSettingsCard(props: {
  config: ConfigView;
  running: boolean;
  onApply: (entries: NetworkEntries) => Promise<void>;
}) {
  const { config, running } = props;
  const [expanded, setExpanded] = useState(false);
  const [unlocked, setUnlocked] = useState(false);
  const [pin, setPin] = useState("");
  // What the last refused unlock says: "PIN Incorrecto", or the program's reason when it cannot check.
  const [pinError, setPinError] = useState<string | null>(null);
  const [checkingPin, setCheckingPin] = useState(false);
  const [backendUrl, setBackendUrl] = useState(config.backend_url);
  const [intervalo, setIntervalo] = useState(config.intervalo);
  const [supabaseUrl, setSupabaseUrl] = useState(config.supabase_url);
  const [applying, setApplying] = useState(false);
  // Set when the program locked the card again under an apply: the entries it refused are what the
  // user still wants, so the next unlock keeps them instead of reloading the saved ones.
  const [keepEntries, setKeepEntries] = useState(false);
  const [applyError, setApplyError] = useState<string | null>(null);
  // A short window would leave the PIN field under the agent's buttons: the card scrolls into view.
  const card = useRef<HTMLDivElement>(null);
  const bringIntoView = () => card.current?.scrollIntoView({ block: "nearest" });
  useEffect(() => {
    if (expanded) setTimeout(bringIntoView, 60);
  }, [expanded, unlocked]);

  // The PIN is checked by the program, which holds it; the page never sees it.
  const unlock = async () => {
    if (checkingPin) return;
    setCheckingPin(true);
    let ok = false;
    let refusal = "PIN Incorrecto";
    try {
      ok = (await api.verifyAdminPin(pin)) === true;
    } catch (e) {
      // A build without a PIN answers why it refuses; that beats a "wrong PIN" no one can get right.
      console.error("verify_admin_pin:", e);
      refusal = errorText(e);
    }
    setCheckingPin(false);
    if (ok) {
      setUnlocked(true);
      setExpanded(true);
      setPinError(null);
      setPin("");
      if (!keepEntries) {
        setBackendUrl(config.backend_url);
        setIntervalo(config.intervalo);
        setSupabaseUrl(config.supabase_url);
      }
      setKeepEntries(false);
    } else setPinError(refusal);
  };

  const apply = async () => {
    setApplying(true);
    setApplyError(null);
    try {
      await props.onApply({ backendUrl, intervalo, supabaseUrl });
    } catch (e) {
      setApplyError(errorText(e));
      // Already in the log. The program keeps the settings open only a few minutes after the PIN:
      // once that has run out the card asks for it again, saying why, and keeps the entries typed.
      if (isNetworkLockRefusal(e)) {
        setUnlocked(false);
        setKeepEntries(true);
        setPinError(errorText(e));
      }
    } finally {
      setApplying(false);
    }
  };

  return (
    <Card className="overflow-hidden" ref={card}>
      <button type="button" className="flex w-full items-center gap-2.5 p-4 text-left" onClick={() => setExpanded(!expanded)}>
        <div
          className={`flex h-8 w-8 items-center justify-center rounded-lg ${
            unlocked ? "bg-emerald-500/10 text-emerald-400" : "bg-zinc-800/60 text-zinc-400"
          }`}
        >
          {unlocked ? <ShieldCheck className="h-4 w-4" /> : <SlidersHorizontal className="h-4 w-4" />}
        </div>
        <h3 className="text-sm font-bold">Ajustes de Red</h3>
        <span className="ml-auto text-zinc-500">
          {expanded ? <ChevronDown className="h-4 w-4" /> : <ChevronRight className="h-4 w-4" />}
        </span>
      </button>
      {expanded && (
        <motion.div
          initial={{ opacity: 0, height: 0 }}
          animate={{ opacity: 1, height: "auto" }}
          onAnimationComplete={bringIntoView}
          className="px-4 pb-4"
        >
          {!unlocked ? (
            <div>
              <FieldLabel htmlFor="admin-pin">Clave Administrador</FieldLabel>
              <div className="flex gap-2">
                <input
                  id="admin-pin"
                  type="password"
                  className="input"
                  placeholder="PIN Maestro"
                  value={pin}
                  onChange={(e) => {
                    setPin(e.target.value);
                    setPinError(null);
                  }}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") void unlock();
                  }}
                />
                <button type="button" className="btn btn-outline h-[38px] px-3.5" onClick={() => void unlock()}>
                  Entrar
                </button>
              </div>
              {pinError !== null && <p className="mt-2 text-xs font-medium text-red-400">{pinError}</p>}
            </div>
          ) : (
            <div className="space-y-3">
              <div>
                <FieldLabel htmlFor="backend-url">URL Backend API</FieldLabel>
                <input
                  id="backend-url"
                  className="input font-mono text-xs"
                  value={backendUrl}
                  disabled={running}
                  onChange={(e) => setBackendUrl(e.target.value)}
                />
              </div>
              <div>
                <FieldLabel>Canal en Tiempo Real</FieldLabel>
                <div className="flex h-[38px] items-center gap-2 rounded-[0.6rem] border border-[#1c1c22] bg-[#09090c] px-3 text-xs text-zinc-300">
                  <span className="h-2 w-2 animate-pulse rounded-full bg-emerald-400" />
                  SSE Nativo Dokploy (Ultra-baja latencia)
                </div>
              </div>
              <div>
                <FieldLabel htmlFor="intervalo">Intervalo (segundos)</FieldLabel>
                <input
                  id="intervalo"
                  type="number"
                  min={5}
                  max={300}
                  className="input"
                  value={intervalo}
                  disabled={running}
                  onChange={(e) => setIntervalo(intervalFromInput(e.target.value))}
                />
              </div>
              <button
                type="button"
                className="btn btn-primary h-9 w-full"
                disabled={applying || running}
                onClick={() => void apply()}
              >
                {applying ? <Loader2 className="h-3.5 w-3.5 animate-spin" /> : <Save className="h-3.5 w-3.5" />}
                {applying ? "Guardando…" : "Aplicar Ajustes"}
              </button>
              {applyError && <p className="text-xs font-medium text-red-400">{applyError}</p>}
            </div>
          )}
        </motion.div>
      )}
    </Card>
  );
}

export function Sidebar(props: {
  config: ConfigView;
  editConfig: (c: Partial<ConfigView>) => void;
  unsavedPassword: string;
  setUnsavedPassword: (v: string) => void;
  running: boolean;
  printerHealth: PrinterHealthMap;
  tab: Tab;
  setTab: (t: Tab) => void;
  onStart: () => void;
  onStop: () => void;
  onTestPrint: () => void;
  onNetworkApply: (entries: NetworkEntries) => Promise<void>;
  startError: string | null;
  onSave: () => void;
  saving: boolean;
  savedNotice: boolean;
  saveError: string | null;
}) {
  return (
    <aside className="flex h-full w-[260px] shrink-0 flex-col border-r border-[#16161b] bg-[#070709] lg:w-[310px]">
      <div className="no-scrollbar flex-1 space-y-4 overflow-y-auto p-4">
        <CredentialCard {...props} />
        <HardwareCard config={props.config} health={props.printerHealth} tab={props.tab} setTab={props.setTab} />
        <NotificationsSwitch config={props.config} editConfig={props.editConfig} />
        <NetworkSettingsCard config={props.config} running={props.running} onApply={props.onNetworkApply} />
      </div>
      <div className="space-y-2 border-t border-[#16161b] p-4">
        {props.running ? (
          <button type="button" className="btn btn-danger h-10 w-full" onClick={props.onStop}>
            <span className="h-2.5 w-2.5 animate-pulse rounded-[2px] bg-red-400" />
            Detener Agente
          </button>
        ) : (
          <button type="button" className="btn btn-primary h-10 w-full" onClick={props.onStart}>
            <Play className="h-4 w-4 fill-current" />
            Iniciar Agente
          </button>
        )}
        {!props.running && props.startError && (
          <p className="text-xs font-medium text-red-400" data-testid="sidebar-start-refusal">
            {props.startError}
          </p>
        )}
        <button type="button" className="btn btn-outline h-9 w-full" onClick={props.onTestPrint}>
          Imprimir Test General
        </button>
      </div>
    </aside>
  );
}

