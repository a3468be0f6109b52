import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  healthAtRoundStart,
  healthBadge,
  healthFromFact,
  healthFromStatus,
  statusTargets,
  StatusPoller,
  type PrinterHealth,
} from "./printerHealth";
import type { PrinterFact, PrinterMapping } from "../types";

describe("healthFromStatus and its badge", () => {
  it.each<[string | null, PrinterHealth["kind"], string, string]>([
    [null, "ready", "Lista", "ok"],
    // Red for what keeps paper from coming out, amber for what only warns.
    ["Sin papel", "problem", "Sin papel", "down"],
    ["Tapa abierta, Papel por acabarse", "problem", "Tapa abierta, Papel por acabarse", "down"],
    ["Papel por acabarse", "problem", "Papel por acabarse", "warn"],
    ["Pausada en Windows", "problem", "Pausada en Windows", "down"],
    ["Pausada en CUPS", "problem", "Pausada en CUPS", "down"],
    ["No responde (conexión rechazada)", "unreachable", "Sin conexión", "down"],
    ["No responde a tiempo", "unreachable", "Sin conexión", "down"],
    ["No responde en 127.0.0.1:9100: Connection refused", "unreachable", "Sin conexión", "down"],
    ["Error resolviendo host 'cocina:9100': Name or service not known", "unreachable", "Sin conexión", "down"],
    ["Dirección inválida: cocina:9100", "unreachable", "Sin conexión", "down"],
    ["No se pudo abrir la impresora en Windows", "unreachable", "Sin conexión", "down"],
  ])("%s -> %s", (answer, kind, label, tone) => {
    const health = healthFromStatus(answer);
    expect(health.kind).toBe(kind);
    const badge = healthBadge(health);
    expect([badge.label, badge.tone]).toEqual([label, tone]);
    // The tooltip keeps the program's whole text, which the short label may leave out.
    if (answer !== null) expect(badge.title).toBe(answer);
  });

  it.each<[PrinterFact, PrinterHealth["kind"], string, string]>([
    [{ target: "t", name: "Cocina", health: "ready", detail: "", cause: "unknown", backup: null }, "ready", "Lista", "ok"],
    [{ target: "t", name: "Cocina", health: "paper_end", detail: "Sin papel", cause: "unknown", backup: null }, "problem", "Sin papel", "down"],
    [{ target: "t", name: "Cocina", health: "near_end", detail: "Papel por acabarse", cause: "unknown", backup: null }, "problem",
      "Papel por acabarse", "warn"],
    [{ target: "t", name: "Cocina", health: "set_aside", detail: "Sin papel", cause: "unknown", backup: "Cocina 2" }, "set_aside",
      "Apartada", "warn"],
    [{ target: "t", name: "Cocina", health: "unreachable", detail: "x", cause: "refused", backup: null }, "unreachable", "Sin conexión",
      "down"],
  ])("the agent's fact %# shows as its badge", (fact, kind, label, tone) => {
    const health = healthFromFact(fact);
    expect(health.kind).toBe(kind);
    expect([healthBadge(health).label, healthBadge(health).tone]).toEqual([label, tone]);
  });

  it("names a check that did not come back apart from the printer's own problems", () => {
    expect(healthBadge({ kind: "unknown", text: "Error: HTTP 500" })).toEqual({
      label: "Sin estado",
      title: "No se pudo consultar el estado: Error: HTTP 500",
      tone: "idle",
    });
    expect(healthBadge({ kind: "checking" }).label).toBe("Comprobando…");
  });
});

const printer = (id: string, target: string): PrinterMapping => ({
  id,
  name: id,
  role: "general",
  printer_name: target,
  paper_width: "80mm",
  buzzer_enabled: false,
  is_enabled: true,
});

describe("statusTargets", () => {
  it("asks each target once, in list order, and skips printers without one", () => {
    const list = [printer("a", "127.0.0.1:9100"), printer("b", "EPSON"), printer("c", ""), printer("d", "127.0.0.1:9100"), printer("e", "  ")];
    expect(statusTargets(list)).toEqual(["127.0.0.1:9100", "EPSON"]);
  });
});

describe("healthAtRoundStart", () => {
  it("keeps known answers, marks new targets as being checked and drops removed ones", () => {
    const previous: Record<string, PrinterHealth> = { a: { kind: "problem", text: "Sin papel" }, gone: { kind: "ready" } };
    expect(healthAtRoundStart(previous, ["a", "b"])).toEqual({ a: { kind: "problem", text: "Sin papel" }, b: { kind: "checking" } });
  });
});

describe("StatusPoller", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  /** A check whose answers the test releases by hand. */
  function manualCheck() {
    const pending: { target: string; answer: (v: string | null) => void; fail: (e: unknown) => void }[] = [];
    const check = vi.fn(
      (target: string) => new Promise<string | null>((answer, fail) => pending.push({ target, answer, fail })),
    );
    return { check, pending };
  }

  it("asks every target at once, then again an interval after the round's last answer", async () => {
    const { check, pending } = manualCheck();
    const seen: [string, PrinterHealth][] = [];
    const poller = new StatusPoller({ check, onHealth: (t, h) => seen.push([t, h]), intervalMs: 1000 });
    poller.start(["a", "b"]);
    expect(check.mock.calls.map((c) => c[0])).toEqual(["a", "b"]);

    pending[0].answer(null);
    await vi.advanceTimersByTimeAsync(5000);
    // One answer still out: no second round piles up on it.
    expect(check).toHaveBeenCalledTimes(2);
    pending[1].answer("Sin papel");
    await vi.advanceTimersByTimeAsync(999);
    expect(check).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(check).toHaveBeenCalledTimes(4);
    expect(seen).toEqual([
      ["a", { kind: "ready" }],
      ["b", { kind: "problem", text: "Sin papel" }],
    ]);
    poller.stop();
  });

  it("drops answers of a stopped or restarted round and asks nothing after stop", async () => {
    const { check, pending } = manualCheck();
    const seen: string[] = [];
    const poller = new StatusPoller({ check, onHealth: (t, h) => seen.push(`${t}:${h.kind}`), intervalMs: 1000 });
    poller.start(["a"]);
    poller.start(["b"]);  // the screen changed before the first answer
    pending[0].answer("Sin papel");
    pending[1].fail(new Error("HTTP 500"));
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual(["b:unknown"]);

    poller.stop();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(check).toHaveBeenCalledTimes(2);
  });

  it("with no targets asks nothing and schedules nothing", async () => {
    const { check } = manualCheck();
    const poller = new StatusPoller({ check, onHealth: () => {}, intervalMs: 1000 });
    poller.start([]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(check).not.toHaveBeenCalled();
  });
});
