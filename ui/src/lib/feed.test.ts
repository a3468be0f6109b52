import { describe, expect, it } from "vitest";
import { feedEvent, feedReopened, feedSnapshot, startFeed, type FeedState, type FeedStep } from "./feed";
import type { AgentSnapshot } from "../types";
import { eventNumber } from "../bridge";
import { quietSnapshot } from "./snapshotFixture";

function snapshot(sequence: number, lines: number[]): AgentSnapshot {
  return quietSnapshot(sequence, { log: lines.map((n) => ({ sequence: n, ts: "", level: "Info", message: `l${n}` })) });
}

// Inputs: a number is an event with that number ("e" + n), null an event without one, "s:N:a,b" a
// snapshot numbered N holding lines a and b, "fail" a snapshot that failed, "reopen" a new stream.
type Input = number | null | string;

function run(inputs: Input[]): string[] {
  let state: FeedState<string> = startFeed();
  const shown: string[] = [];
  const take = (step: FeedStep<string>) => {
    state = step.state;
    if (step.seed) shown.push(`seed${step.seed.snapshot.sequence}[${step.seed.newLines.map((l) => l.message).join(",")}]`);
    shown.push(...step.apply);
  };
  for (const input of inputs) {
    if (typeof input === "number" || input === null) take(feedEvent(state, { seq: input, event: input === null ? "e?" : `e${input}` }));
    else if (input === "fail") take(feedSnapshot(state, null));
    else if (input === "reopen") state = feedReopened(state);
    else {
      const [, n, lines] = input.split(":");
      take(feedSnapshot(state, snapshot(Number(n), lines ? lines.split(",").map(Number) : [])));
    }
  }
  return shown;
}

describe("joining the snapshot and the events", () => {
  it.each<[string, Input[], string[]]>([
    ["events held until the snapshot, then only the newer ones", [4, 5, 6, "s:5:4,5", 7], ["seed5[l4,l5]", "e6", "e7"]],
    ["a snapshot taken before any event arrived", ["s:3:1,3", 4, 5], ["seed3[l1,l3]", "e4", "e5"]],
    ["nothing happened yet", ["s:0:", 1], ["seed0[]", "e1"]],
    ["an event repeated after the snapshot is shown once", ["s:5:5", 5, 6, 6], ["seed5[l5]", "e6"]],
    ["a failed snapshot shows every held event", [1, 2, "fail", 3], ["e1", "e2", "e3"]],
    ["events without a number always show", [null, "s:2:", null, 1], ["seed2[]", "e?", "e?"]],
    ["after a break the new snapshot adds only what was missed", ["s:2:1,2", 3, "reopen", 7, "s:6:2,3,5,6", 7, 8],
      ["seed2[l1,l2]", "e3", "seed6[l5,l6]", "e7", "e8"]],
    ["a late answer older than what is shown changes nothing", ["s:4:4", 5, 6, "reopen", "s:3:3", 7], ["seed4[l4]", "e5", "e6", "e7"]],
  ])("%s", (_what, inputs, expected) => expect(run(inputs)).toEqual(expected));
});

describe("event numbers", () => {
  it.each<[string, number | null]>([
    ["17", 17],
    ["", null],
    ["abc", null],
    ["1e3", null],
    ["-4", null],
    ["99999999999999999999", null],
  ])("SSE id %j reads as %j", (id, expected) => expect(eventNumber(id)).toBe(expected));
});
