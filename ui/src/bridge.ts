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

type Handler = (payload: unknown) => void;

const handlers = new Map<string, Set<Handler>>();
let source: EventSource | null = null;

function dispatch(name: string, data: string) {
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
  for (const h of [...set]) h(payload);
}

// The stream stays open for the page's life: closing it between an unsubscribe and the next
// subscribe (as happens when the panel re-subscribes) would lose the events sent in between.
function ensureSource() {
  if (source) return;
  source = new EventSource(`/ipc/events?token=${encodeURIComponent(token)}`);
  for (const name of EVENT_NAMES) {
    source.addEventListener(name, (ev) => dispatch(name, (ev as MessageEvent<string>).data));
  }
}

export function listen<T = unknown>(event: EventName, handler: (payload: T) => void): Unlisten {
  ensureSource();
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  // Wrap so the same function subscribed twice is two subscriptions, each dropped on its own.
  const wrapped: Handler = (p) => handler(p as T);
  set.add(wrapped);
  return () => {
    handlers.get(event)?.delete(wrapped);
  };
}
