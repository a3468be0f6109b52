// The configured printers' state for the badges: asked when a screen that shows them opens, and
// every 30 s while it stays open and the page is visible.
import { useEffect, useState } from "react";
import { api } from "../api";
import type { PrinterFact, PrinterMapping, Tab } from "../types";
import { healthAtRoundStart, healthFromFact, StatusPoller, statusTargets, type PrinterHealth } from "../lib/printerHealth";

/** States by target (printer_name): printers that share a device share its answer. */
export type PrinterHealthMap = Record<string, PrinterHealth>;

/**
 * The badges: each page asks every 30 s (and its questions become the agent's facts, shared with
 * every page); the agent's fact, once there is one, is what shows, so a printer set aside or found
 * without paper by a ticket shows so at once.
 */
export function usePrinterStatus(printers: PrinterMapping[], screen: Tab, facts: Record<string, PrinterFact>): PrinterHealthMap {
  const [health, setHealth] = useState<PrinterHealthMap>({});
  // A text key, so a new printers array with the same targets does not restart the checks.
  const key = statusTargets(printers).join("\n");

  useEffect(() => {
    const targets = key === "" ? [] : key.split("\n");
    setHealth((previous) => healthAtRoundStart(previous, targets));
    const poller = new StatusPoller({
      check: api.getPrinterStatus,
      onHealth: (target, h) => setHealth((previous) => (target in previous ? { ...previous, [target]: h } : previous)),
    });
    // A hidden page (minimised window, background tab) asks nothing; it asks at once on its return.
    const follow = () => (document.hidden ? poller.stop() : poller.start(targets));
    follow();
    document.addEventListener("visibilitychange", follow);
    return () => {
      document.removeEventListener("visibilitychange", follow);
      poller.stop();
    };
    // `screen` restarts the rounds: opening the dashboard or the Printers tab shows fresh states.
  }, [key, screen]);

  const shown: PrinterHealthMap = { ...health };
  for (const target of Object.keys(health)) {
    const fact = facts[target];
    if (fact) shown[target] = healthFromFact(fact);
  }
  return shown;
}
