// Which job a recent-jobs entry stands for, so "Re-imprimir" and the preview reach its own ticket.
import type { JournalJob, RecentJob } from "../types";
import { journalOrderNumber } from "./jobs";

/**
 * The entry's job key: its own when it came from the journal; for one the live log added, the
 * newest printed journal job of the same order on the same printer. None for drawer openings and
 * for what the journal does not hold: those re-print the test ticket, as before.
 */
export function reprintKey(job: RecentJob, journal: JournalJob[]): string | undefined {
  if (job.key) return job.key;
  if (job.status !== "success") return undefined;
  const match = journal.find(
    (j) => j.status === "printed" && j.printer === job.targetName && journalOrderNumber(j.order) === job.orderNumber,
  );
  return match?.id;
}
