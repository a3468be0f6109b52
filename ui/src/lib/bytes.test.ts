import { describe, expect, it } from "vitest";
import { bannerBytes, bannerPercent, dialogBytes, dialogPercent } from "./bytes";

describe("byte formats", () => {
  it.each([
    [0, "0 B", "0 MB"],
    [512, "512 B", "0.0 MB"],
    [1023, "1023 B", "0.0 MB"],
    [1024, "1.0 KB", "0.0 MB"],
    [1536, "1.5 KB", "0.0 MB"],
    [1572864, "1.5 MB", "1.5 MB"],
    [10 * 1024 * 1024, "10.0 MB", "10.0 MB"],
  ])("%d bytes", (n, banner, dialog) => {
    expect(bannerBytes(n)).toBe(banner);
    expect(dialogBytes(n)).toBe(dialog);
  });
});

describe("percentages", () => {
  it.each([
    [50, 0, null],
    [1, 3, 33],
    [2, 3, 67],
    [150, 100, 100],
    [0, 100, 0],
  ])("banner %d of %d", (d, t, expected) => expect(bannerPercent(d, t)).toBe(expected));

  it.each([
    [null, 0],
    [Number.NaN, 0],
    [-5, 0],
    [42.4, 42.4],
    [130, 100],
  ])("dialog bar %s", (p, expected) => expect(dialogPercent(p)).toBe(expected));
});
