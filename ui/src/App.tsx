// Application root: owns the panel state, runs the start-up loads and subscribes to the program's events.
import { useCallback, useEffect, useRef, useState } from "react";
import { AnimatePresence } from "framer-motion";
import { api, events } from "./api";
import type { Unlisten } from "./bridge";
import type {
  AgentStatus,
  AreaProduccionItem,
  ConfigView,
  LogLevel,
  LogLine,
  PrinterMapping,
  RecentJob,
  Stats,
  UpdateCheckResult,
  UpdateInfo,
  UpdateProgress,
} from "./types";
import { appendLog, errorText, panelLine } from "./lib/log";
import { addRecentJob } from "./lib/jobs";
import { startRefusal } from "./lib/status";
import { fullSaveArgs, listSaveArgs, networkApplyArgs, type NetworkEntries } from "./lib/save";
import { checkFromNotice, noticeFromCheck } from "./lib/update";
import { Header } from "./components/Header";
import { Sidebar } from "./components/Sidebar";
import { MonitorTab } from "./components/Monitor";
import { PrintersTab, usePrinterEditor } from "./components/Printers";
import { UpdateBanner, UpdateDialog, UpToDateNotice } from "./components/Updates";

export type Tab = "monitor" | "printers";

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

export default function App() {
  const [config, setConfigState] = useState<ConfigView>(DEFAULT_CONFIG);
  // Saves and checks read the configuration as it stands right now, including edits made in the
  // same tick, so the latest value is kept beside the rendered one.
  const configRef = useRef<ConfigView>(DEFAULT_CONFIG);
  const [unsavedPassword, setUnsavedPassword] = useState("");
  const [installedPrinters, setInstalledPrinters] = useState<string[]>([]);
  const [areas, setAreas] = useState<AreaProduccionItem[]>([]);
  const [areasLoading, setAreasLoading] = useState(false);
  const [refreshingPrinters, setRefreshingPrinters] = useState(false);
  const [status, setStatus] = useState<AgentStatus>("Disconnected");
  const [stats, setStats] = useState<Stats>({ printed: 0, errors: 0 });
  const [logs, setLogs] = useState<LogLine[]>([]);
  const [running, setRunning] = useState(false);
  const [version, setVersion] = useState("1.1.0");
  const [tab, setTab] = useState<Tab>("monitor");
  const [recentJobs, setRecentJobs] = useState<RecentJob[]>([]);
  const [logExpanded, setLogExpanded] = useState(false);
  const [saving, setSaving] = useState(false);
  const [savedNotice, setSavedNotice] = useState(false);
  const [passwordVisible, setPasswordVisible] = useState(false);
  const printerEditor = usePrinterEditor();

  const [updateNotice, setUpdateNotice] = useState<UpdateInfo | null>(null);
  const [updateProgress, setUpdateProgress] = useState<UpdateProgress | null>(null);
  const [updateError, setUpdateError] = useState<string | null>(null);
  const [downloading, setDownloading] = useState(false);
  const [checkResult, setCheckResult] = useState<UpdateCheckResult | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [checking, setChecking] = useState(false);
  const [upToDate, setUpToDate] = useState(false);
  const upToDateTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const setConfig = useCallback((next: ConfigView) => {
    configRef.current = next;
    setConfigState(next);
  }, []);
  const editConfig = useCallback(
    (change: Partial<ConfigView>) => setConfig({ ...configRef.current, ...change }),
    [setConfig],
  );

  const addLog = useCallback((level: LogLevel, message: string) => {
    setLogs((l) => appendLog(l, panelLine(level, message)));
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

  const silentCheck = useCallback(() => {
    api
      .checkAppUpdate()
      .then((r) => {
        setCheckResult(r);
        if (r.update_available) setUpdateNotice(noticeFromCheck(r));
      })
      .catch((e) => console.warn("Silent update check skipped:", e));
  }, []);

  // Start-up loads, once.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    Promise.all([
      api.loadConfig(),
      api.listPrinters(),
      api.appVersion(),
      api.getProductionAreas().catch(() => [] as AreaProduccionItem[]),
    ])
      .then(([cfg, printers, ver, areaList]) => {
        setConfig(cfg);
        setInstalledPrinters(printers);
        setVersion(ver);
        if (areaList.length > 0) setAreas(areaList);
        silentCheck();
      })
      .catch((e) => console.error("Error en la carga inicial del panel:", e));
  }, [setConfig, silentCheck]);

  // Event subscriptions, remade when the version changes: the update handler records it.
  useEffect(() => {
    const pending: Promise<Unlisten>[] = [
      events.onLog((line) => {
        setLogs((l) => appendLog(l, line));
        setRecentJobs((j) => addRecentJob(j, line.message));
      }),
      events.onStatus((s) => {
        setStatus(s);
        if (s === "Disconnected") setRunning(false);
        else {
          setRunning(true);
          loadAreas(false);
        }
      }),
      events.onStats((s) => setStats(s)),
      events.onUpdateAvailable((info) => {
        setUpdateNotice(info);
        setUpdateError(null);
        setCheckResult(checkFromNotice(info, version));
      }),
      events.onUpdateProgress((p) => {
        setUpdateProgress(p);
        setDownloading(true);
      }),
      events.onUpdateError((text) => {
        setUpdateError(String(text));
        setDownloading(false);
      }),
    ];
    return () => {
      for (const p of pending) void p.then((unlisten) => unlisten());
    };
  }, [version, loadAreas]);

  const start = useCallback(() => {
    const refusal = startRefusal(configRef.current, unsavedPassword);
    if (refusal) {
      addLog("Error", refusal);
      return;
    }
    api.startAgent().catch((e) => console.error("start_agent:", e));
  }, [unsavedPassword, addLog]);
  const stop = useCallback(() => {
    api.stopAgent().catch((e) => console.error("stop_agent:", e));
  }, []);
  const testPrint = useCallback(() => {
    api.testPrint().catch((e) => console.error("test_print:", e));
  }, []);

  const saveList = useCallback(
    (printers: PrinterMapping[]) => {
      const next = { ...configRef.current, printers };
      setConfig(next);
      api.saveConfig(listSaveArgs(next, printers)).catch((e) => console.error("Auto-guardado:", e));
    },
    [setConfig],
  );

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
    setSaving(true);
    try {
      const message = await api.saveConfig(fullSaveArgs(configRef.current, unsavedPassword));
      addLog("Success", String(message));
      await reloadAfterSave("Error al guardar: ");
      setUnsavedPassword("");
      setSavedNotice(true);
      clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => setSavedNotice(false), 2000);
      loadAreas(false);
    } catch (e) {
      addLog("Error", `Error al guardar: ${errorText(e)}`);
    } finally {
      setSaving(false);
    }
  }, [unsavedPassword, addLog, reloadAfterSave, loadAreas]);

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

  const refreshPrinters = useCallback(() => {
    setRefreshingPrinters(true);
    api
      .listPrinters()
      .then((list) => setInstalledPrinters(list))
      .catch((e) => console.warn("list_printers:", e))
      .finally(() => setRefreshingPrinters(false));
  }, []);

  const showUpToDate = useCallback(() => {
    setUpToDate(true);
    clearTimeout(upToDateTimer.current);
    upToDateTimer.current = setTimeout(() => setUpToDate(false), 3500);
  }, []);

  const check = useCallback(async () => {
    setChecking(true);
    try {
      const r = await api.checkAppUpdate();
      setCheckResult(r);
      if (r.update_available) {
        setUpdateNotice(noticeFromCheck(r));
        setDialogOpen(true);
      } else showUpToDate();
    } catch (e) {
      console.error("Error consultando actualización:", e);
      showUpToDate();
    } finally {
      setChecking(false);
    }
  }, [showUpToDate]);

  const applyFromBanner = useCallback(() => {
    if (checkResult && checkResult.download_url) {
      setDialogOpen(true);
      return;
    }
    setDownloading(true);
    setUpdateProgress({ downloaded: 0, total: 0 });
    api.applyUpdate().catch((e) => {
      setUpdateError(errorText(e));
      setDownloading(false);
    });
  }, [checkResult]);

  const dismissUpdate = useCallback(() => {
    api.dismissUpdate().catch(() => undefined);
    setUpdateNotice(null);
    setUpdateError(null);
    setDownloading(false);
    setUpdateProgress(null);
  }, []);

  return (
    <div className="flex h-full w-full overflow-hidden bg-[#070709] text-foreground">
      <Sidebar
        config={config}
        editConfig={editConfig}
        unsavedPassword={unsavedPassword}
        setUnsavedPassword={setUnsavedPassword}
        passwordVisible={passwordVisible}
        setPasswordVisible={setPasswordVisible}
        running={running}
        tab={tab}
        setTab={setTab}
        onStart={start}
        onStop={stop}
        onTestPrint={testPrint}
        onNetworkApply={networkApply}
      />
      <main className="no-scrollbar h-full flex-1 overflow-y-auto">
        <div className="mx-auto w-full max-w-[56rem] p-8">
          <Header
            tab={tab}
            setTab={setTab}
            printerCount={config.printers.length}
            status={status}
            checking={checking}
            updateAvailable={!!checkResult?.update_available}
            onCheck={check}
          />
          <UpdateBanner
            notice={updateNotice}
            progress={updateProgress}
            error={updateError}
            downloading={downloading}
            onApply={applyFromBanner}
            onDismiss={dismissUpdate}
          />
          {tab === "monitor" ? (
            <MonitorTab
              running={running}
              stats={stats}
              config={config}
              onStart={start}
              onStop={stop}
              recentJobs={recentJobs}
              logs={logs}
              logExpanded={logExpanded}
              setLogExpanded={setLogExpanded}
              clearLogs={() => setLogs([])}
              addLog={addLog}
            />
          ) : (
            <PrintersTab
              editor={printerEditor}
              printers={config.printers}
              installedPrinters={installedPrinters}
              areas={areas}
              areasLoading={areasLoading}
              refreshingPrinters={refreshingPrinters}
              running={running}
              saveList={saveList}
              addLog={addLog}
              onRefreshPrinters={refreshPrinters}
              onLoadAreas={() => loadAreas(true)}
              saving={saving}
              savedNotice={savedNotice}
              onFullSave={fullSave}
            />
          )}
        </div>
      </main>
      <AnimatePresence>{upToDate && <UpToDateNotice version={version} />}</AnimatePresence>
      <AnimatePresence>
        {dialogOpen && checkResult && <UpdateDialog result={checkResult} onClose={() => setDialogOpen(false)} />}
      </AnimatePresence>
    </div>
  );
}
