// Application root: puts the panel's state hooks together and lays out the sidebar, the header and
// the two tabs.
import { useCallback, useMemo, useState } from "react";
import { AnimatePresence } from "framer-motion";
import type { Tab } from "./types";
import { useActivityLog } from "./hooks/useActivityLog";
import { useAgent } from "./hooks/useAgent";
import { useAgentFacts } from "./hooks/useAgentFacts";
import { useConfig } from "./hooks/useConfig";
import { usePrinterEditor } from "./hooks/usePrinterEditor";
import { usePrinterSources } from "./hooks/usePrinterSources";
import { usePrinterStatus } from "./hooks/usePrinterStatus";
import { useStartupLoad } from "./hooks/useStartupLoad";
import { useUpdates } from "./hooks/useUpdates";
import { Header } from "./components/Header";
import { Sidebar } from "./components/Sidebar";
import { MonitorTab } from "./components/Monitor";
import { PrintersTab } from "./components/printers/PrintersTab";
import { UpdateBanner, UpdateDialog, UpToDateNotice } from "./components/Updates";
import { AttentionStrip } from "./components/AttentionStrip";
import { problems } from "./lib/attention";

export default function App() {
  const activity = useActivityLog();
  const sources = usePrinterSources(activity.addLog);
  const cfg = useConfig({ addLog: activity.addLog, onSaved: sources.refreshAreas });
  const facts = useAgentFacts();
  const agent = useAgent({
    addLog: activity.addLog,
    startRefusal: cfg.startRefusal,
    onConnected: sources.refreshAreas,
    service: facts.service,
  });
  const updates = useUpdates();
  useStartupLoad({
    setConfig: cfg.setConfig,
    setInstalledPrinters: sources.setInstalledPrinters,
    setVersion: updates.setVersion,
    setAreas: sources.setAreas,
    afterLoad: updates.silentCheck,
  });
  // Above the tabs, so leaving the Printers tab keeps its scan and an open form.
  const printerEditor = usePrinterEditor({ printers: cfg.config.printers, saveList: cfg.saveList, addLog: activity.addLog });
  const [tab, setTab] = useState<Tab>("monitor");
  const [logExpanded, setLogExpanded] = useState(false);
  // Both tabs show printer states (the sidebar on the dashboard, the cards on the Printers tab).
  const printerHealth = usePrinterStatus(cfg.config.printers, tab, facts.printers);
  const attention = useMemo(
    () =>
      problems({
        service: facts.service ?? { state: agent.running ? "signing_in" : "stopped", since_ms: 0, cause: "unknown", detail: "" },
        running: agent.running,
        printers: cfg.config.printers,
        facts: facts.printers,
        jobs: activity.recentJobs,
        sinceMs: agent.stats.since_ms,
      }),
    [facts, agent.running, agent.stats.since_ms, cfg.config.printers, activity.recentJobs],
  );
  // "Ignorar estado" from the strip: every mapping of that printer, saved at once like any list change.
  const ignoreStatus = useCallback(
    (target: string) =>
      cfg.saveList(cfg.config.printers.map((p) => (p.printer_name === target ? { ...p, ignore_status: true } : p))),
    [cfg],
  );
  // "Ver": the orders in question are in the Monitor's list.
  const showJobs = useCallback(() => {
    setTab("monitor");
    setTimeout(() => document.getElementById("recent-jobs")?.scrollIntoView({ behavior: "smooth", block: "start" }), 50);
  }, []);

  return (
    <div className="flex h-full w-full overflow-hidden bg-[#070709] text-foreground">
      <Sidebar
        config={cfg.config}
        editConfig={cfg.editConfig}
        unsavedPassword={cfg.unsavedPassword}
        setUnsavedPassword={cfg.setUnsavedPassword}
        running={agent.running}
        printerHealth={printerHealth}
        tab={tab}
        setTab={setTab}
        onStart={agent.start}
        onStop={agent.stop}
        onTestPrint={agent.testPrint}
        onNetworkApply={cfg.networkApply}
        startError={agent.startError}
        onSave={cfg.fullSave}
        saving={cfg.saving}
        savedNotice={cfg.savedNotice}
        saveError={cfg.saveError}
      />
      <main className="no-scrollbar h-full flex-1 overflow-y-auto">
        <div className="mx-auto w-full max-w-[56rem] p-4 lg:p-8">
          <Header
            tab={tab}
            setTab={setTab}
            printerCount={cfg.config.printers.length}
            status={agent.status}
            checking={updates.checking}
            updateAvailable={updates.updateAvailable}
            onCheck={updates.check}
          />
          <UpdateBanner
            notice={updates.notice}
            progress={updates.progress}
            error={updates.error}
            downloading={updates.downloading}
            onApply={updates.applyFromBanner}
            onDismiss={updates.dismiss}
          />
          <AttentionStrip problems={attention} onShowJobs={showJobs} onIgnoreStatus={ignoreStatus} />
          {tab === "monitor" ? (
            <MonitorTab
              running={agent.running}
              status={agent.status}
              service={facts.service}
              startError={agent.startError}
              stats={agent.stats}
              config={cfg.config}
              onStart={agent.start}
              onStop={agent.stop}
              recentJobs={activity.recentJobs}
              logs={activity.logs}
              logExpanded={logExpanded}
              setLogExpanded={setLogExpanded}
              clearLogs={activity.clearLogs}
              addLog={activity.addLog}
            />
          ) : (
            <PrintersTab
              editor={printerEditor}
              printers={cfg.config.printers}
              printerHealth={printerHealth}
              installedPrinters={sources.installedPrinters}
              areas={sources.areas}
              areasLoading={sources.areasLoading}
              refreshingPrinters={sources.refreshingPrinters}
              running={agent.running}
              onRefreshPrinters={sources.refreshPrinters}
              onLoadAreas={sources.syncAreas}
              saving={cfg.saving}
              savedNotice={cfg.savedNotice}
              onFullSave={cfg.fullSave}
              saveError={cfg.saveError}
              usbNotice={sources.usbNotice}
              spooler={sources.spooler}
            />
          )}
        </div>
      </main>
      <AnimatePresence>{updates.upToDate && <UpToDateNotice version={updates.version} />}</AnimatePresence>
      <AnimatePresence>
        {updates.dialogOpen && updates.checkResult && (
          <UpdateDialog result={updates.checkResult} onClose={updates.closeDialog} />
        )}
      </AnimatePresence>
    </div>
  );
}
