// How the status pill shows each connection status, and the agent's start checks.
import type { AgentStatus, ConfigView, ServiceFact } from "../types";
import { CREDENTIALS_REFUSED } from "./attention";
import { clockTime, serviceCauseText } from "./causes";

export type PillIcon = "wifi-off" | "spinner" | "wifi" | "refresh" | "warning";

export interface PillStyle {
  label: string;
  icon: PillIcon;
  className: string;
  dot: string;
  pulse: boolean;
}

export const STATUS_PILL: Record<AgentStatus, PillStyle> = {
  Disconnected: { label: "Desconectado", icon: "wifi-off", className: "text-zinc-400 bg-[#0e0e12] border-zinc-800", dot: "bg-zinc-500", pulse: false },
  Connecting: { label: "Conectando…", icon: "spinner", className: "text-blue-400 bg-blue-500/10 border-blue-500/30", dot: "bg-blue-400", pulse: true },
  Realtime: { label: "Conectado", icon: "wifi", className: "text-emerald-400 bg-emerald-500/10 border-emerald-500/30", dot: "bg-emerald-400", pulse: true },
  Sse: { label: "Conectado", icon: "wifi", className: "text-emerald-400 bg-emerald-500/10 border-emerald-500/30", dot: "bg-emerald-400", pulse: true },
  Polling: { label: "Conectado", icon: "wifi", className: "text-emerald-400 bg-emerald-500/10 border-emerald-500/30", dot: "bg-emerald-400", pulse: false },
  Reconnecting: { label: "Reconectando…", icon: "refresh", className: "text-amber-400 bg-amber-500/10 border-amber-500/30", dot: "bg-amber-400", pulse: true },
  Error: { label: "Sin conexión", icon: "warning", className: "text-red-400 bg-red-500/10 border-red-500/30", dot: "bg-red-400", pulse: false },
};

export function pillFor(status: string): PillStyle {
  return STATUS_PILL[status as AgentStatus] ?? STATUS_PILL.Disconnected;
}

/**
 * Whether the agent counts as running. Only Disconnected says the runtime has stopped; Error and
 * Reconnecting keep the Stop button and the locked settings until it does.
 */
export function agentRunning(status: AgentStatus, service?: ServiceFact): boolean {
  // A sign-in that failed at the start ends the run with Error: the agent no longer runs then.
  if (status === "Error" && (service?.state === "refused" || service?.state === "unreachable")) return false;
  return status !== "Disconnected";
}

/** The first failing start precondition's message, or null when the agent may start. */
export function startRefusal(config: ConfigView, unsavedPassword: string): string | null {
  if (config.email.trim() === "")
    return "Faltan credenciales: Introduce tu correo electrónico y haz clic en 'Guardar Ajustes'.";
  if (!config.has_password && unsavedPassword.trim() === "")
    return "Faltan credenciales: Introduce tu contraseña y haz clic en 'Guardar Ajustes'.";
  if (unsavedPassword.trim() !== "")
    return "Detectamos cambios de contraseña sin guardar. Haz clic en 'Guardar Ajustes' antes de iniciar.";
  if ((config.printers ?? []).length === 0 && config.printer_name === "")
    return "Falta configurar hardware: Añade al menos una impresora en la pestaña 'Impresoras' antes de iniciar.";
  return null;
}

export type CardTone = "live" | "busy" | "warn" | "down" | "idle";

export interface ServiceCard {
  title: string;
  badge: string;
  tone: CardTone;
  text: string;
}

/**
 * The service card follows the real state: "En Vivo" only while signed in with the stream open;
 * otherwise it says what the agent is doing, or why it stopped. `service` is absent from a program
 * that tells no facts; then the status alone decides.
 */
export function serviceCard(args: {
  running: boolean;
  status: AgentStatus;
  service: ServiceFact | undefined;
  enabled: number;
}): ServiceCard {
  const { running, status, service, enabled } = args;
  const state = service?.state ?? (status === "Sse" || status === "Realtime" || status === "Polling" ? "live" : running ? "signing_in" : "stopped");
  if (state === "refused")
    return { title: "Credenciales rechazadas", badge: "Detenido", tone: "down", text: `${CREDENTIALS_REFUSED}.` };
  if (state === "unreachable" && !running)
    return {
      title: "No se pudo conectar",
      badge: "Detenido",
      tone: "down",
      text: `${capitalised(serviceCauseText(service?.cause ?? "unknown"))}. Revise la conexión y pulse Iniciar.`,
    };
  if (!running)
    return {
      title: "Servicio en Espera",
      badge: "Detenido",
      tone: "idle",
      text: "Presiona 'Iniciar Agente' en la barra lateral para comenzar a recibir comandas.",
    };
  if (state === "live")
    return {
      title: "Servicio de Impresión Activo",
      badge: "En Vivo",
      tone: "live",
      text: `Escuchando y despachando pedidos para ${enabled} impresora(s) configurada(s).`,
    };
  if (state === "reconnecting")
    return {
      title: "Reconectando con el servidor",
      badge: "Sin conexión",
      tone: "warn",
      text: `Sin conexión desde las ${clockTime(service?.since_ms ?? Date.now())}; se reintenta solo. Los pedidos nuevos llegarán al reconectar.`,
    };
  return {
    title: "Conectando con el servidor…",
    badge: "Conectando",
    tone: "busy",
    text: "Iniciando sesión; los pedidos llegarán en cuanto se abra la conexión.",
  };
}

function capitalised(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}
