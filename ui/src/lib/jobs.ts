// The recent-jobs list: every order with an outcome (printed, failed, waiting) and every drawer
// opening, from the program's journal when the page opens and from its "job" events as they
// happen. An order told again (a waiting one that printed) keeps one entry, moved to the newest.
import type { Cause, JournalJob, RecentJob } from "../types";
import { printerUnreachableText } from "./causes";

export const RECENT_JOBS_LIMIT = 50;
export const RECENT_JOBS_SHOWN = 15;

/** What a drawer opening reads as, live and after a reload. */
export const DRAWER_LABEL = "Apertura de cajón";

export function randomBase36(n: number): string {
  let s = "";
  for (let i = 0; i < n; i++) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

/** 24-hour time as a Spanish-speaking shop reads it, whatever the browser's own language. */
export function jobTime(d: Date): string {
  return d.toLocaleTimeString("es-ES", { hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
}

/** The bold line of a journal job, as the log line of its printing reads. */
export function journalOrderNumber(order: string): string {
  return `Pedido ${order.startsWith("#") ? order : `#${order}`}`;
}

// Causes that mean the printer could not be reached: the row then names it, as staff say it.
const UNREACHABLE: ReadonlySet<Cause> = new Set(["refused", "timed_out", "unreachable", "name_not_found"]);

/** One entry of the list from what the program says of a job (journal entry or live event). */
export function entryOf(job: JournalJob & { cause?: Cause }): RecentJob {
  const status = job.status === "failed" ? "failed" : job.status === "waiting" ? "waiting" : "success";
  const named = status === "failed" && job.cause && UNREACHABLE.has(job.cause) && job.printer;
  const reason = named ? printerUnreachableText(job.cause!, job.printer) : job.error;
  return {
    id: job.id,
    orderNumber: job.drawer ? DRAWER_LABEL : journalOrderNumber(job.order),
    targetName: job.printer,
    targetPrinter: job.printer,
    timestamp: jobTime(new Date(job.at_ms)),
    status,
    ...(reason && status !== "success" ? { error: reason } : {}),
    ...(named && job.error ? { detail: job.error } : {}),
    key: job.id,
    ...(job.drawer ? { drawer: true } : {}),
    atMs: job.at_ms,
  };
}

/** The list after one job's news: its earlier entry goes, the new one is the newest. */
export function upsertJob(jobs: RecentJob[], job: JournalJob & { cause?: Cause }): RecentJob[] {
  const rest = jobs.filter((j) => j.id !== job.id);
  return [...rest, entryOf(job)].slice(-RECENT_JOBS_LIMIT);
}

/** The entries shown: the last 15, newest first. */
export function shownJobs(jobs: RecentJob[]): RecentJob[] {
  return jobs.slice(-RECENT_JOBS_SHOWN).reverse();
}

/**
 * The list as the page opens: the journal's entries (newest first from the program) put in the
 * list's own order, oldest first, before whatever the events already added.
 */
export function withJournal(jobs: RecentJob[], journal: JournalJob[]): RecentJob[] {
  const known = new Set(jobs.map((j) => j.id));
  const seeded = journal
    .filter((j) => !known.has(j.id))
    .map(entryOf)
    .reverse();
  return [...seeded, ...jobs].slice(-RECENT_JOBS_LIMIT);
}

/**
 * Whether an entry belongs to the agent's current session, the one its counters count: the list
 * and the counters then tell the same story after a Stop and Start.
 */
export function inSession(job: RecentJob, sinceMs: number | undefined): boolean {
  if (!sinceMs) return true;
  return (job.atMs ?? 0) >= sinceMs;
}

/** The session's count as the list's header says it. */
export function sessionSummary(jobs: RecentJob[], sinceMs: number | undefined): string {
  const session = jobs.filter((j) => inSession(j, sinceMs));
  const printed = session.filter((j) => j.status === "success").length;
  const failed = session.filter((j) => j.status === "failed").length;
  const waiting = session.filter((j) => j.status === "waiting").length;
  const parts = [`${printed} impreso(s)`];
  if (failed > 0) parts.push(`${failed} con error`);
  if (waiting > 0) parts.push(`${waiting} en espera`);
  return `${parts.join(" · ")} en esta sesión del agente`;
}
