import { describe, expect, it } from "vitest";
import { fullSaveArgs, intervalFromInput, listSaveArgs, networkApplyArgs } from "./save";
import type { ConfigView, PrinterMapping } from "../types";

const p = (printer_name: string): PrinterMapping => ({
  id: printer_name,
  name: printer_name,
  role: "general",
  printer_name,
  paper_width: "80mm",
  buzzer_enabled: false,
  is_enabled: true,
});

const config: ConfigView = {
  backend_url: "http://127.0.0.1:1/api",
  intervalo: 30,
  email: "edited@example.com",
  printer_name: "",
  paper_width: "",
  buzzer_enabled: undefined as unknown as boolean,
  agent_roles: undefined as unknown as string[],
  printers: [p("A"), p("B")],
  supabase_url: "http://127.0.0.1:1",
  has_password: true,
  has_supabase_key: true,
};

const KEYS = ["backend_url", "intervalo", "email", "printer_name", "paper_width", "buzzer_enabled", "agent_roles", "printers", "supabase_url"];

describe("keys of each save", () => {
  it("list save: the changed list, defaults filled, no secrets", () => {
    const args = listSaveArgs(config, [p("C")]);
    expect(Object.keys(args)).toEqual(KEYS);
    expect(args).toMatchObject({ printer_name: "", paper_width: "80mm", buzzer_enabled: true, agent_roles: [], email: "edited@example.com" });
    expect(args.printers.map((x) => x.printer_name)).toEqual(["C"]);
  });

  it("full save: first printer as main printer, password untrimmed only when typed", () => {
    const withPass = fullSaveArgs(config, "  s3cret ");
    expect(Object.keys(withPass)).toEqual([...KEYS, "password"]);
    expect(withPass.password).toBe("  s3cret ");
    expect(withPass.printer_name).toBe("A");
    const noPass = fullSaveArgs({ ...config, printer_name: "MAIN" }, "");
    expect("password" in noPass).toBe(false);
    expect(noPass.printer_name).toBe("MAIN");
    expect(fullSaveArgs({ ...config, printers: [] }, "").printer_name).toBe("");
  });

  it("network apply: the three entries, the rest from the edited configuration", () => {
    const args = networkApplyArgs(config, { backendUrl: "http://127.0.0.2/api", intervalo: 45, supabaseUrl: "http://127.0.0.3" });
    expect(Object.keys(args)).toEqual(KEYS);
    expect(args).toMatchObject({
      backend_url: "http://127.0.0.2/api",
      intervalo: 45,
      supabase_url: "http://127.0.0.3",
      email: "edited@example.com",
      printer_name: "",
    });
    expect(args.printers).toHaveLength(2);
  });
});

describe("intervalFromInput", () => {
  it.each([
    ["", 30],
    ["0", 30],
    ["45", 45],
    ["5", 5],
    ["600", 600],
    ["-3", 30],
    ["7.6", 8],
    ["abc", 30],
  ])("%s -> %s", (text, value) => expect(intervalFromInput(text)).toBe(value));
});
