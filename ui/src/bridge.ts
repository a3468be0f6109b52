// Transport between the panel and the program: commands over POST, events over one shared SSE stream.

/** Shown when a failed command answers with something other than a JSON text. */
export const GENERIC_ERROR = "Error inesperado al comunicarse con el agente de impresión";
/** Shown when the program's panel server cannot be reached at all. */
export const UNREACHABLE_ERROR = "No se pudo contactar con el agente de impresión";

export const EVENT_NAMES = [
  "log",
  "status",
  "stats",
  "update_available",
  "update_progress",
  "update_error",
  "update-download-progress",
  "printer",
  "job",
  "service",
] as const;
export type EventName = (typeof EVENT_NAMES)[number];

export type Unlisten = () => void;

// Read once: the address keeps the token, so a reload of the page finds it again.
const token: string =
  typeof location === "undefined" ? "" : (new URLSearchParams(location.search).get("token") ?? "");

/** The token this page was opened with; empty when its address had none. */
export function panelToken(): string {
  return token;
}

// Told once the program refuses this page's token: nothing the page asks can work after that.
const deniedListeners = new Set<() => void>();
let denied = false;

/** Calls `listener` when the program refuses the page's token (at once if it already has). */
export function onTokenRefused(listener: () => void): Unlisten {
  if (denied) listener();
  deniedListeners.add(listener);
  return () => {
    deniedListeners.delete(listener);
  };
}

function tokenRefused() {
  if (denied) return;
  denied = true;
  for (const listener of [...deniedListeners]) listener();
}

/** Turns a failed command's body into the rejection value: its JSON text, else a generic message. */
export function errorFromBody(body: string): string {
  try {
    const value: unknown = JSON.parse(body);
    if (typeof value === "string") return value;
  } catch {
    // not JSON: fall through to the generic message
  }
  return GENERIC_ERROR;
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  let response: Response;
  try {
    response = await fetch(`/ipc/invoke/${encodeURIComponent(cmd)}`, {
      method: "POST",
      headers: { "X-Tekura-Token": token, "Content-Type": "application/json" },
      body: JSON.stringify(args),
    });
  } catch {
    throw UNREACHABLE_ERROR;
  }
  const body = await response.text().catch(() => "");
  // 401 is only ever the token (the gate answers it before any command runs).
  if (response.status === 401) tokenRefused();
  if (response.status !== 200) throw errorFromBody(body);
  try {
    return JSON.parse(body) as T;
  } catch {
    throw GENERIC_ERROR;
  }
}

/** Called with an event's payload and its number (null when the sender gave none). */
type Handler = (payload: unknown, seq: number | null) => void;

const handlers = new Map<string, Set<Handler>>();
const openListeners = new Set<() => void>();
let source: EventSource | null = null;

/** The number the program gave an event (its SSE id); null when it has none. */
export function eventNumber(lastEventId: string): number | null {
  if (!/^\d+$/.test(lastEventId)) return null;
  const n = Number(lastEventId);
  return Number.isSafeInteger(n) ? n : null;
}

function dispatch(name: string, data: string, seq: number | null) {
  const set = handlers.get(name);
  if (!set || set.size === 0) return;
  let payload: unknown;
  try {
    payload = JSON.parse(data);
  } catch {
    console.warn(`Evento "${name}" con datos ilegibles`, data);
    return;
  }
  // Copy first: a handler may unsubscribe itself or others while we iterate.
  for (const h of [...set]) h(payload, seq);
}

// The stream stays open for the page's life: closing it between an unsubscribe and the next
// subscribe (as happens when the panel re-subscribes) would lose the events sent in between.
function ensureSource() {
  if (source) return;
  source = new EventSource(`/ipc/events?token=${encodeURIComponent(token)}`);
  for (const name of EVENT_NAMES) {
    source.addEventListener(name, (ev) => {
      const message = ev as MessageEvent<string>;
      dispatch(name, message.data, eventNumber(message.lastEventId));
    });
  }
  // Every open, the first and each one after a break: what was sent meanwhile never reached us.
  source.addEventListener("open", () => {
    for (const listener of [...openListeners]) listener();
  });
}

/**
 * Calls `listener` each time the event stream opens (at once, soon, if it is open already). Events
 * sent after that reach this page.
 */
export function onStreamOpen(listener: () => void): Unlisten {
  ensureSource();
  openListeners.add(listener);
  if (source?.readyState === EventSource.OPEN) queueMicrotask(() => openListeners.has(listener) && listener());
  return () => {
    openListeners.delete(listener);
  };
}

export function listen<T = unknown>(event: EventName, handler: (payload: T, seq: number | null) => void): Unlisten {
  ensureSource();
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  // Wrap so the same function subscribed twice is two subscriptions, each dropped on its own.
  const wrapped: Handler = (p, seq) => handler(p as T, seq);
  set.add(wrapped);
  return () => {
    handlers.get(event)?.delete(wrapped);
  };
}
