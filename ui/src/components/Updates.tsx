// Update notices: the banner, the up-to-date corner notice and the download dialog.
import { useEffect, useState } from "react";
import { AnimatePresence, motion } from "framer-motion";
import { ArrowRight, CircleAlert, CircleCheck, Download, Loader2, Sparkles, TriangleAlert, X } from "lucide-react";
import { api, events } from "../api";
import type { DownloadProgress, UpdateCheckResult, UpdateInfo, UpdateProgress } from "../types";
import { bannerBytes, bannerPercent, dialogBytes, dialogPercent } from "../lib/bytes";
import { dialogErrorText } from "../lib/update";

export function UpdateBanner(props: {
  notice: UpdateInfo | null;
  progress: UpdateProgress | null;
  error: string | null;
  downloading: boolean;
  onApply: () => void;
  onDismiss: () => void;
}) {
  const { notice, progress, error, downloading } = props;
  const shown = !!notice || downloading || error !== null;
  let face: React.ReactNode = null;
  if (error !== null) {
    // The whole text, wrapped: a cut error leaves the user no way to read why the update failed.
    face = (
      <div className="flex items-start gap-3">
        <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-red-500/15 text-red-400">
          <TriangleAlert className="h-4 w-4" />
        </div>
        <div className="min-w-0 flex-1">
          <div className="text-sm font-semibold text-red-400">Error al actualizar</div>
          <div className="whitespace-pre-line text-xs text-zinc-400 [overflow-wrap:anywhere]">{error}</div>
        </div>
        <button type="button" aria-label="Cerrar" className="text-zinc-500 hover:text-zinc-100" onClick={props.onDismiss}>
          <X className="h-4 w-4" />
        </button>
      </div>
    );
  } else if (downloading && progress) {
    const pct = bannerPercent(progress.downloaded, progress.total);
    face = (
      <div>
        <div className="flex items-center gap-3">
          <Loader2 className="h-4 w-4 animate-spin text-primary" />
          <div className="text-sm font-semibold">Descargando actualización…</div>
        </div>
        <div className="mt-1 pl-7 text-xs text-zinc-400" data-testid="banner-bytes">
          {bannerBytes(progress.downloaded)}
          {progress.total > 0 && ` / ${bannerBytes(progress.total)} · ${pct}%`}
        </div>
        <div className="ml-7 mt-2 h-1 overflow-hidden rounded-full bg-zinc-800">
          <motion.div
            className="h-full rounded-full bg-primary"
            animate={{ width: `${pct ?? 30}%` }}
            transition={{ duration: 0.3 }}
          />
        </div>
      </div>
    );
  } else if (notice) {
    face = (
      <div className="flex items-center gap-3">
        <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-primary/15 text-primary">
          <Download className="h-4 w-4" />
        </div>
        <div className="min-w-0 flex-1">
          <div className="text-sm font-semibold">{`Nueva versión disponible · v${notice.latest}`}</div>
          {notice.notes && <div className="truncate text-xs text-zinc-400">{notice.notes}</div>}
        </div>
        <button type="button" className="btn btn-primary h-8 px-3" onClick={props.onApply}>
          Actualizar ahora
        </button>
        {!notice.mandatory && (
          <button type="button" aria-label="Descartar" className="text-zinc-500 hover:text-zinc-100" onClick={props.onDismiss}>
            <X className="h-4 w-4" />
          </button>
        )}
      </div>
    );
  }
  return (
    <AnimatePresence>
      {shown && face && (
        <motion.div
          data-testid="update-banner"
          initial={{ opacity: 0, y: -12 }}
          animate={{ opacity: 1, y: 0 }}
          exit={{ opacity: 0, y: -8 }}
          transition={{ duration: 0.25 }}
          className="mb-6 rounded-xl border border-primary/25 bg-primary/5 p-4"
        >
          {face}
        </motion.div>
      )}
    </AnimatePresence>
  );
}

export function UpToDateNotice({ version }: { version: string }) {
  return (
    <motion.div
      initial={{ opacity: 0, y: 20, scale: 0.95 }}
      animate={{ opacity: 1, y: 0, scale: 1 }}
      exit={{ opacity: 0, y: 10 }}
      className="fixed bottom-6 right-6 z-40 flex items-center gap-2 rounded-xl border border-[#1c1c22] bg-[#0e0e12] px-4 py-3 text-sm font-medium text-emerald-400 shadow-2xl"
    >
      <CircleCheck className="h-4 w-4" />
      {`Versión actualizada (v${version})`}
    </motion.div>
  );
}

const IDLE: DownloadProgress = { percent: 0, downloaded_bytes: 0, total_bytes: 0, status: "idle" };

export function UpdateDialog({ result, onClose }: { result: UpdateCheckResult; onClose: () => void }) {
  const [inProgress, setInProgress] = useState(false);
  const [completed, setCompleted] = useState(false);
  const [progress, setProgress] = useState<DownloadProgress>(IDLE);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    const pending = events.onDownloadProgress((p) => {
      setProgress(p);
      if ((typeof p.percent === "number" && p.percent >= 100) || p.status === "completed") {
        setCompleted(true);
        setInProgress(false);
      }
    });
    return () => void pending.then((unlisten) => unlisten());
  }, []);

  const download = () => {
    setInProgress(true);
    setError(null);
    api.downloadAndApplyUpdate(result.download_url).catch((e) => {
      // The agent reports 100 % when the last byte arrives, before it checks the digest: a failure
      // after that must still give the user "Actualizar Ahora" back.
      setInProgress(false);
      setCompleted(false);
      setError(dialogErrorText(e));
    });
  };
  const close = () => {
    if (!inProgress) onClose();
  };
  const pct = dialogPercent(progress.percent);

  return (
    <motion.div
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      exit={{ opacity: 0 }}
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/75 p-4 backdrop-blur-[8px]"
    >
      <motion.div
        role="dialog"
        aria-modal="true"
        aria-labelledby="update-dialog-title"
        initial={{ opacity: 0, scale: 0.95, y: 10 }}
        animate={{ opacity: 1, scale: 1, y: 0 }}
        exit={{ opacity: 0, scale: 0.95, y: 10 }}
        transition={{ type: "spring", stiffness: 300, damping: 28 }}
        className="w-full max-w-[480px] overflow-hidden rounded-2xl border border-[#222228] bg-[#141417] shadow-2xl"
      >
        <div className="flex items-center gap-3 bg-[#0d0d10] px-5 py-4">
          <div className="flex h-10 w-10 items-center justify-center rounded-xl bg-[#06b6d4]/15 text-[#06b6d4]">
            <Download className="h-5 w-5" />
          </div>
          <div className="min-w-0 flex-1">
            <h2 id="update-dialog-title" className="flex items-center gap-1.5 text-base font-bold">
              Actualización Disponible
              <Sparkles className="h-4 w-4 text-[#06b6d4]" />
            </h2>
            <div className="text-xs text-zinc-400">{`TeKura Printer · v${result.latest_version}`}</div>
          </div>
          <button
            type="button"
            title="Cerrar"
            aria-label="Cerrar"
            disabled={inProgress}
            onClick={close}
            className="rounded-md p-1 text-zinc-500 hover:text-zinc-100 disabled:opacity-40"
          >
            <X className="h-4 w-4" />
          </button>
        </div>

        <div className="space-y-4 px-5 py-5">
          <div className="flex items-center gap-4 rounded-xl border border-[#222228] bg-[#0d0d10] px-4 py-3">
            <div>
              <div className="text-[10px] font-semibold uppercase tracking-wider text-zinc-500">Versión Actual</div>
              <div className="font-mono text-sm font-semibold text-zinc-300">{`v${result.current_version}`}</div>
            </div>
            <ArrowRight className="h-4 w-4 text-zinc-600" />
            <div>
              <div className="text-[10px] font-semibold uppercase tracking-wider text-zinc-500">Nueva Versión</div>
              <div className="font-mono text-sm font-semibold text-[#06b6d4]">{`v${result.latest_version}`}</div>
            </div>
          </div>

          <div>
            <div className="mb-1.5 text-xs font-semibold text-zinc-300">Novedades de esta versión:</div>
            <div className="no-scrollbar max-h-[110px] overflow-y-auto whitespace-pre-line rounded-lg border border-[#222228] bg-[#0d0d10] p-3 text-xs leading-relaxed text-zinc-400">
              {result.notes ? result.notes : "Mejoras de rendimiento, estabilidad y nuevas funciones."}
            </div>
          </div>

          {inProgress && (
            <div data-testid="dialog-progress">
              <div className="mb-1.5 flex items-center justify-between text-xs">
                <span className="font-medium text-zinc-300">Descargando actualización…</span>
                <span className="font-mono text-[#06b6d4]">{`${Math.round(pct)}%`}</span>
              </div>
              <div className="h-2 overflow-hidden rounded-full bg-zinc-800">
                <motion.div className="h-full rounded-full bg-[#06b6d4]" animate={{ width: `${pct}%` }} transition={{ duration: 0.2 }} />
              </div>
              <div className="mt-1.5 flex items-center justify-between text-[11px] text-zinc-500">
                <span>Paquete de actualización</span>
                <span className="font-mono">{`${dialogBytes(progress.downloaded_bytes)} / ${dialogBytes(progress.total_bytes)}`}</span>
              </div>
            </div>
          )}

          {error !== null && (
            <div className="flex items-start gap-2 rounded-lg border border-rose-500/30 bg-rose-500/10 p-3 text-xs text-rose-300" data-testid="dialog-error">
              <CircleAlert className="mt-0.5 h-4 w-4 shrink-0" />
              <span className="min-w-0 [overflow-wrap:anywhere]">{error}</span>
            </div>
          )}
        </div>

        <div className="flex justify-end gap-2 border-t border-[#222228] px-5 py-4">
          <button type="button" className="btn btn-outline h-9 px-4" disabled={inProgress} onClick={close}>
            Cancelar
          </button>
          {completed ? (
            <button type="button" disabled className="btn h-9 bg-emerald-600 px-4 text-white !opacity-90">
              <Loader2 className="h-4 w-4 animate-spin" />
              Reiniciando e Instalando...
            </button>
          ) : inProgress ? (
            <button type="button" disabled className="btn h-9 bg-[#06b6d4] px-4 text-[#031316]">
              <Loader2 className="h-4 w-4 animate-spin" />
              Descargando...
            </button>
          ) : (
            <button type="button" className="btn h-9 bg-[#06b6d4] px-4 text-[#031316] hover:bg-[#22c5e0]" onClick={download}>
              <Download className="h-4 w-4" />
              Actualizar Ahora
            </button>
          )}
        </div>
      </motion.div>
    </motion.div>
  );
}
