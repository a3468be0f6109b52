import { describe, expect, it } from "vitest";
import { DRAWER_LABEL, jobTime, inSession, sessionSummary, shownJobs, upsertJob, withJournal, RECENT_JOBS_LIMIT } from "./jobs";
import type { JournalJob, RecentJob } from "../types";

const at = new Date(2025, 0, 2, 13, 5).getTime();
const job = (id: string, status: JournalJob["status"], extra: Partial<JournalJob> = {}): JournalJob => ({
  id,
  order: `#${id}`,
  status,
  printer: "Cocina",
  at_ms: at,
  error: status === "printed" ? null : "Cocina no responde",
  ...extra,
});

describe("upsertJob", () => {
  it.each([
    ["a printed order", job("1", "printed"), "Pedido #1", "success", undefined],
    ["a failed order keeps its reason", job("2", "failed"), "Pedido #2", "failed", "Cocina no responde"],
    ["a waiting order keeps its reason", job("3", "waiting", { error: "Sin papel" }), "Pedido #3", "waiting", "Sin papel"],
    ["a drawer opening reads as one", job("4", "printed", { drawer: true, order: "#112" }), DRAWER_LABEL, "success", undefined],
  ])("%s", (_, fact, orderNumber, status, error) => {
    const [entry] = upsertJob([], fact);
    expect(entry).toMatchObject({ orderNumber, status, key: fact.id, targetName: "Cocina" });
    expect(entry.error).toBe(error);
    expect(entry.drawer ?? false).toBe(fact.drawer ?? false);
  });

  it("names the printer a failed order could not reach, keeping the program's words for the tooltip", () => {
    const [entry] = upsertJob([], { ...job("5", "failed", { error: "no responde (conexión rechazada)" }), cause: "refused" });
    expect(entry.error).toBe("Cocina no responde: revise que esté encendida y conectada");
    expect(entry.detail).toBe("no responde (conexión rechazada)");
  });

  it("moves an order told again to the newest place, with its new outcome", () => {
    let jobs = upsertJob([], job("1", "waiting"));
    jobs = upsertJob(jobs, job("2", "printed"));
    jobs = upsertJob(jobs, job("1", "printed", { at_ms: at + 5 }));
    expect(jobs.map((j) => [j.id, j.status])).toEqual([
      ["2", "success"],
      ["1", "success"],
    ]);
    expect(jobs[1].error).toBeUndefined();
  });

  it("keeps the newest 50 and shows the last 15 newest first", () => {
    let jobs: RecentJob[] = [];
    for (let i = 1; i <= 60; i++) jobs = upsertJob(jobs, job(`${i}`, "printed"));
    expect(jobs).toHaveLength(RECENT_JOBS_LIMIT);
    expect(jobs[0].orderNumber).toBe("Pedido #11");
    const shown = shownJobs(jobs);
    expect(shown).toHaveLength(15);
    expect(shown[0].orderNumber).toBe("Pedido #60");
    expect(shown[14].orderNumber).toBe("Pedido #46");
  });
});

describe("withJournal", () => {
  const journal: JournalJob[] = [
    job("k3", "failed", { at_ms: at + 2, printer: "Barra", error: "Sin papel" }),
    job("k2", "printed", { at_ms: at + 1, order: "2" }),
    job("k1", "printed"),
  ];

  it("puts the journal oldest first, before what the events added, and keeps the outcome", () => {
    const live = upsertJob([], job("k4", "printed", { at_ms: at + 3 }));
    const jobs = withJournal(live, journal);
    expect(jobs.map((j) => [j.orderNumber, j.status, j.targetName])).toEqual([
      ["Pedido #k1", "success", "Cocina"],
      ["Pedido #2", "success", "Cocina"],
      ["Pedido #k3", "failed", "Barra"],
      ["Pedido #k4", "success", "Cocina"],
    ]);
    expect(jobs[2].error).toBe("Sin papel");
  });

  it("adds an entry only once (an event that came first wins) and stays within the limit", () => {
    const live = upsertJob([], job("k3", "printed", { at_ms: at + 9 }));
    const once = withJournal(withJournal(live, journal), journal);
    expect(once).toHaveLength(3);
    expect(once.find((j) => j.id === "k3")?.status).toBe("success");
    const many = Array.from({ length: RECENT_JOBS_LIMIT + 5 }, (_, i) => job(`m${i}`, "printed", { at_ms: at - i }));
    const jobs = withJournal([], many);
    expect(jobs).toHaveLength(RECENT_JOBS_LIMIT);
    expect(jobs[jobs.length - 1].id).toBe("m0");
  });
});

describe("the session the counters count", () => {
  const jobs = withJournal([], [
    job("new-fail", "failed", { at_ms: at + 20 }),
    job("new", "printed", { at_ms: at + 10 }),
    job("old", "printed", { at_ms: at - 10 }),
  ]);

  it.each([
    ["no Start yet: everything is this session", 0, "2 impreso(s) · 1 con error en esta sesión del agente"],
    ["after a Start, earlier jobs are not counted", at, "1 impreso(s) · 1 con error en esta sesión del agente"],
    ["a Start after every job: nothing yet", at + 30, "0 impreso(s) en esta sesión del agente"],
  ])("%s", (_, since, summary) => {
    expect(sessionSummary(jobs, since)).toBe(summary);
  });

  it("places each entry on its side of the Start", () => {
    expect(jobs.map((j) => inSession(j, at))).toEqual([false, true, true]);
  });
});

describe("jobTime", () => {
  it("says the afternoon in 24-hour form", () => {
    expect(jobTime(new Date(2025, 0, 2, 13, 59))).toBe("13:59");
    expect(jobTime(new Date(2025, 0, 2, 0, 5))).toBe("00:05");
  });
});
