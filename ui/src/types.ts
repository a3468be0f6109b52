// Records exchanged with the program (configuration view, printers, areas, updates, events) and the
// panel's own tab names, so screens share types without importing the application root.

export type Tab = "monitor" | "printers";

export type PaperWidth = string;

export interface PrinterMapping {
  id: string;
  name: string;
  role: string;
  printer_name: string;
  paper_width: PaperWidth;
  buzzer_enabled: boolean;
  is_enabled: boolean;
  /** Its status answers are wrong (a clone that always reports paper end): printed to regardless. */
  ignore_status?: boolean;
}

export interface ConfigView {
  backend_url: string;
  intervalo: number;
  email: string;
  printer_name: string;
  paper_width: string;
  buzzer_enabled: boolean;
  agent_roles: string[];
  printers: PrinterMapping[];
  supabase_url: string;
  has_password: boolean;
  has_supabase_key: boolean;
}

export interface SaveConfigArgs {
  backend_url: string;
  intervalo: number;
  email: string;
  printer_name: string;
  paper_width: string;
  buzzer_enabled: boolean;
  agent_roles: string[];
  printers: PrinterMapping[];
  supabase_url: string;
  password?: string;
}

export interface AreaProduccionItem {
  id: string;
  nombre: string;
  sufijo_comanda?: string | null;
}

export interface DiscoveredPrinter {
  ip: string;
  port: number;
}

export interface UpdateCheckResult {
  update_available: boolean;
  current_version: string;
  latest_version: string;
  notes: string;
  download_url: string;
}

export interface UpdateInfo {
  latest: string;
  url: string;
  sha256: string;
  notes: string;
  mandatory: boolean;
}

export type LogLevel = "Info" | "Success" | "Warning" | "Error" | "Realtime" | "Sse";
export type AgentStatus = "Disconnected" | "Connecting" | "Realtime" | "Sse" | "Polling" | "Reconnecting" | "Error";

export interface LogLine {
  ts: string;
  level: LogLevel;
  message: string;
}

export interface Stats {
  printed: number;
  errors: number;
}

export interface UpdateProgress {
  downloaded: number;
  total: number;
}

export interface DownloadProgress {
  percent: number | null;
  downloaded_bytes: number;
  total_bytes: number;
  status: string;
}

export interface RecentJob {
  id: string;
  orderNumber: string;
  targetName: string;
  targetPrinter: string;
  timestamp: string;
  status: "success" | "failed";
  error?: string;
  /** The job's key, when the entry came from the program's journal. */
  key?: string;
}

/** What `reprint_job` answers: on its way (its outcome reaches the log), or its ticket is no longer kept. */
export interface ReprintOutcome {
  status: "sent" | "gone";
}

/** One entry of `recent_jobs`, newest first. */
export interface JournalJob {
  id: string;
  order: string;
  status: "printed" | "failed";
  printer: string;
  at_ms: number;
  error: string | null;
}

declare global {
  const __TEKURA_DEFAULT_BACKEND_URL__: string;
}

/** A log line of the snapshot, with the number of the event that carried it. */
export interface NumberedLogLine extends LogLine {
  sequence: number;
}

/** `agent_snapshot`: what the events so far add up to, numbered like the last of them. */
export interface AgentSnapshot {
  sequence: number;
  status: AgentStatus;
  running: boolean;
  stats: Stats;
  pending_update: UpdateInfo | null;
  update_under_way: boolean;
  /** The agent's own apply: its last progress while it goes on. */
  update_progress: UpdateProgress | null;
  /** The window's download: its last progress while it goes on. */
  download_progress: DownloadProgress | null;
  update_error: string | null;
  /** The newest lines of this run, oldest first. */
  log: NumberedLogLine[];
}
