// The agent's state for every hook from one place: the stream is subscribed first and its events
// held, then the snapshot seeds the hooks, then only events numbered after it apply. Each time the
// stream opens again after a break, a fresh snapshot fills in what it missed.
import { api } from "../api";
import { EVENT_NAMES, listen, onStreamOpen, type Unlisten } from "../bridge";
import { feedEvent, feedReopened, feedSnapshot, startFeed, type FeedStep } from "../lib/feed";
import type {
  AgentStatus,
  DownloadProgress,
  JobFact,
  LogLine,
  PrinterFact,
  ServiceFact,
  Stats,
  UpdateInfo,
  UpdateProgress,
} from "../types";

export type AgentEvent =
  | { name: "log"; payload: LogLine }
  | { name: "status"; payload: AgentStatus }
  | { name: "stats"; payload: Stats }
  | { name: "update_available"; payload: UpdateInfo }
  | { name: "update_progress"; payload: UpdateProgress }
  | { name: "update_error"; payload: string }
  | { name: "update-download-progress"; payload: DownloadProgress }
  | { name: "printer"; payload: PrinterFact }
  | { name: "job"; payload: JobFact }
  | { name: "service"; payload: ServiceFact };

export type AgentSeed = NonNullable<FeedStep<AgentEvent>["seed"]>;

export interface AgentFeedListener {
  /** The snapshot, before any event numbered after it; `newLines` are the log lines not yet shown. */
  seed?: (seed: AgentSeed) => void;
  event?: (event: AgentEvent) => void;
}

const listeners = new Set<AgentFeedListener>();
let state = startFeed<AgentEvent>();
let started = false;

function take(step: FeedStep<AgentEvent>) {
  state = step.state;
  const now = [...listeners];
  if (step.seed) for (const l of now) l.seed?.(step.seed);
  for (const event of step.apply) for (const l of now) l.event?.(event);
}

function start() {
  started = true;
  for (const name of EVENT_NAMES) {
    listen(name, (payload, seq) => take(feedEvent(state, { seq, event: { name, payload } as AgentEvent })));
  }
  onStreamOpen(() => {
    state = feedReopened(state);
    api.agentSnapshot().then(
      (snapshot) => take(feedSnapshot(state, snapshot)),
      (e) => {
        // Without it the page still follows the events, as a page opened before them would.
        console.warn("agent_snapshot:", e);
        take(feedSnapshot(state, null));
      },
    );
  });
}

/**
 * Subscribes a hook to the agent's state. Subscribe when the page mounts: the seed goes to the
 * hooks subscribed when the snapshot answers.
 */
export function subscribeAgentFeed(listener: AgentFeedListener): Unlisten {
  if (!started) start();
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
