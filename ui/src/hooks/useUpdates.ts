// Update state: the running version, the checks, the program's update events, the banner's download
// and the dialog.
import { useCallback, useEffect, useReducer, useRef, useState } from "react";
import { api, events } from "../api";
import { errorText } from "../lib/log";
import { bannerOpensDialog, NO_UPDATE, updateReducer } from "../lib/update";
import { subscribeAll } from "./subscribe";

// Stands in until the program answers with its own version.
const VERSION_BEFORE_ANSWER = "1.1.0";

export function useUpdates() {
  const [version, setVersion] = useState(VERSION_BEFORE_ANSWER);
  const [state, dispatch] = useReducer(updateReducer, NO_UPDATE);
  const [checking, setChecking] = useState(false);
  const [upToDate, setUpToDate] = useState(false);
  const upToDateTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  // Remade when the version changes: an offer records the version it replaces.
  useEffect(
    () =>
      subscribeAll([
        events.onUpdateAvailable((info) => dispatch({ type: "offered", info, currentVersion: version })),
        events.onUpdateProgress((progress) => dispatch({ type: "progress", progress })),
        events.onUpdateError((text) => dispatch({ type: "failed", error: String(text) })),
      ]),
    [version],
  );

  /** The check at start-up: an offer shows in the banner, nothing is said otherwise. */
  const silentCheck = useCallback(() => {
    api
      .checkAppUpdate()
      .then((result) => dispatch({ type: "checked", result, interactive: false }))
      .catch((e) => console.warn("Silent update check skipped:", e));
  }, []);

  const showUpToDate = useCallback(() => {
    setUpToDate(true);
    clearTimeout(upToDateTimer.current);
    upToDateTimer.current = setTimeout(() => setUpToDate(false), 3500);
  }, []);

  /** The header button: an offer opens the dialog; anything else, a failed check too, says up to date. */
  const check = useCallback(async () => {
    setChecking(true);
    try {
      const result = await api.checkAppUpdate();
      dispatch({ type: "checked", result, interactive: true });
      if (!result.update_available) showUpToDate();
    } catch (e) {
      console.error("Error consultando actualización:", e);
      showUpToDate();
    } finally {
      setChecking(false);
    }
  }, [showUpToDate]);

  const applyFromBanner = useCallback(() => {
    if (bannerOpensDialog(state)) {
      dispatch({ type: "dialogOpened" });
      return;
    }
    dispatch({ type: "applying" });
    api.applyUpdate().catch((e) => dispatch({ type: "failed", error: errorText(e) }));
  }, [state]);

  const dismiss = useCallback(() => {
    api.dismissUpdate().catch(() => undefined);
    dispatch({ type: "dismissed" });
  }, []);

  const closeDialog = useCallback(() => dispatch({ type: "dialogClosed" }), []);

  return {
    version,
    setVersion,
    ...state,
    updateAvailable: !!state.checkResult?.update_available,
    checking,
    upToDate,
    silentCheck,
    check,
    applyFromBanner,
    dismiss,
    closeDialog,
  };
}
