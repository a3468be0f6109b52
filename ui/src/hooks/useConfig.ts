// The configuration as the panel edits it, the password typed but not yet saved, and the three saves.
import { useCallback, useRef, useState } from "react";
import { api } from "../api";
import type { ConfigView, PrinterMapping } from "../types";
import { errorText } from "../lib/log";
import { fullSaveArgs, listSaveArgs, networkApplyArgs, type NetworkEntries } from "../lib/save";
import { startRefusal as refusalFor } from "../lib/status";
import type { AddLog } from "./useActivityLog";

/** Shown until the program's configuration arrives. */
export const DEFAULT_CONFIG: ConfigView = {
  backend_url: __TEKURA_DEFAULT_BACKEND_URL__,
  intervalo: 30,
  email: "",
  printer_name: "",
  paper_width: "80mm",
  buzzer_enabled: true,
  agent_roles: [],
  printers: [],
  supabase_url: "",
  has_password: false,
  has_supabase_key: false,
};

export function useConfig(options: {
  addLog: AddLog;
  /** After a full save: the production areas belong to the account just saved. Keep it stable. */
  onSaved: () => void;
}) {
  const { addLog, onSaved } = options;
  const [config, setConfigState] = useState<ConfigView>(DEFAULT_CONFIG);
  // Saves and checks read the configuration as it stands right now, including edits made in the
  // same tick, so the latest value is kept beside the rendered one.
  const configRef = useRef<ConfigView>(DEFAULT_CONFIG);
  const [unsavedPassword, setUnsavedPassword] = useState("");
  const [saving, setSaving] = useState(false);
  const [savedNotice, setSavedNotice] = useState(false);
  // Why the last full save was refused, shown beside the buttons that save.
  const [saveError, setSaveError] = useState<string | null>(null);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const setConfig = useCallback((next: ConfigView) => {
    configRef.current = next;
    setConfigState(next);
  }, []);
  const editConfig = useCallback(
    (change: Partial<ConfigView>) => setConfig({ ...configRef.current, ...change }),
    [setConfig],
  );

  const startRefusal = useCallback(() => refusalFor(configRef.current, unsavedPassword), [unsavedPassword]);

  /** Every change of the printer list is saved at once, without the password. */
  const saveList = useCallback(
    (printers: PrinterMapping[]) => {
      const next = { ...configRef.current, printers };
      setConfig(next);
      api.saveConfig(listSaveArgs(next, printers)).catch((e) => console.error("Auto-guardado:", e));
    },
    [setConfig],
  );

  // The program's view after a save is the truth: it knows which secrets it now holds.
  const reloadAfterSave = useCallback(
    async (prefix: string) => {
      try {
        setConfig(await api.loadConfig());
      } catch (e) {
        addLog("Error", `${prefix}${errorText(e)}`);
      }
    },
    [addLog, setConfig],
  );

  const fullSave = useCallback(async () => {
    setSavedNotice(false);
    setSaveError(null);
    setSaving(true);
    try {
      const message = await api.saveConfig(fullSaveArgs(configRef.current, unsavedPassword));
      addLog("Success", String(message));
      await reloadAfterSave("Error al guardar: ");
      setUnsavedPassword("");
      setSavedNotice(true);
      clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => setSavedNotice(false), 2000);
      onSaved();
    } catch (e) {
      addLog("Error", `Error al guardar: ${errorText(e)}`);
      setSaveError(`Error al guardar: ${errorText(e)}`);
    } finally {
      setSaving(false);
    }
  }, [unsavedPassword, addLog, reloadAfterSave, onSaved]);

  /** The PIN-locked settings; rejects after logging so the card can tell it did not apply. */
  const networkApply = useCallback(
    async (entries: NetworkEntries) => {
      try {
        const message = await api.saveConfig(networkApplyArgs(configRef.current, entries));
        addLog("Success", String(message));
        await reloadAfterSave("Error avanzado: ");
      } catch (e) {
        addLog("Error", `Error avanzado: ${errorText(e)}`);
        throw e;
      }
    },
    [addLog, reloadAfterSave],
  );

  return {
    config,
    setConfig,
    editConfig,
    unsavedPassword,
    setUnsavedPassword,
    startRefusal,
    saving,
    savedNotice,
    saveError,
    saveList,
    fullSave,
    networkApply,
  };
}
