import { describe, expect, it } from "vitest";
import { bannerOpensDialog, dialogErrorText, NO_UPDATE, updateReducer, type UpdateAction, type UpdateState } from "./update";
import type { UpdateCheckResult, UpdateInfo } from "../types";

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
