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
  /** Desktop notifications when an order or a printer needs someone (absent: on). */
  notifications?: boolean;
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
  /** The system's own text behind a plain line (often English), for a tooltip. */
  detail?: string;
}

export interface Stats {
  printed: number;
  errors: number;
  /** The counters count from the agent's last Start (ms since the epoch; 0: never started). */
  since_ms?: number;
}

/** What lies behind a failure to reach a printer or the backend, as far as the system says. */
export type Cause = "unknown" | "refused" | "timed_out" | "unreachable" | "name_not_found" | "certificate" | "unauthorized";

export type PrinterHealthState =
  | "ready"
  | "near_end"
  | "paper_end"
  | "cover_open"
  | "offline"
  | "paused"
  | "error"
  | "unreachable"
  | "set_aside";

/** The "printer" event: what the agent last learnt of one printer (by its target). */
export interface PrinterFact {
  target: string;
  /** The mapping's name the agent used; empty when it had none (a test ticket by address). */
  name: string;
  health: PrinterHealthState;
  detail: string;
  cause: Cause;
  /** Set aside: the printer its orders go to meanwhile. */
  backup: string | null;
  /** It reports a problem yet printed a test ticket: its status answers may be wrong. */
  prints_anyway?: boolean;
}

export type ServiceState = "stopped" | "signing_in" | "live" | "reconnecting" | "refused" | "unreachable";

/** The "service" event: the connection to the backend as the agent sees it. */
export interface ServiceFact {
  state: ServiceState;
  since_ms: number;
  cause: Cause;
  detail: string;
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
  status: "success" | "failed" | "waiting";
  /** Failed or waiting: why, in plain words. */
  error?: string;
  /** The program's own words behind `error`, for its tooltip. */
  detail?: string;
  /** The job's key, when the entry came from the program. */
  key?: string;
  /** A cash-drawer opening: nothing to show or print again. */
  drawer?: boolean;
  /** When its outcome came (ms since the epoch). */
  atMs?: number;
}

/** What `reprint_job` answers: on its way (its outcome reaches the log), or its ticket is no longer kept. */
export interface ReprintOutcome {
  status: "sent" | "gone";
}

/** One entry of `recent_jobs`, newest first. */
export interface JournalJob {
  id: string;
  order: string;
  status: "printed" | "failed" | "waiting";
  printer: string;
  at_ms: number;
  error: string | null;
  drawer?: boolean;
}

/** The "job" event: an order's outcome as it happens, shaped like a journal entry. */
export interface JobFact extends JournalJob {
  cause: Cause;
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
  /** Absent from programs older than the facts. */
  service?: ServiceFact;
  printers?: PrinterFact[];
  /** This process's orders with an outcome, oldest first. */
  jobs?: JobFact[];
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
