// What the panel shows of each configured printer's state: the answer of get_printer_status as a
// badge, which targets to ask, and the rounds of checks while a screen that shows them is open.
import type { PrinterFact, PrinterMapping } from "../types";
import { errorText } from "./log";

export type PrinterHealth =
  | { kind: "checking" }
  | { kind: "ready" }
  | { kind: "problem"; text: string }
  | { kind: "unreachable"; text: string }
  /** It failed and its orders go to `backup` until the agent finds it ready again. */
  | { kind: "set_aside"; text: string; backup: string }
  /** The check itself did not come back (the program did not answer). */
  | { kind: "unknown"; text: string };

/** How often the state is asked again while a screen shows it. */
export const STATUS_REFRESH_MS = 30_000;

// The program answers null for a ready printer and a text otherwise; these openings are the ones
// it uses when it cannot reach the printer at all, as opposed to a printer that reports a problem.
const UNREACHABLE_OPENINGS = [
  "No responde",
  "La red no llega",
  "No se encuentra su dirección",
  "Error resolviendo host ",
  "Dirección inválida: ",
  "No se pudo abrir la impresora",
];

// What a printer may report and still print; anything else keeps paper from coming out.
const STILL_PRINTS = ["Papel por acabarse", "Alimentando papel"];

/** Whether a reported problem keeps paper from coming out (red) or only warns (amber). */
export function blocksPrinting(problem: string): boolean {
  return problem.split(", ").some((part) => part.trim() !== "" && !STILL_PRINTS.includes(part.trim()));
}

export function healthFromStatus(answer: string | null): PrinterHealth {
  if (answer === null || answer.trim() === "") return { kind: "ready" };
  if (UNREACHABLE_OPENINGS.some((o) => answer.startsWith(o))) return { kind: "unreachable", text: answer };
  return { kind: "problem", text: answer };
}

export type BadgeTone = "ok" | "warn" | "down" | "idle";

export interface HealthBadge {
  label: string;
  /** The whole story, for the tooltip: badges stay short. */
  title: string;
  tone: BadgeTone;
}

export function healthBadge(health: PrinterHealth): HealthBadge {
  switch (health.kind) {
    case "checking":
      return { label: "Comprobando…", title: "Consultando el estado de la impresora", tone: "idle" };
    case "ready":
      return { label: "Lista", title: "La impresora responde y no informa problemas", tone: "ok" };
    case "problem":
      return { label: health.text, title: health.text, tone: blocksPrinting(health.text) ? "down" : "warn" };
    case "set_aside":
      return { label: "Apartada", title: `Sus pedidos van a ${health.backup} hasta que vuelva a estar lista: ${health.text}`, tone: "warn" };
    case "unreachable":
      return { label: "Sin conexión", title: health.text, tone: "down" };
    case "unknown":
      return { label: "Sin estado", title: `No se pudo consultar el estado: ${health.text}`, tone: "idle" };
  }
}

/**
 * The badge's state from what the agent last learnt of the printer (its prints, its checks and
 * every page's questions): the same on every page. The poll's answer shows until one exists.
 */
export function healthFromFact(fact: PrinterFact): PrinterHealth {
  switch (fact.health) {
    case "ready":
      return { kind: "ready" };
    case "unreachable":
      return { kind: "unreachable", text: fact.detail };
    case "set_aside":
      return { kind: "set_aside", text: fact.detail, backup: fact.backup ?? "otra impresora" };
    default:
      return { kind: "problem", text: fact.detail };
  }
}

/** The targets to ask, each once and in list order; a printer without a target has nothing to ask. */
export function statusTargets(printers: PrinterMapping[]): string[] {
  const out: string[] = [];
  for (const p of printers) {
    if (p.printer_name.trim() !== "" && !out.includes(p.printer_name)) out.push(p.printer_name);
  }
  return out;
}

/**
 * The states to show when a new round starts: last answers stay until new ones come (no flicker
 * every 30 s), new targets show as being checked, targets no longer configured are dropped.
 */
export function healthAtRoundStart(previous: Record<string, PrinterHealth>, targets: string[]): Record<string, PrinterHealth> {
  const next: Record<string, PrinterHealth> = {};
  for (const t of targets) next[t] = previous[t] ?? { kind: "checking" };
  return next;
}

export interface StatusPollerOptions {
  check: (target: string) => Promise<string | null>;
  onHealth: (target: string, health: PrinterHealth) => void;
  intervalMs?: number;
}

/**
 * Asks every target at once, then again `intervalMs` after the round's last answer, so a slow
 * printer never stacks rounds. Answers of a round that was stopped or replaced are dropped.
 */
export class StatusPoller {
  private round = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly options: StatusPollerOptions) {}

  start(targets: string[]): void {
    this.stop();
    if (targets.length > 0) this.runRound(targets, this.round);
  }

  stop(): void {
    this.round += 1;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private runRound(targets: string[], round: number): void {
    const { check, onHealth, intervalMs = STATUS_REFRESH_MS } = this.options;
    const answers = targets.map((target) =>
      check(target)
        .then(healthFromStatus, (e: unknown): PrinterHealth => ({ kind: "unknown", text: errorText(e) }))
        .then((health) => {
          if (round === this.round) onHealth(target, health);
        }),
    );
    void Promise.all(answers).then(() => {
      if (round === this.round) this.timer = setTimeout(() => this.runRound(targets, round), intervalMs);
    });
  }
}
