// Test helper: a running agent's snapshot with nothing under way, numbered `sequence`.
import type { AgentSnapshot } from "../types";

export function quietSnapshot(sequence: number, changes: Partial<AgentSnapshot> = {}): AgentSnapshot {
  return {
    sequence,
    status: "Sse",
    running: true,
    stats: { printed: 0, errors: 0 },
    pending_update: null,
    update_under_way: false,
    update_progress: null,
    download_progress: null,
    update_error: null,
    log: [],
    ...changes,
  };
}
