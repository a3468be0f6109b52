// The technical log and the recent-jobs list: both fed by the program's log events and the panel's
// own messages.
import { useCallback, useEffect, useState } from "react";
import { api } from "../api";
import type { LogLevel, LogLine, RecentJob } from "../types";
import { appendLog, panelLine } from "../lib/log";
import { addRecentJob, withJournal } from "../lib/jobs";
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
        // The lines this run logged before the page opened. Their jobs come from the journal above,
        // so they only go to the log.
        seed: ({ newLines }) => setLogs((l) => newLines.reduce((all, line) => appendLog(all, line), l)),
        event: (e) => {
          if (e.name !== "log") return;
          const line = e.payload;
          setLogs((l) => appendLog(l, line));
          setRecentJobs((j) => addRecentJob(j, line.message));
        },
      }),
    [],
  );

  return { logs, recentJobs, addLog, clearLogs };
}

export type AddLog = ReturnType<typeof useActivityLog>["addLog"];
