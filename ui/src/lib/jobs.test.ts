import { describe, expect, it } from "vitest";
import { addRecentJob, recogniseJob, shownJobs, withJournal, RECENT_JOBS_LIMIT } from "./jobs";
import type { JournalJob, RecentJob } from "../types";

describe("recogniseJob", () => {
  it.each([
    ["Pedido #42 impreso en Cocina", "Pedido #42", "Cocina"],
    ["Pedido 42 impreso en Cocina", "Pedido #42", "Cocina"],
    ["Pedido ##42 impreso en Cocina", "Pedido #42", "Cocina"],
    ["✅ PEDIDO #A-7 IMPRESO EN   Caja Principal  ", "Pedido #A-7", "Caja Principal"],
    ["Cobro en efectivo: caja abierta exitosamente en [Caja] Pedido #7", "Cobro en efectivo: apertura de caja Pedido #7", "Caja"],
    ["Cobro en efectivo: caja abierta exitosamente en [Caja]", "Cobro en efectivo: apertura de caja", "Caja"],
    ["Cobro en efectivo: caja abierta exitosamente en Caja 2", "Cobro en efectivo: apertura de caja", "Caja 2"],
    ["cobro en efectivo:caja abierta exitosamente en [192.168.1.5:9100]", "Cobro en efectivo: apertura de caja", "192.168.1.5:9100"],
    ["Cajón monedero abierto exitosamente en [Caja]", "Apertura de cajón monedero", "Caja"],
    ["CAJÓN MONEDERO ABIERTO EXITOSAMENTE EN EPSON TM-T20", "Apertura de cajón monedero", "EPSON TM-T20"],
  ])("%s", (message, orderNumber, destination) => {
    expect(recogniseJob(message)).toMatchObject({ orderNumber, destination });
  });

  it.each([
    "Conectado al backend",
    "Pedido #42 falló en Cocina",
    "Error imprimiendo en Cocina",
    "Cobro en efectivo registrado",
  ])("ignores %s", (message) => {
    expect(recogniseJob(message)).toBeNull();
  });

  it("tries the printed-order pattern first", () => {
    const job = recogniseJob("Pedido #9 impreso en Caja tras Cajón monedero abierto exitosamente en [Caja]");
    expect(job?.orderNumber).toBe("Pedido #9");
  });
});

describe("addRecentJob", () => {
  const now = new Date(2025, 0, 2, 13, 45);

  it("skips a printed order that repeats the newest entry, not an older one", () => {
    let jobs: RecentJob[] = [];
    jobs = addRecentJob(jobs, "Pedido #42 impreso en Cocina", now);
    jobs = addRecentJob(jobs, "Pedido #42 impreso en Cocina", now);
    expect(jobs).toHaveLength(1);
    jobs = addRecentJob(jobs, "Pedido #43 impreso en Cocina", now);
    jobs = addRecentJob(jobs, "Pedido #42 impreso en Cocina", now);
    expect(jobs.map((j) => j.orderNumber)).toEqual(["Pedido #42", "Pedido #43", "Pedido #42"]);
    // Same order on another printer is a new entry.
    jobs = addRecentJob(jobs, "Pedido #42 impreso en Bar", now);
    expect(jobs).toHaveLength(4);
  });

  it("never skips repeated drawer openings", () => {
    let jobs: RecentJob[] = [];
    jobs = addRecentJob(jobs, "Cajón monedero abierto exitosamente en [Caja]", now);
    jobs = addRecentJob(jobs, "Cajón monedero abierto exitosamente en [Caja]", now);
    expect(jobs).toHaveLength(2);
  });

  it("fills the entry and keeps unrecognised lines out", () => {
    const jobs = addRecentJob([], "Pedido #5 impreso en Caja", now);
    expect(jobs[0]).toMatchObject({ targetName: "Caja", targetPrinter: "Caja", status: "success" });
    expect(jobs[0].id).toMatch(/^job_\d+_[0-9a-z]{4}$/);
    expect(addRecentJob(jobs, "nada que ver", now)).toBe(jobs);
  });

  it("keeps the newest 50 and shows the last 15 newest first", () => {
    let jobs: RecentJob[] = [];
    for (let i = 1; i <= 60; i++) jobs = addRecentJob(jobs, `Pedido #${i} impreso en Cocina`, now);
    expect(jobs).toHaveLength(RECENT_JOBS_LIMIT);
    expect(jobs[0].orderNumber).toBe("Pedido #11");
    const shown = shownJobs(jobs);
    expect(shown).toHaveLength(15);
    expect(shown[0].orderNumber).toBe("Pedido #60");
    expect(shown[14].orderNumber).toBe("Pedido #46");
  });
});

describe("withJournal", () => {
  const at = new Date(2025, 0, 2, 9, 5).getTime();
  const journal: JournalJob[] = [
    { id: "k3", order: "#3", status: "failed", printer: "Barra", at_ms: at + 2, error: "Sin papel" },
    { id: "k2", order: "2", status: "printed", printer: "Cocina", at_ms: at + 1, error: null },
    { id: "k1", order: "#1", status: "printed", printer: "Cocina", at_ms: at, error: null },
  ];

  it("puts the journal oldest first, before what the log added, and keeps the outcome", () => {
    const live = addRecentJob([], "Pedido #4 impreso en Cocina", new Date(at + 3));
    const jobs = withJournal(live, journal);
    expect(jobs.map((j) => [j.orderNumber, j.status, j.targetName])).toEqual([
      ["Pedido #1", "success", "Cocina"],
      ["Pedido #2", "success", "Cocina"],
      ["Pedido #3", "failed", "Barra"],
      ["Pedido #4", "success", "Cocina"],
    ]);
    expect(jobs[2].error).toBe("Sin papel");
    expect(shownJobs(jobs)[0].orderNumber).toBe("Pedido #4");
  });

  it("adds an entry only once and stays within the limit", () => {
    const once = withJournal(withJournal([], journal), journal);
    expect(once).toHaveLength(3);
    const many: JournalJob[] = Array.from({ length: RECENT_JOBS_LIMIT + 5 }, (_, i) => ({
      id: `m${i}`, order: `${i}`, status: "printed", printer: "Cocina", at_ms: at - i, error: null,
    }));
    const jobs = withJournal([], many);
    expect(jobs).toHaveLength(RECENT_JOBS_LIMIT);
    expect(jobs[jobs.length - 1].id).toBe("m0");
  });
});
