import { describe, expect, it } from "vitest";
import { bannerOpensDialog, dialogErrorText, NO_UPDATE, updateReducer, type UpdateAction, type UpdateState } from "./update";
import type { UpdateCheckResult, UpdateInfo } from "../types";
import { quietSnapshot } from "./snapshotFixture";

const offer: UpdateCheckResult = {
  update_available: true,
  current_version: "1.2.6",
  latest_version: "1.3.0",
  notes: "Notas",
  download_url: "http://127.0.0.1:1/d/1.3.0",
};
const nothingNew: UpdateCheckResult = { ...offer, update_available: false, latest_version: "1.2.6", download_url: "" };
const pushed: UpdateInfo = { latest: "1.4.0", url: "http://127.0.0.1:1/d/1.4.0", sha256: "ab", notes: "", mandatory: true };

const downloading: UpdateState = {
  ...NO_UPDATE,
  notice: pushed,
  downloading: true,
  progress: { downloaded: 10, total: 100 },
  checkResult: offer,
};
const failed: UpdateState = { ...downloading, downloading: false, error: "firma distinta" };
const quiet = quietSnapshot(9);
const windowReport = { percent: 50, downloaded_bytes: 3, total_bytes: 6, status: "downloading" };

describe("update state", () => {
  it.each<[string, UpdateState, UpdateAction, Partial<UpdateState>]>([
    [
      "an asked-for check with an offer opens the dialog",
      NO_UPDATE,
      { type: "checked", result: offer, interactive: true },
      { checkResult: offer, dialogOpen: true, notice: { latest: "1.3.0", url: offer.download_url, sha256: "", notes: "Notas", mandatory: false } },
    ],
    [
      "the silent check at start-up shows the banner only",
      NO_UPDATE,
      { type: "checked", result: offer, interactive: false },
      { checkResult: offer, dialogOpen: false, notice: expect.objectContaining({ latest: "1.3.0" }) },
    ],
    [
      "a check with nothing new keeps the program's own notice",
      { ...NO_UPDATE, notice: pushed },
      { type: "checked", result: nothingNew, interactive: true },
      { checkResult: nothingNew, notice: pushed, dialogOpen: false },
    ],
    [
      "a pushed offer clears the last failure and records the running version",
      failed,
      { type: "offered", info: pushed, currentVersion: "1.2.6" },
      {
        notice: pushed,
        error: null,
        checkResult: { update_available: true, current_version: "1.2.6", latest_version: "1.4.0", notes: "", download_url: pushed.url },
      },
    ],
    [
      "a progress event shows the download even when the banner did not start it",
      NO_UPDATE,
      { type: "progress", progress: { downloaded: 5, total: 0 } },
      { downloading: true, progress: { downloaded: 5, total: 0 } },
    ],
    [
      "a failure stops the download and keeps the notice for another try",
      downloading,
      { type: "failed", error: "firma distinta" },
      { downloading: false, error: "firma distinta", notice: pushed },
    ],
    [
      "the banner's own download starts from nothing",
      failed,
      { type: "applying" },
      { downloading: true, progress: { downloaded: 0, total: 0 } },
    ],
    [
      "dismissing clears the banner but the header still knows of the version",
      { ...failed, dialogOpen: true },
      { type: "dismissed" },
      { notice: null, error: null, downloading: false, progress: null, checkResult: offer, dialogOpen: true },
    ],
    [
      "another page's download shows in the banner",
      { ...NO_UPDATE, notice: pushed },
      { type: "windowProgress", progress: windowReport },
      { downloading: true, progress: { downloaded: 3, total: 6 } },
    ],
    [
      "this page's dialog download stays in the dialog",
      { ...NO_UPDATE, checkResult: offer, dialogOpen: true },
      { type: "windowProgress", progress: windowReport },
      { downloading: false, progress: null },
    ],
    [
      "the failure of the dialog's download leaves the banner's offer",
      { ...NO_UPDATE, notice: pushed, checkResult: offer, dialogOpen: true },
      { type: "failed", error: "firma distinta" },
      { error: null, notice: pushed },
    ],
    [
      "a snapshot during the agent's apply shows its progress and offer",
      NO_UPDATE,
      {
        type: "seeded",
        currentVersion: "1.2.6",
        snapshot: { ...quiet, pending_update: pushed, update_under_way: true, update_progress: { downloaded: 7, total: 9 } },
      },
      {
        notice: pushed,
        downloading: true,
        progress: { downloaded: 7, total: 9 },
        checkResult: expect.objectContaining({ current_version: "1.2.6", latest_version: "1.4.0" }),
      },
    ],
    [
      "a snapshot during the window's download shows its bytes",
      NO_UPDATE,
      { type: "seeded", currentVersion: "1.2.6", snapshot: { ...quiet, update_under_way: true, download_progress: windowReport } },
      { downloading: true, progress: { downloaded: 3, total: 6 }, notice: null },
    ],
    [
      "a snapshot before any progress shows a download starting",
      NO_UPDATE,
      { type: "seeded", currentVersion: "1.2.6", snapshot: { ...quiet, update_under_way: true } },
      { downloading: true, progress: { downloaded: 0, total: 0 } },
    ],
    [
      "a snapshot keeps the failure of the offer still pending",
      NO_UPDATE,
      { type: "seeded", currentVersion: "1.2.6", snapshot: { ...quiet, pending_update: pushed, update_error: "firma distinta" } },
      { notice: pushed, error: "firma distinta", downloading: false },
    ],
    [
      "a snapshot without an offer keeps the check's own and shows no old failure",
      { ...NO_UPDATE, checkResult: offer },
      { type: "seeded", currentVersion: "1.2.6", snapshot: { ...quiet, update_error: "firma distinta" } },
      { checkResult: offer, error: null, downloading: false },
    ],
    ["closing the dialog keeps the offer", { ...NO_UPDATE, checkResult: offer, dialogOpen: true }, { type: "dialogClosed" }, { checkResult: offer, dialogOpen: false }],
  ])("%s", (_name, state, action, expected) => {
    expect(updateReducer(state, action)).toMatchObject(expected);
  });

  it.each<[string, UpdateCheckResult | null, boolean]>([
    ["no check yet", null, false],
    ["a check result with a download address", offer, true],
    ["a notice without an address", { ...offer, download_url: "" }, false],
  ])("banner with %s opens the dialog: %s", (_name, checkResult, opens) => {
    expect(bannerOpensDialog({ checkResult })).toBe(opens);
  });
});

describe("dialogErrorText", () => {
  const circular: Record<string, unknown> = {};
  circular.self = circular;
  it.each<[string, unknown, string]>([
    ["a text", "sin espacio", "sin espacio"],
    ["an Error", new Error("red caída"), "red caída"],
    ["an object with a message", { message: 404 }, "404"],
    ["an object without one", { code: 7 }, '{"code":7}'],
    ["an object whose message is undefined", { message: undefined, code: 7 }, '{"code":7}'],
    ["nothing", undefined, "undefined"],
    ["a value JSON cannot write", circular, "[object Object]"],
  ])("%s", (_name, err, text) => {
    expect(dialogErrorText(err)).toBe(text);
  });
});
