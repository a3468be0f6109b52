// The panel's log lines: appending under the 500-line limit and the line shown for each level.
import type { LogLevel, LogLine } from "../types";

export const LOG_LIMIT = 500;

export function appendLog(lines: LogLine[], line: LogLine): LogLine[] {
  const next = [...lines, line];
  return next.length > LOG_LIMIT ? next.slice(next.length - LOG_LIMIT) : next;
}

export function panelLine(level: LogLevel, message: string, now: Date = new Date()): LogLine {
  return { ts: now.toISOString(), level, message };
}

/** 24-hour local time of a line, as the console shows it. */
export function logTime(ts: string): string {
  const d = new Date(ts);
  if (Number.isNaN(d.getTime())) return ts;
  return d.toLocaleTimeString("es-CO", { hour: "2-digit", minute: "2-digit", second: "2-digit", hour12: false });
}

export const LEVEL_STYLE: Record<LogLevel, { text: string; dot: string }> = {
  Info: { text: "text-zinc-400", dot: "bg-zinc-500" },
  Success: { text: "text-emerald-400 font-medium", dot: "bg-emerald-400 shadow-[0_0_6px_rgba(52,211,153,0.7)]" },
  Warning: { text: "text-amber-400 font-medium", dot: "bg-amber-400 shadow-[0_0_6px_rgba(251,191,36,0.7)]" },
  Error: { text: "text-red-400 font-medium", dot: "bg-red-400 shadow-[0_0_6px_rgba(248,113,113,0.7)]" },
  Realtime: { text: "text-emerald-400 font-medium", dot: "bg-emerald-400 shadow-[0_0_6px_rgba(52,211,153,0.7)]" },
  Sse: { text: "text-sky-400 font-medium", dot: "bg-sky-400 shadow-[0_0_6px_rgba(56,189,248,0.7)]" },
};

/** Plain string conversion of a rejection, as the screens show it. */
export function errorText(err: unknown): string {
  return String(err);
}
