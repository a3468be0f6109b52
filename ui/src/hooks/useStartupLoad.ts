// The panel's first load: configuration, installed printers, version and production areas together,
// then the silent update check.
import { useEffect, useRef } from "react";
import { api } from "../api";
import type { AreaProduccionItem, ConfigView } from "../types";

export function useStartupLoad(targets: {
  setConfig: (config: ConfigView) => void;
  setInstalledPrinters: (names: string[]) => void;
  setVersion: (version: string) => void;
  setAreas: (areas: AreaProduccionItem[]) => void;
  /** Runs only once all of the above arrived: a panel that could not load does not check for updates. */
  afterLoad: () => void;
}) {
  const { setConfig, setInstalledPrinters, setVersion, setAreas, afterLoad } = targets;
  // Once per page, even when StrictMode runs effects twice.
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    Promise.all([
      api.loadConfig(),
      api.listPrinters(),
      api.appVersion(),
      // Areas come from the backend: when it cannot answer, the panel still opens without them.
      api.getProductionAreas().catch(() => [] as AreaProduccionItem[]),
    ])
      .then(([config, printers, version, areas]) => {
        setConfig(config);
        setInstalledPrinters(printers);
        setVersion(version);
        if (areas.length > 0) setAreas(areas);
        afterLoad();
      })
      .catch((e) => console.error("Error en la carga inicial del panel:", e));
  }, [setConfig, setInstalledPrinters, setVersion, setAreas, afterLoad]);
}
