// The agent's connection status, its counters and the buttons that start, stop and test it.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../api";
import type { AgentStatus, ServiceFact, Stats } from "../types";
import { agentRunning } from "../lib/status";
import { errorText } from "../lib/log";
import type { AddLog } from "./useActivityLog";
import { subscribeAgentFeed } from "./agentFeed";

export function useAgent(options: {
  addLog: AddLog;
  /** Why the agent may not start yet (missing credentials, no printer), or null. */
  startRefusal: () => string | null;
  /** Called on every status event other than Disconnected: a connected agent may know new areas. */
  onConnected: () => void;
  /** The agent's word on its connection: a refused sign-in at the start means it stopped. */
  service: ServiceFact | undefined;
}) {
  const { addLog, startRefusal, onConnected, service } = options;
  const [status, setStatus] = useState<AgentStatus>("Disconnected");
  const running = agentRunning(status, service);
  const [stats, setStats] = useState<Stats>({ printed: 0, errors: 0 });
  // Why the last press of "Iniciar" did nothing, shown beside the button until the next press.
  const [startError, setStartError] = useState<string | null>(null);

  // Read through a ref: the feed is subscribed once, so a page that opens late gets its seed.
  const connected = useRef(onConnected);
  useEffect(() => {
    connected.current = onConnected;
  }, [onConnected]);

  useEffect(
    () =>
      subscribeAgentFeed({
        // A page opened while the agent runs shows it running, with its counters and locked settings.
        seed: ({ snapshot }) => {
          setStatus(snapshot.status);
          setStats(snapshot.stats);
        },
        event: (e) => {
          if (e.name === "status") {
            setStatus(e.payload);
            if (agentRunning(e.payload)) connected.current();
          } else if (e.name === "stats") {
            setStats(e.payload);
          }
        },
      }),
    [],
  );

  const start = useCallback(() => {
    const refusal = startRefusal();
    setStartError(refusal);
    if (refusal) {
      addLog("Error", refusal);
      return;
    }
    api.startAgent().catch((e) => {
      console.error("start_agent:", e);
      setStartError(`No se pudo iniciar el agente: ${errorText(e)}`);
    });
  }, [startRefusal, addLog]);
  const stop = useCallback(() => {
    api.stopAgent().catch((e) => console.error("stop_agent:", e));
  }, []);
  const testPrint = useCallback(() => {
    api.testPrint().catch((e) => console.error("test_print:", e));
  }, []);

  return { status, running, stats, start, stop, testPrint, startError };
}
