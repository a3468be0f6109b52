// The attention strip: one line per thing that keeps orders from printing, most serious first, each
// naming the printer (or the service) and what to do. Built from the agent's facts only, so every
// open panel and a late one show the same lines, and each clears by itself once fixed.
import type { PrinterFact, PrinterMapping, RecentJob, ServiceFact } from "../types";
import { clockTime, printerUnreachableText, serviceCauseText } from "./causes";
import { inSession } from "./jobs";

export type Tone = "red" | "amber";

export interface Problem {
  /** Stable across renders: the thing it is about. */
  id: string;
  /** Red stops paper now; amber will (or sends it elsewhere). */
  tone: Tone;
  text: string;
  /** The program's own words behind it, for the tooltip. */
  detail?: string;
  /** "jobs": a "Ver" that jumps to the orders in question; "ignore": "Ignorar estado" for `target`. */
  action?: "jobs" | "ignore";
  /** The printer (its address or queue) an "ignore" action is for. */
  target?: string;
}

export interface AttentionInput {
  service: ServiceFact;
  running: boolean;
  printers: PrinterMapping[];
  /** The agent's last word on each printer, by target. */
  facts: Record<string, PrinterFact>;
  jobs: RecentJob[];
  /** The counters' session: older failures no longer call for attention. */
  sinceMs?: number;
}

export const CREDENTIALS_REFUSED = "Correo o contraseña incorrectos: corríjalos en Autenticación y pulse Guardar Ajustes";

// States the printer's own status reports: a printer told to ignore its status answers skips them.
const STATUS_STATES = new Set(["near_end", "paper_end", "cover_open", "offline", "paused", "error"]);

function printerProblem(fact: PrinterFact, name: string): Omit<Problem, "id"> | null {
  const detail = fact.detail || undefined;
  // A clone that always says "sin papel" and prints all the same: offer to stop asking it.
  if (fact.prints_anyway && STATUS_STATES.has(fact.health))
    return {
      tone: "amber",
      text: `${name} dice «${fact.detail}» pero imprimió su ticket de prueba. Si imprime bien, pulse «Ignorar estado».`,
      detail,
      action: "ignore",
      target: fact.target,
    };
  switch (fact.health) {
    case "paper_end":
      return { tone: "red", text: `${name}: sin papel. Cambie el rollo; los pedidos esperan.`, detail };
    case "cover_open":
      return { tone: "red", text: `${name}: tapa abierta. Ciérrela; los pedidos esperan.`, detail };
    case "offline":
      return { tone: "red", text: `${name}: fuera de línea. Revise que esté encendida y conectada.`, detail };
    case "paused":
      return { tone: "red", text: `${name}: ${fact.detail.toLowerCase()}. Reanude su cola de impresión.`, detail };
    case "error":
      return { tone: "red", text: `${name}: ${fact.detail}. Revise la impresora.`, detail };
    case "unreachable":
      return { tone: "red", text: `${printerUnreachableText(fact.cause, name)}.`, detail };
    case "set_aside":
      return {
        tone: "amber",
        text: `${name} apartada: sus pedidos van a ${fact.backup ?? "otra impresora"} hasta que vuelva a estar lista.`,
        detail,
      };
    case "near_end":
      return { tone: "amber", text: `${name}: el papel se acaba. Tenga un rollo a mano.`, detail };
    case "ready":
      return null;
  }
}

function serviceProblem(service: ServiceFact, running: boolean): Problem | null {
  switch (service.state) {
    case "refused":
      return { id: "service", tone: "red", text: `${CREDENTIALS_REFUSED}.`, detail: service.detail || undefined };
    case "unreachable":
      if (running) return null;
      return {
        id: "service",
        tone: "red",
        text: `No se pudo conectar con el servidor: ${serviceCauseText(service.cause)}. Revise la conexión y pulse Iniciar Agente.`,
        detail: service.detail || undefined,
      };
    case "reconnecting":
      return {
        id: "service",
        tone: "red",
        text: `Sin conexión con el servidor desde las ${clockTime(service.since_ms)}: se reintenta solo; los pedidos nuevos llegan al reconectar.`,
        detail: service.detail || undefined,
      };
    default:
      return null;
  }
}

function plural(n: number, one: string, many: string): string {
  return n === 1 ? one : many;
}

export function problems(input: AttentionInput): Problem[] {
  const out: Problem[] = [];
  const service = serviceProblem(input.service, input.running);
  if (service) out.push(service);

  const session = input.jobs.filter((j) => inSession(j, input.sinceMs));
  const waiting = session.filter((j) => j.status === "waiting");
  const failed = session.filter((j) => j.status === "failed");
  if (!input.running && waiting.length > 0)
    out.push({
      id: "stopped",
      tone: "red",
      text: `El agente está detenido y ${waiting.length} ${plural(waiting.length, "pedido espera", "pedidos esperan")}: pulse Iniciar Agente.`,
    });

  // One line per printer device, named as the list names it (several mappings may share one).
  const names = new Map<string, string[]>();
  const ignoring = new Set<string>();
  for (const p of input.printers) {
    if (!p.is_enabled || p.printer_name.trim() === "") continue;
    names.set(p.printer_name, [...(names.get(p.printer_name) ?? []), p.name]);
    if (p.ignore_status) ignoring.add(p.printer_name);
  }
  for (const [target, mapped] of names) {
    const fact = input.facts[target];
    if (!fact) continue;
    if (ignoring.has(target) && STATUS_STATES.has(fact.health)) continue;
    const problem = printerProblem(fact, mapped.join(" / "));
    if (problem) out.push({ id: `printer:${target}`, ...problem });
  }

  if (failed.length > 0)
    out.push({
      id: "failed",
      tone: "red",
      text: `${failed.length} ${plural(failed.length, "pedido no se imprimió", "pedidos no se imprimieron")}: reinténtelos o imprímalos en otra impresora.`,
      detail: failed[failed.length - 1].error,
      action: "jobs",
    });
  if (waiting.length > 0 && input.running)
    out.push({
      id: "waiting",
      tone: "amber",
      text: `${waiting.length} ${plural(waiting.length, "pedido espera", "pedidos esperan")} una impresora: salen solos en cuanto esté lista.`,
      action: "jobs",
    });

  // Red first; the order within each tone is the one above.
  return [...out.filter((p) => p.tone === "red"), ...out.filter((p) => p.tone === "amber")];
}
