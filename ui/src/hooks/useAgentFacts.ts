// What the agent last said of the service and of each printer: seeded from its snapshot, then
// followed through its "service" and "printer" events, so every open page shows the same.
import { useEffect, useState } from "react";
import type { PrinterFact, ServiceFact } from "../types";
import { subscribeAgentFeed } from "./agentFeed";

export function useAgentFacts() {
  const [service, setService] = useState<ServiceFact | undefined>(undefined);
  const [printers, setPrinters] = useState<Record<string, PrinterFact>>({});

  useEffect(
    () =>
      subscribeAgentFeed({
        seed: ({ snapshot }) => {
          if (snapshot.service) setService(snapshot.service);
          if (snapshot.printers)
            setPrinters(Object.fromEntries(snapshot.printers.map((fact) => [fact.target, fact] as const)));
        },
        event: (e) => {
          if (e.name === "service") setService(e.payload);
          else if (e.name === "printer") setPrinters((all) => ({ ...all, [e.payload.target]: e.payload }));
        },
      }),
    [],
  );

  return { service, printers };
}
