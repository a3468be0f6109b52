// The agent's connection status, its counters and the buttons that start, stop and test it.
import { useCallback, useEffect, useState } from "react";
import { api, events } from "../api";
import type { AgentStatus, Stats } from "../types";
import { agentRunning } from "../lib/status";
import type { AddLog } from "./useActivityLog";
import { subscribeAll } from "./subscribe";

export function useAgent(options: {
  addLog: AddLog;
  /** Why the agent may not start yet (missing credentials, no printer), or null. */
  startRefusal: () => string | null;
  /**
   * Called on every status other than Disconnected: a connected agent may know new areas. Keep it
   * stable; a new one re-subscribes the status events.
   */
  onConnected: () => void;
}) {
  const { addLog, startRefusal, onConnected } = options;
  const [status, setStatus] = useState<AgentStatus>("Disconnected");
  const [running, setRunning] = useState(false);
  const [stats, setStats] = useState<Stats>({ printed: 0, errors: 0 });

  useEffect(
    () =>
      subscribeAll([
        events.onStatus((s) => {
          setStatus(s);
          const nowRunning = agentRunning(s);
          setRunning(nowRunning);
          if (nowRunning) onConnected();
        }),
        events.onStats((s) => setStats(s)),
      ]),
    [onConnected],
  );

  const start = useCallback(() => {
    const refusal = startRefusal();
    if (refusal) {
      addLog("Error", refusal);
      return;
    }
    api.startAgent().catch((e) => console.error("start_agent:", e));
  }, [startRefusal, addLog]);
  const stop = useCallback(() => {
    api.stopAgent().catch((e) => console.error("stop_agent:", e));
  }, []);
  const testPrint = useCallback(() => {
    api.testPrint().catch((e) => console.error("test_print:", e));
  }, []);

  return { status, running, stats, start, stop, testPrint };
}
