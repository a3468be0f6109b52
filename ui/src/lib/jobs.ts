// Recognises the agent's log lines about printed orders and opened drawers as recent-job entries.
import type { JournalJob, RecentJob } from "../types";

export const RECENT_JOBS_LIMIT = 50;
export const RECENT_JOBS_SHOWN = 15;

export interface RecognisedJob {
  orderNumber: string;
  destination: string;
  /** Only printed orders are skipped when they repeat the newest entry. */
  dedupe: boolean;
}

const PRINTED = /Pedido\s+#?(\S+)\s+impreso en\s+([\s\S]*)$/iu;
const CASH_SALE = /Cobro en efectivo:\s*caja abierta exitosamente en\s+\[?([^\]]+)\]?(?:\s+([\s\S]*))?$/iu;
const DRAWER = /Cajón monedero abierto exitosamente en\s+\[?([^\]]+)\]?/iu;

export function recogniseJob(message: string): RecognisedJob | null {
  let m = PRINTED.exec(message);
  if (m) {
    const order = m[1].startsWith("#") ? m[1].slice(1) : m[1];
    return { orderNumber: `Pedido #${order}`, destination: m[2].trim(), dedupe: true };
  }
  m = CASH_SALE.exec(message);
  if (m) {
    const detail = (m[2] ?? "").trim();
    const label = "Cobro en efectivo: apertura de caja";
    return { orderNumber: detail ? `${label} ${detail}` : label, destination: m[1].trim(), dedupe: false };
  }
  m = DRAWER.exec(message);
  if (m) return { orderNumber: "Apertura de cajón monedero", destination: m[1].trim(), dedupe: false };
  return null;
}

export function randomBase36(n: number): string {
  let s = "";
  for (let i = 0; i < n; i++) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

export function newJobId(now: number = Date.now()): string {
  return `job_${now}_${randomBase36(4)}`;
}

export function jobTime(d: Date): string {
  return d.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
}

/** The recent-jobs list after one agent log message; the same array when nothing is added. */
export function addRecentJob(jobs: RecentJob[], message: string, now: Date = new Date()): RecentJob[] {
  const job = recogniseJob(message);
  if (!job) return jobs;
  const newest = jobs[jobs.length - 1];
  if (job.dedupe && newest && newest.orderNumber === job.orderNumber && newest.targetName === job.destination) {
    return jobs;
  }
  const entry: RecentJob = {
    id: newJobId(now.getTime()),
    orderNumber: job.orderNumber,
    targetName: job.destination,
    targetPrinter: job.destination,
    timestamp: jobTime(now),
    status: "success",
  };
  return [...jobs.slice(-(RECENT_JOBS_LIMIT - 1)), entry];
}

/** The entries shown: the last 15, newest first. */
export function shownJobs(jobs: RecentJob[]): RecentJob[] {
  return jobs.slice(-RECENT_JOBS_SHOWN).reverse();
}

/** The bold line of a journal job, as the log line of its printing reads. */
export function journalOrderNumber(order: string): string {
  return `Pedido ${order.startsWith("#") ? order : `#${order}`}`;
}

/**
 * The list as the page opens: the journal's entries (newest first from the program) put in the
 * list's own order, oldest first, with whatever the log already added after them.
 */
export function withJournal(jobs: RecentJob[], journal: JournalJob[]): RecentJob[] {
  const known = new Set(jobs.map((j) => j.id));
  const seeded: RecentJob[] = journal
    .filter((j) => !known.has(j.id))
    .map((j): RecentJob => ({
      id: j.id,
      orderNumber: journalOrderNumber(j.order),
      targetName: j.printer,
      targetPrinter: j.printer,
      timestamp: jobTime(new Date(j.at_ms)),
      status: j.status === "failed" ? "failed" : "success",
      ...(j.error ? { error: j.error } : {}),
      key: j.id,
    }))
    .reverse();
  return [...seeded, ...jobs].slice(-RECENT_JOBS_LIMIT);
}
