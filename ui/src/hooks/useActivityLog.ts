// The technical log (the program's log events and the panel's own messages) and the recent-jobs
// list (the journal, then the program's "job" events as each order gets its outcome).
import { useCallback, useEffect, useState } from "react";
import { api } from "../api";
import type { LogLevel, LogLine, RecentJob } from "../types";
import { appendLog, panelLine } from "../lib/log";
import { upsertJob, withJournal } from "../lib/jobs";
import { subscribeAgentFeed } from "./agentFeed";

export function useActivityLog() {
  const [logs, setLogs] = useState<LogLine[]>([]);
  const [recentJobs, setRecentJobs] = useState<RecentJob[]>([]);

  const addLog = useCallback((level: LogLevel, message: string) => {
    setLogs((l) => appendLog(l, panelLine(level, message)));
  }, []);
  const clearLogs = useCallback(() => setLogs([]), []);

  // What was printed before the page opened (or before the program restarted) comes from the journal.
  useEffect(() => {
    let live = true;
    api
      .recentJobs()
      .then((journal) => live && setRecentJobs((j) => withJournal(j, journal)))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  useEffect(
    () =>
      subscribeAgentFeed({
        // The lines this run logged before the page opened, and the outcomes this process told so
        // far (newer than the journal's, and they include drawer openings as such).
        seed: ({ newLines, snapshot }) => {
          setLogs((l) => newLines.reduce((all, line) => appendLog(all, line), l));
          setRecentJobs((j) => (snapshot.jobs ?? []).reduce(upsertJob, j));
        },
        event: (e) => {
          if (e.name === "log") setLogs((l) => appendLog(l, e.payload));
          else if (e.name === "job") setRecentJobs((j) => upsertJob(j, e.payload));
        },
      }),
    [],
  );

  return { logs, recentJobs, addLog, clearLogs };
}

export type AddLog = ReturnType<typeof useActivityLog>["addLog"];
