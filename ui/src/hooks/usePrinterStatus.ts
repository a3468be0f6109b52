// The configured printers' state for the badges: asked when a screen that shows them opens, and
// every 30 s while it stays open and the page is visible.
import { useEffect, useState } from "react";
import { api } from "../api";
import type { PrinterMapping, Tab } from "../types";
import { healthAtRoundStart, StatusPoller, statusTargets, type PrinterHealth } from "../lib/printerHealth";

/** States by target (printer_name): printers that share a device share its answer. */
export type PrinterHealthMap = Record<string, PrinterHealth>;

export function usePrinterStatus(printers: PrinterMapping[], screen: Tab): PrinterHealthMap {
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

  return health;
}
