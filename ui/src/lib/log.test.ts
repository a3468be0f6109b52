import { describe, expect, it } from "vitest";
import { appendLog, LOG_LIMIT, panelLine } from "./log";
import { dialogErrorText } from "./update";
import { errorFromBody, GENERIC_ERROR } from "../bridge";
import type { LogLine } from "../types";

describe("appendLog", () => {
  it("drops the oldest line past 500", () => {
    let lines: LogLine[] = [];
    for (let i = 1; i <= 501; i++) lines = appendLog(lines, { ts: "", level: "Info", message: `l${i}` });
    expect(lines).toHaveLength(LOG_LIMIT);
    expect(lines[0].message).toBe("l2");
    expect(lines[499].message).toBe("l501");
  });

  it("stamps panel lines in UTC with milliseconds", () => {
    expect(panelLine("Error", "x", new Date(Date.UTC(2025, 0, 2, 18, 45, 10, 120)))).toEqual({
      ts: "2025-01-02T18:45:10.120Z",
      level: "Error",
      message: "x",
    });
  });
});

describe("error texts", () => {
  it.each([
    ['"channel closed"', "channel closed"],
    ['{"error":"x"}', GENERIC_ERROR],
    ["<html>502</html>", GENERIC_ERROR],
    ["", GENERIC_ERROR],
  ])("bridge body %s", (body, expected) => expect(errorFromBody(body)).toBe(expected));

  it.each([
    ["Hash no coincide", "Hash no coincide"],
    [{ message: "disco lleno" }, "disco lleno"],
    [{ code: 7 }, '{"code":7}'],
  ])("dialog %#", (err, expected) => expect(dialogErrorText(err)).toBe(expected));
});
