// Update state: the running version, the checks, the program's update events, the banner's download
// and the dialog.
import { useCallback, useEffect, useReducer, useRef, useState } from "react";
import { api } from "../api";
import { errorText } from "../lib/log";
import { bannerOpensDialog, NO_UPDATE, updateReducer } from "../lib/update";
import { subscribeAgentFeed } from "./agentFeed";

// Stands in until the program answers with its own version.
const VERSION_BEFORE_ANSWER = "1.1.0";

export function useUpdates() {
  const [version, setVersion] = useState(VERSION_BEFORE_ANSWER);
  const [state, dispatch] = useReducer(updateReducer, NO_UPDATE);
  const [checking, setChecking] = useState(false);
  const [upToDate, setUpToDate] = useState(false);
  const upToDateTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  // An offer records the version it replaces. Read through a ref: the feed is subscribed once, so
  // a page that opens late gets its seed.
  const currentVersion = useRef(version);
  useEffect(() => {
    currentVersion.current = version;
  }, [version]);

  useEffect(
    () =>
      subscribeAgentFeed({
        seed: ({ snapshot }) => dispatch({ type: "seeded", snapshot, currentVersion: currentVersion.current }),
        event: (e) => {
          switch (e.name) {
            case "update_available":
              dispatch({ type: "offered", info: e.payload, currentVersion: currentVersion.current });
              break;
            case "update_progress":
              dispatch({ type: "progress", progress: e.payload });
              break;
            case "update-download-progress":
              dispatch({ type: "windowProgress", progress: e.payload });
              break;
            case "update_error":
              dispatch({ type: "failed", error: String(e.payload) });
              break;
          }
        },
      }),
    [],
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
