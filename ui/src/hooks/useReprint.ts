// One recent-jobs entry's re-print, its retry (a failed or waiting order) and ticket preview: both reach the job's own ticket through its
// key, and a re-print whose ticket is gone prints the test ticket on that printer, as it always did.
import { useCallback, useState } from "react";
import { api } from "../api";
import type { ConfigView, LogLevel, RecentJob } from "../types";
import { errorText } from "../lib/log";
import { reprintTarget } from "../lib/printers";
import { reprintKey } from "../lib/reprint";

async function keyOf(job: RecentJob): Promise<string | undefined> {
  if (job.key) return job.key;
  const journal = await api.recentJobs().catch(() => []);
  return reprintKey(job, journal);
}

export function useReprint(job: RecentJob, config: ConfigView, addLog: (l: LogLevel, m: string) => void) {
  const [busy, setBusy] = useState(false);
  const [preview, setPreview] = useState<{ open: boolean; text?: string; error?: string }>({ open: false });

  const testTicket = useCallback(() => {
    const { target, buzzer } = reprintTarget(config, job.targetPrinter);
    return api
      .testSpecificPrinter(target, buzzer)
      .then(() => addLog("Info", `Re-impresión de prueba enviada a ${target}`))
      .catch((e) => addLog("Error", `Error al re-imprimir en ${target}: ${errorText(e)}`));
  }, [config, job, addLog]);

  const reprint = useCallback(() => {
    if (busy) return;
    setBusy(true);
    (async () => {
      const key = await keyOf(job);
      if (key) {
        try {
          // Sent: the program's own log lines tell how it went.
          if ((await api.reprintJob(key)).status === "sent") return;
        } catch (e) {
          addLog("Error", `Error al re-imprimir en ${job.targetName}: ${errorText(e)}`);
          return;
        }
      }
      await testTicket();
    })().finally(() => setTimeout(() => setBusy(false), 800));
  }, [busy, job, addLog, testTicket]);

  // Why the last "Reintentar" or "Imprimir en…" did nothing, beside those buttons.
  const [notice, setNotice] = useState<string | null>(null);
  const retry = useCallback(
    (printer: string) => {
      if (busy || !job.key) return;
      setBusy(true);
      setNotice(null);
      api
        .retryJob(job.key, printer)
        .then((r) => {
          if (r.status === "gone") setNotice("El ticket de este pedido ya no se guarda: no se puede volver a enviar.");
        })
        .catch((e) => setNotice(errorText(e)))
        .finally(() => setTimeout(() => setBusy(false), 800));
    },
    [busy, job],
  );

  const togglePreview = useCallback(() => {
    if (preview.open) return setPreview((p) => ({ ...p, open: false }));
    setPreview((p) => ({ ...p, open: true }));
    if (preview.text !== undefined) return;
    keyOf(job)
      .then((key) => {
        if (!key) throw new Error("El ticket de este pedido no está guardado");
        return api.ticketPreview(key);
      })
      .then((text) => setPreview({ open: true, text }))
      .catch((e) => setPreview({ open: true, error: e instanceof Error ? e.message : errorText(e) }));
  }, [preview, job]);

  return { busy, reprint, preview, togglePreview, retry, notice };
}
