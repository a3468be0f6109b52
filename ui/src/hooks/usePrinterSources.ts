// What the printer form offers: the printers installed on this computer and the backend's
// production areas, each with its own reload.
import { useCallback, useEffect, useState } from "react";
import { api } from "../api";
import type { AreaProduccionItem } from "../types";
import { errorText } from "../lib/log";
import { installedText } from "../lib/printers";
import type { AddLog } from "./useActivityLog";

export function usePrinterSources(addLog: AddLog) {
  const [installedPrinters, setInstalledPrinters] = useState<string[]>([]);
  const [areas, setAreas] = useState<AreaProduccionItem[]>([]);
  const [areasLoading, setAreasLoading] = useState(false);
  const [refreshingPrinters, setRefreshingPrinters] = useState(false);
  // What the last "Detectar USB" found, said beside the button, also when it found nothing.
  const [usbNotice, setUsbNotice] = useState<string | null>(null);
  const [spooler, setSpooler] = useState("el sistema");
  useEffect(() => {
    api.spoolerName().then(setSpooler, () => undefined);
  }, []);

  const loadAreas = useCallback(
    (announced: boolean) => {
      setAreasLoading(true);
      api
        .getProductionAreas()
        .then((list) => {
          setAreas(list);
          if (announced) {
            if (list.length > 0) addLog("Success", `Sincronizadas ${list.length} áreas de producción.`);
            else addLog("Info", "Modo General activo.");
          }
        })
        .catch((e) => {
          console.warn("No se pudieron cargar las áreas de producción:", e);
          if (announced) addLog("Error", `Error al sincronizar áreas: ${errorText(e)}`);
        })
        .finally(() => setAreasLoading(false));
    },
    [addLog],
  );
  /** The user's "Áreas" button: says in the log what came back. */
  const syncAreas = useCallback(() => loadAreas(true), [loadAreas]);
  /** Reloads after a save or a connection, when the user did not ask and the log stays quiet. */
  const refreshAreas = useCallback(() => loadAreas(false), [loadAreas]);

  const refreshPrinters = useCallback(() => {
    setRefreshingPrinters(true);
    api
      .listPrinters()
      .then((list) => {
        setInstalledPrinters(list);
        setUsbNotice(installedText(list, spooler));
      })
      .catch((e) => setUsbNotice(`No se pudo leer la lista de impresoras de ${spooler}: ${errorText(e)}`))
      .finally(() => setRefreshingPrinters(false));
  }, [spooler]);

  return {
    installedPrinters,
    setInstalledPrinters,
    areas,
    setAreas,
    areasLoading,
    refreshingPrinters,
    syncAreas,
    refreshAreas,
    refreshPrinters,
    usbNotice,
    spooler,
  };
}
