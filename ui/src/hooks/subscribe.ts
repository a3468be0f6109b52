// Effect clean-up for event subscriptions, which the bridge answers asynchronously.
import type { Unlisten } from "../bridge";

/** Returns the clean-up that drops every subscription once it has been made. */
export function subscribeAll(pending: Promise<Unlisten>[]): () => void {
  return () => {
    for (const p of pending) void p.then((unlisten) => unlisten());
  };
}
