// The panel's typed command table and event table; screens reach the program only through these.
import { invoke, listen, type Unlisten } from "./bridge";
import type {
  AgentSnapshot,
  AgentStatus,
  AreaProduccionItem,
  ConfigView,
  DiscoveredPrinter,
  DownloadProgress,
  JournalJob,
  LogLine,
  ReprintOutcome,
  SaveConfigArgs,
  Stats,
  UpdateCheckResult,
  UpdateInfo,
  UpdateProgress,
} from "./types";

export const api = {
  loadConfig: () => invoke<ConfigView>("load_config"),
  saveConfig: (args: SaveConfigArgs) => invoke<string>("save_config", { args }),
  listPrinters: () => invoke<string[]>("list_printers"),
  // "Windows" or "CUPS": how this system's print queues are named in the panel's texts.
  spoolerName: () => invoke<string>("spooler_name"),
  // The desktop notifications switch, saved at once in the settings file.
  setNotifications: (enabled: boolean) => invoke<boolean>("set_notifications", { enabled }),
  getPrinterStatus: (printerName: string) => invoke<string | null>("get_printer_status", { printerName }),
  getProductionAreas: () => invoke<AreaProduccionItem[]>("get_production_areas"),
  startAgent: () => invoke<null>("start_agent"),
  stopAgent: () => invoke<null>("stop_agent"),
  testPrint: () => invoke<null>("test_print"),
  testSpecificPrinter: (printerName: string, buzzer: boolean) =>
    invoke<null>("test_specific_printer", { printerName, buzzer }),
  scanNetworkPrinters: () => invoke<DiscoveredPrinter[]>("scan_network_printers"),
  applyUpdate: () => invoke<null>("apply_update"),
  dismissUpdate: () => invoke<null>("dismiss_update"),
  appVersion: () => invoke<string>("app_version"),
  checkAppUpdate: () => invoke<UpdateCheckResult>("check_app_update"),
  downloadAndApplyUpdate: (downloadUrl: string) => invoke<unknown>("download_and_apply_update", { downloadUrl }),
  // The PIN stays in the program: the page only learns whether the typed text is right.
  verifyAdminPin: (pin: string) => invoke<boolean>("verify_admin_pin", { pin }),
  // The newest jobs with an outcome, from the program's print journal: they outlive a restart.
  recentJobs: () => invoke<JournalJob[]>("recent_jobs"),
  // What the events so far add up to, numbered like the last of them: a page that opens late
  // seeds itself from it (see hooks/agentFeed.ts).
  agentSnapshot: () => invoke<AgentSnapshot>("agent_snapshot"),
  // A printed job's own ticket again, on its printer (or that printer's backup).
  reprintJob: (key: string) => invoke<ReprintOutcome>("reprint_job", { key }),
  // A failed or waiting order tried again: through its role's printers, or on `printer` alone (a
  // configured printer's name) when not empty.
  retryJob: (key: string, printer: string) => invoke<ReprintOutcome>("retry_job", { key, printer }),
  // A kept ticket as plain text, commands shown as short tags.
  ticketPreview: (key: string) => invoke<string>("ticket_preview", { key }),
};

function on<T>(name: Parameters<typeof listen>[0]) {
  return (handler: (payload: T, seq: number | null) => void): Promise<Unlisten> => Promise.resolve(listen<T>(name, handler));
}

export const events = {
  onLog: on<LogLine>("log"),
  onStatus: on<AgentStatus>("status"),
  onStats: on<Stats>("stats"),
  onUpdateAvailable: on<UpdateInfo>("update_available"),
  onUpdateProgress: on<UpdateProgress>("update_progress"),
  onUpdateError: on<string>("update_error"),
  onDownloadProgress: on<DownloadProgress>("update-download-progress"),
};
