import { describe, expect, it } from "vitest";
import { reprintKey } from "./reprint";
import type { JournalJob, RecentJob } from "../types";

const entry = (orderNumber: string, targetName: string, extra: Partial<RecentJob> = {}): RecentJob => ({
  id: "job_1_abcd",
  orderNumber,
  targetName,
  targetPrinter: targetName,
  timestamp: "12:00",
  status: "success",
  ...extra,
});

// Newest first, as the program answers.
const journal: JournalJob[] = [
  { id: "k-new", order: "#12", status: "printed", printer: "Cocina 2", at_ms: 3, error: null },
  { id: "k-fail", order: "#13", status: "failed", printer: "Cocina", at_ms: 2, error: "Sin papel" },
  { id: "k-12", order: "#12", status: "printed", printer: "Cocina", at_ms: 1, error: null },
  { id: "k-7", order: "7", status: "printed", printer: "Caja", at_ms: 0, error: null },
];

describe("reprintKey", () => {
  it.each([
    ["an entry from the journal keeps its own key", entry("Pedido #1", "Cocina", { key: "own" }), "own"],
    ["a live entry finds its order on its printer", entry("Pedido #12", "Cocina"), "k-12"],
    ["the same order on the backup is the backup's print", entry("Pedido #12", "Cocina 2"), "k-new"],
    ["an order number saved without # still matches", entry("Pedido #7", "Caja"), "k-7"],
    ["a failed job has no ticket", entry("Pedido #13", "Cocina"), undefined],
    ["a drawer opening has none", entry("Apertura de cajón monedero", "Caja"), undefined],
    ["an order the journal lacks has none", entry("Pedido #99", "Cocina"), undefined],
    ["a failed entry never borrows a key", entry("Pedido #12", "Cocina", { status: "failed" }), undefined],
  ])("%s", (_name, job, key) => {
    expect(reprintKey(job, journal)).toBe(key);
  });
});
