// Joining the agent's snapshot and its numbered events: a page subscribes first and holds the
// events, then takes the snapshot, then applies only the events numbered after what it already
// shows. Nothing is lost in between and nothing is shown twice.
import type { AgentSnapshot, LogLine } from "../types";

/** One received event: its number (null when the sender gave none) and what it carries. */
export interface Numbered<E> {
  seq: number | null;
  event: E;
}

export interface FeedState<E> {
  /** "waiting": events are held until the snapshot answers; "live": they apply as they come. */
  phase: "waiting" | "live";
  /** The highest event number the page shows. */
  lastSeq: number;
  held: Numbered<E>[];
}

/** What the page does after one step: seed its state from a snapshot (first), then apply events. */
export interface FeedStep<E> {
  state: FeedState<E>;
  seed: { snapshot: AgentSnapshot; newLines: LogLine[] } | null;
  apply: E[];
}

export function startFeed<E>(): FeedState<E> {
  return { phase: "waiting", lastSeq: 0, held: [] };
}

function isNew(seq: number | null, lastSeq: number): boolean {
  // An event without a number cannot be placed: showing it beats losing it.
  return seq === null || seq > lastSeq;
}

function advance(lastSeq: number, seq: number | null): number {
  return seq === null ? lastSeq : Math.max(lastSeq, seq);
}

export function feedEvent<E>(state: FeedState<E>, item: Numbered<E>): FeedStep<E> {
  if (state.phase === "waiting") return { state: { ...state, held: [...state.held, item] }, seed: null, apply: [] };
  if (!isNew(item.seq, state.lastSeq)) return { state, seed: null, apply: [] };
  return { state: { ...state, lastSeq: advance(state.lastSeq, item.seq) }, seed: null, apply: [item.event] };
}

/**
 * The snapshot's answer, or null when it failed (then the held events apply as they are). The
 * snapshot's log lines already shown (numbered at or below what the page shows) are left out, and
 * so are the held events it already includes.
 */
export function feedSnapshot<E>(state: FeedState<E>, snapshot: AgentSnapshot | null): FeedStep<E> {
  let lastSeq = state.lastSeq;
  let seed: FeedStep<E>["seed"] = null;
  // A snapshot older than what the page shows (an earlier request answering late) has nothing to add.
  if (snapshot && snapshot.sequence >= lastSeq) {
    const newLines = snapshot.log
      .filter((line) => line.sequence > lastSeq)
      .map(({ ts, level, message, detail }) => (detail ? { ts, level, message, detail } : { ts, level, message }));
    seed = { snapshot, newLines };
    lastSeq = Math.max(lastSeq, snapshot.sequence);
  }
  const apply: E[] = [];
  for (const item of state.held) {
    if (!isNew(item.seq, lastSeq)) continue;
    apply.push(item.event);
    lastSeq = advance(lastSeq, item.seq);
  }
  return { state: { phase: "live", lastSeq, held: [] }, seed, apply };
}

/** The event stream opened again after a break: hold events until a fresh snapshot fills the gap. */
export function feedReopened<E>(state: FeedState<E>): FeedState<E> {
  return { ...state, phase: "waiting" };
}
