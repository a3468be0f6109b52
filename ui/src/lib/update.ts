// Update state rules shared by the banner, the header button and the dialog.
import type { UpdateCheckResult, UpdateInfo } from "../types";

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
