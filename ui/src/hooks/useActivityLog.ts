// The technical log and the recent-jobs list: both fed by the program's log events and the panel's
// own messages.
import { useCallback, useEffect, useState } from "react";
import { api, events } from "../api";
import type { LogLevel, LogLine, RecentJob } from "../types";
import { appendLog, panelLine } from "../lib/log";
import { addRecentJob, withJournal } from "../lib/jobs";
import { subscribeAll } from "./subscribe";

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
      subscribeAll([
        events.onLog((line) => {
          setLogs((l) => appendLog(l, line));
          setRecentJobs((j) => addRecentJob(j, line.message));
        }),
      ]),
    [],
  );

  return { logs, recentJobs, addLog, clearLogs };
}

export type AddLog = ReturnType<typeof useActivityLog>["addLog"];
