import { describe, expect, it } from "vitest";
import { accessHelp, panelAccess, panelSystem } from "./access";

describe("panelAccess", () => {
  it.each([
    ["", false, "no-token"],
    ["", true, "no-token"],
    ["abc123", false, "open"],
    ["abc123", true, "token-refused"],
  ] as const)("token %j, refused %s: %s", (token, refused, expected) => {
    expect(panelAccess(token, refused)).toBe(expected);
  });
});

describe("panelSystem", () => {
  it.each([
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36 Edg/120.0", "windows"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36", "other"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15", "other"],
    ["", "other"],
  ] as const)("%s", (userAgent, expected) => {
    expect(panelSystem(userAgent)).toBe(expected);
  });
});

describe("accessHelp", () => {
  it.each([
    ["no-token", "other", "Falta el token", "panel-url", "tekura-printer/panel-url"],
    ["token-refused", "other", "ya no es válido", "cada vez que se inicia", "tekura-printer/panel-url"],
    ["no-token", "windows", "Falta el token", "panel-url", "%TEMP%\\tekura-printer\\panel-url"],
    ["token-refused", "windows", "ya no es válido", "cada vez que se inicia", "menú Inicio"],
  ] as const)("%s on %s names where the address with its token is", (access, system, title, somewhere, where) => {
    const help = accessHelp(access, system);
    expect(help.title).toContain(title);
    expect([help.reason, ...help.steps].join(" ")).toContain(somewhere);
    expect(help.steps.join(" ")).toContain(where);
  });
});

describe("accessHelp with the file the program names", () => {
  it.each([
    ["other", "/home/caja/.config/tekura-printer/tekura_panel_url", 'cat "/home/caja/.config/tekura-printer/tekura_panel_url"'],
    ["windows", "C:\\Users\\caja\\AppData\\Roaming\\Tekura\\tekura_panel_url", "Bloc de notas"],
  ] as const)("%s: the file first, instead of the usual place", (system, file, how) => {
    const help = accessHelp("no-token", system, file);
    expect(help.steps[0]).toContain(file);
    expect(help.steps[0]).toContain(how);
    expect(help.steps.join(" ")).not.toContain("XDG_RUNTIME_DIR");
  });
});
