// Update state rules shared by the banner, the header button and the dialog.
import type { AgentSnapshot, DownloadProgress, UpdateCheckResult, UpdateInfo, UpdateProgress } from "../types";

export function noticeFromCheck(r: UpdateCheckResult): UpdateInfo {
  return { latest: r.latest_version, url: r.download_url, sha256: "", notes: r.notes, mandatory: false };
}

export function checkFromNotice(n: UpdateInfo, currentVersion: string): UpdateCheckResult {
  return {
    update_available: true,
    current_version: currentVersion,
    latest_version: n.latest,
    notes: n.notes,
    download_url: n.url,
  };
}

/** The dialog's error text: the value if it is a text, else its message, else its JSON. */
export function dialogErrorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err && typeof err === "object" && "message" in err && (err as { message: unknown }).message !== undefined) {
    return String((err as { message: unknown }).message);
  }
  try {
    return JSON.stringify(err) ?? String(err);
  } catch {
    return String(err);
  }
}

/** What the banner, the header button and the dialog show about an update. */
export interface UpdateState {
  notice: UpdateInfo | null;
  progress: UpdateProgress | null;
  error: string | null;
  downloading: boolean;
  checkResult: UpdateCheckResult | null;
  dialogOpen: boolean;
}

export const NO_UPDATE: UpdateState = {
  notice: null,
  progress: null,
  error: null,
  downloading: false,
  checkResult: null,
  dialogOpen: false,
};

export type UpdateAction =
  /** A check answered; `interactive` when the user asked for it, so an offer opens the dialog. */
  | { type: "checked"; result: UpdateCheckResult; interactive: boolean }
  /** The program announced a newer version on its own. */
  | { type: "offered"; info: UpdateInfo; currentVersion: string }
  | { type: "progress"; progress: UpdateProgress }
  /** The window's download reported progress (this page's dialog, another page's, or one before a reload). */
  | { type: "windowProgress"; progress: DownloadProgress }
  | { type: "failed"; error: string }
  /** The agent's snapshot: what it offers and whether a download runs, for a page that opens late. */
  | { type: "seeded"; snapshot: AgentSnapshot; currentVersion: string }
  /** The banner started the program's own download, which reports through events. */
  | { type: "applying" }
  | { type: "dialogOpened" }
  | { type: "dialogClosed" }
  | { type: "dismissed" };

export function updateReducer(state: UpdateState, action: UpdateAction): UpdateState {
  switch (action.type) {
    case "checked": {
      const offered = action.result.update_available;
      return {
        ...state,
        checkResult: action.result,
        notice: offered ? noticeFromCheck(action.result) : state.notice,
        dialogOpen: state.dialogOpen || (offered && action.interactive),
      };
    }
    case "offered":
      // A fresh offer replaces the last failure: the user may try again.
      return { ...state, notice: action.info, error: null, checkResult: checkFromNotice(action.info, action.currentVersion) };
    case "progress":
      return { ...state, progress: action.progress, downloading: true };
    case "windowProgress":
      // The open dialog shows its own download; the banner shows one this page did not start.
      if (state.dialogOpen) return state;
      return { ...state, progress: bannerProgress(action.progress), downloading: true };
    case "failed":
      // With the dialog open and no download in the banner, the failure is the dialog's own download,
      // which the dialog already shows: the banner keeps its offer so the user can try again.
      if (state.dialogOpen && !state.downloading) return state;
      return { ...state, error: action.error, downloading: false };
    case "seeded": {
      const { snapshot } = action;
      const offer = snapshot.pending_update;
      const running = snapshot.update_progress ??
        (snapshot.download_progress ? bannerProgress(snapshot.download_progress) : { downloaded: 0, total: 0 });
      return {
        ...state,
        notice: offer ?? state.notice,
        checkResult: offer ? checkFromNotice(offer, action.currentVersion) : state.checkResult,
        // A failure belongs to the offer it was for; a dismissed offer takes it along.
        error: offer ? snapshot.update_error : state.error,
        downloading: snapshot.update_under_way,
        progress: snapshot.update_under_way ? running : state.progress,
      };
    }
    case "applying":
      return { ...state, downloading: true, progress: { downloaded: 0, total: 0 } };
    case "dialogOpened":
      return { ...state, dialogOpen: true };
    case "dialogClosed":
      return { ...state, dialogOpen: false };
    case "dismissed":
      // The check result stays: the header button still knows a newer version exists.
      return { ...state, notice: null, error: null, downloading: false, progress: null };
  }
}

/** The window download's report as the banner's bytes. */
export function bannerProgress(p: DownloadProgress): UpdateProgress {
  return { downloaded: p.downloaded_bytes, total: p.total_bytes };
}

/**
 * Whether the banner's "Actualizar ahora" opens the download dialog. The dialog needs a download
 * address; a notice without one (from the program's own manifest) is applied by the program.
 */
export function bannerOpensDialog(state: Pick<UpdateState, "checkResult">): boolean {
  return !!state.checkResult?.download_url;
}
