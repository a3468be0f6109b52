import { describe, expect, it } from "vitest";
import { agentRunning, pillFor, startRefusal } from "./status";
import type { AgentStatus, ConfigView } from "../types";

describe("status pill", () => {
  it.each([
    ["Disconnected", "Desconectado", "wifi-off", false],
    ["Connecting", "Conectando…", "spinner", true],
    ["Realtime", "Conectado", "wifi", true],
    ["Sse", "Conectado", "wifi", true],
    ["Polling", "Conectado", "wifi", false],
    ["Reconnecting", "Reconectando…", "refresh", true],
    ["Error", "Sin conexión", "warning", false],
  ])("%s", (status, label, icon, pulse) => {
    expect(pillFor(status)).toMatchObject({ label, icon, pulse });
  });

  it("colours reconnecting amber and errors red", () => {
    expect(pillFor("Reconnecting").className).toContain("amber");
    expect(pillFor("Error").className).toContain("red");
    expect(pillFor("Polling").className).toContain("emerald");
  });
});

describe("agentRunning", () => {
  it.each<[AgentStatus, boolean]>([
    ["Disconnected", false],
    ["Connecting", true],
    ["Realtime", true],
    ["Sse", true],
    ["Polling", true],
    ["Reconnecting", true],
    ["Error", true],
  ])("%s: %s", (status, running) => {
    expect(agentRunning(status)).toBe(running);
  });
});

describe("startRefusal", () => {
  const ok: ConfigView = {
    backend_url: "",
    intervalo: 30,
    email: "a@b.co",
    printer_name: "",
    paper_width: "80mm",
    buzzer_enabled: true,
    agent_roles: [],
    printers: [{ id: "1", name: "C", role: "caja", printer_name: "X", paper_width: "80mm", buzzer_enabled: false, is_enabled: true }],
    supabase_url: "",
    has_password: true,
    has_supabase_key: false,
  };

  it.each([
    [{ email: "  " }, "", "Faltan credenciales: Introduce tu correo electrónico y haz clic en 'Guardar Ajustes'."],
    [{ has_password: false }, "  ", "Faltan credenciales: Introduce tu contraseña y haz clic en 'Guardar Ajustes'."],
    [{ has_password: false }, "nueva", "Detectamos cambios de contraseña sin guardar. Haz clic en 'Guardar Ajustes' antes de iniciar."],
    [{}, "x", "Detectamos cambios de contraseña sin guardar. Haz clic en 'Guardar Ajustes' antes de iniciar."],
    [{ printers: [] }, "", "Falta configurar hardware: Añade al menos una impresora en la pestaña 'Impresoras' antes de iniciar."],
    [{ printers: [], printer_name: "EPSON" }, "", null],
    [{}, "", null],
  ])("case %#", (over, password, expected) => {
    expect(startRefusal({ ...ok, ...over }, password)).toBe(expected);
  });
});
