import { describe, expect, it } from "vitest";
import { agentRunning, pillFor, serviceCard, startRefusal } from "./status";
import { clockTime } from "./causes";
import type { AgentStatus, ConfigView, ServiceFact } from "../types";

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

describe("agentRunning after a sign-in the backend refused or never answered", () => {
  const fact = (state: ServiceFact["state"]): ServiceFact => ({ state, since_ms: 0, cause: "unknown", detail: "" });
  it.each<[AgentStatus, ServiceFact["state"] | undefined, boolean]>([
    ["Error", "refused", false],
    ["Error", "unreachable", false],
    ["Error", undefined, true],
    ["Reconnecting", "refused", true],  // still trying, under the reconnect rules
    ["Sse", "live", true],
  ])("%s with %s: %s", (status, state, running) => {
    expect(agentRunning(status, state ? fact(state) : undefined)).toBe(running);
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

describe("serviceCard", () => {
  const at = new Date(2025, 0, 2, 21, 30).getTime();
  const fact = (state: ServiceFact["state"], cause: ServiceFact["cause"] = "unknown"): ServiceFact => ({
    state, since_ms: at, cause, detail: "",
  });
  it.each<[string, Parameters<typeof serviceCard>[0], string, string, string]>([
    ["live only with the stream open", { running: true, status: "Sse", service: fact("live"), enabled: 2 },
      "Servicio de Impresión Activo", "En Vivo", "Escuchando y despachando pedidos para 2 impresora(s) configurada(s)."],
    ["signing in", { running: true, status: "Connecting", service: fact("signing_in"), enabled: 2 },
      "Conectando con el servidor…", "Conectando", "Iniciando sesión; los pedidos llegarán en cuanto se abra la conexión."],
    ["backend gone: since when, never 'En Vivo'", { running: true, status: "Reconnecting", service: fact("reconnecting"), enabled: 2 },
      "Reconectando con el servidor", "Sin conexión",
      `Sin conexión desde las ${clockTime(at)}; se reintenta solo. Los pedidos nuevos llegarán al reconectar.`],
    ["credentials refused", { running: false, status: "Error", service: fact("refused", "unauthorized"), enabled: 2 },
      "Credenciales rechazadas", "Detenido", "Correo o contraseña incorrectos: corríjalos en Autenticación y pulse Guardar Ajustes."],
    ["sign-in could not reach the backend", { running: false, status: "Error", service: fact("unreachable", "refused"), enabled: 2 },
      "No se pudo conectar", "Detenido", "El servidor no responde. Revise la conexión y pulse Iniciar."],
    ["stopped", { running: false, status: "Disconnected", service: fact("stopped"), enabled: 2 },
      "Servicio en Espera", "Detenido", "Presiona 'Iniciar Agente' en la barra lateral para comenzar a recibir comandas."],
    ["a program without facts: the status decides", { running: true, status: "Sse", service: undefined, enabled: 1 },
      "Servicio de Impresión Activo", "En Vivo", "Escuchando y despachando pedidos para 1 impresora(s) configurada(s)."],
  ])("%s", (_, args, title, badge, text) => {
    expect(serviceCard(args)).toMatchObject({ title, badge, text });
  });
});
