import { describe, expect, it } from "vitest";
import { problems, type AttentionInput } from "./attention";
import { clockTime, printerUnreachableText, serviceCauseText } from "./causes";
import { entryOf } from "./jobs";
import type { Cause, JournalJob, PrinterFact, PrinterMapping, ServiceFact } from "../types";

const kitchen: PrinterMapping = {
  id: "k", name: "Cocina", role: "cocina", printer_name: "10.0.0.5:9100", paper_width: "80mm", buzzer_enabled: false, is_enabled: true,
};
const bar: PrinterMapping = { ...kitchen, id: "b", name: "Barra", role: "bar", printer_name: "10.0.0.6:9100" };
const live: ServiceFact = { state: "live", since_ms: 0, cause: "unknown", detail: "" };
const at = new Date(2025, 0, 2, 13, 7).getTime();

function fact(target: string, health: PrinterFact["health"], extra: Partial<PrinterFact> = {}): PrinterFact {
  return { target, name: "", health, detail: "", cause: "unknown", backup: null, ...extra };
}
function job(id: string, status: JournalJob["status"], at_ms = at): ReturnType<typeof entryOf> {
  return entryOf({ id, order: id, status, printer: "Cocina", at_ms, error: status === "printed" ? null : "Cocina no responde" });
}
function input(change: Partial<AttentionInput>): AttentionInput {
  return { service: live, running: true, printers: [kitchen, bar], facts: {}, jobs: [], ...change };
}
const lines = (i: AttentionInput) => problems(i).map((p) => [p.tone, p.text]);

describe("problems", () => {
  it.each<[string, Partial<AttentionInput>, string[][]]>([
    ["all well: nothing to show", { facts: { [kitchen.printer_name]: fact(kitchen.printer_name, "ready") } }, []],
    ["paper out", { facts: { [kitchen.printer_name]: fact(kitchen.printer_name, "paper_end", { detail: "Sin papel" }) } },
      [["red", "Cocina: sin papel. Cambie el rollo; los pedidos esperan."]]],
    ["cover open", { facts: { [kitchen.printer_name]: fact(kitchen.printer_name, "cover_open") } },
      [["red", "Cocina: tapa abierta. Ciérrela; los pedidos esperan."]]],
    ["a paused queue names its system", { facts: { [kitchen.printer_name]: fact(kitchen.printer_name, "paused", { detail: "Pausada en CUPS" }) } },
      [["red", "Cocina: pausada en cups. Reanude su cola de impresión."]]],
    ["unreachable", { facts: { [kitchen.printer_name]: fact(kitchen.printer_name, "unreachable", { cause: "refused" }) } },
      [["red", "Cocina no responde: revise que esté encendida y conectada."]]],
    ["set aside, its orders on the backup", { facts: { [kitchen.printer_name]: fact(kitchen.printer_name, "set_aside", { backup: "Cocina 2" }) } },
      [["amber", "Cocina apartada: sus pedidos van a Cocina 2 hasta que vuelva a estar lista."]]],
    ["paper running low", { facts: { [bar.printer_name]: fact(bar.printer_name, "near_end") } },
      [["amber", "Barra: el papel se acaba. Tenga un rollo a mano."]]],
    ["a printer told to ignore its status answers", {
      printers: [{ ...kitchen, ignore_status: true }], facts: { [kitchen.printer_name]: fact(kitchen.printer_name, "paper_end") } }, []],
    ["…still shows when it cannot be reached", {
      printers: [{ ...kitchen, ignore_status: true }], facts: { [kitchen.printer_name]: fact(kitchen.printer_name, "unreachable") } },
      [["red", "Cocina no responde: revise que esté encendida y conectada."]]],
    ["it says paper out yet printed its test ticket: offered to ignore its status", {
      facts: { [kitchen.printer_name]: fact(kitchen.printer_name, "paper_end", { detail: "Sin papel", prints_anyway: true }) } },
      [["amber", "Cocina dice «Sin papel» pero imprimió su ticket de prueba. Si imprime bien, pulse «Ignorar estado»."]]],
    ["a disabled printer asks for nothing", {
      printers: [{ ...kitchen, is_enabled: false }], facts: { [kitchen.printer_name]: fact(kitchen.printer_name, "paper_end") } }, []],
    ["two mappings of one printer make one line", {
      printers: [kitchen, { ...kitchen, id: "k2", name: "Postres" }], facts: { [kitchen.printer_name]: fact(kitchen.printer_name, "paper_end") } },
      [["red", "Cocina / Postres: sin papel. Cambie el rollo; los pedidos esperan."]]],
    ["credentials refused", { service: { ...live, state: "refused", cause: "unauthorized" }, running: false },
      [["red", "Correo o contraseña incorrectos: corríjalos en Autenticación y pulse Guardar Ajustes."]]],
    ["backend gone while running", { service: { ...live, state: "reconnecting", since_ms: at } },
      [["red", `Sin conexión con el servidor desde las ${clockTime(at)}: se reintenta solo; los pedidos nuevos llegan al reconectar.`]]],
    ["sign-in could not reach the backend", { service: { ...live, state: "unreachable", cause: "name_not_found" }, running: false },
      [["red", "No se pudo conectar con el servidor: no se encuentra la dirección del servidor. Revise la conexión y pulse Iniciar Agente."]]],
    ["failed and waiting orders", { jobs: [job("1", "failed"), job("2", "waiting"), job("3", "failed"), job("4", "printed")] },
      [["red", "2 pedidos no se imprimieron: reinténtelos o imprímalos en otra impresora."],
       ["amber", "1 pedido espera una impresora: salen solos en cuanto esté lista."]]],
    ["failures from before the last Start no longer ask", { jobs: [job("1", "failed", at - 1)], sinceMs: at }, []],
    ["stopped while orders wait", { running: false, service: { ...live, state: "stopped" }, jobs: [job("2", "waiting")] },
      [["red", "El agente está detenido y 1 pedido espera: pulse Iniciar Agente."]]],
  ])("%s", (_, change, expected) => {
    expect(lines(input(change))).toEqual(expected);
  });

  it("puts red before amber, the service first", () => {
    const all = problems(input({
      service: { ...live, state: "reconnecting", since_ms: at },
      facts: {
        [kitchen.printer_name]: fact(kitchen.printer_name, "near_end"),
        [bar.printer_name]: fact(bar.printer_name, "paper_end"),
      },
      jobs: [job("1", "failed")],
    }));
    expect(all.map((p) => p.id)).toEqual(["service", `printer:${bar.printer_name}`, "failed", `printer:${kitchen.printer_name}`]);
    expect(all.find((p) => p.id === "failed")?.action).toBe("jobs");
  });

  it("names the printer whose status an 'Ignorar estado' is for", () => {
    const [offer] = problems(input({ facts: { [bar.printer_name]: fact(bar.printer_name, "cover_open", { prints_anyway: true }) } }));
    expect(offer).toMatchObject({ action: "ignore", target: bar.printer_name });
  });
});

describe("causes in plain words", () => {
  it.each<[Cause, string, string]>([
    ["refused", "Cocina no responde: revise que esté encendida y conectada", "el servidor no responde"],
    ["timed_out", "Cocina no responde: revise que esté encendida y conectada", "el servidor no responde"],
    ["unreachable", "La red no llega a Cocina: revise el cable o la red Wi-Fi", "la red no llega al servidor"],
    ["name_not_found", "No se encuentra la dirección de Cocina: revísela en Impresoras", "no se encuentra la dirección del servidor"],
    ["certificate", "Cocina no responde: revise que esté encendida y conectada",
      "no se pudo verificar la conexión segura (revise la fecha y la hora del equipo)"],
    ["unauthorized", "Cocina no responde: revise que esté encendida y conectada", "correo o contraseña incorrectos"],
    ["unknown", "Cocina no responde: revise que esté encendida y conectada", "el servidor no responde"],
  ])("%s", (cause, printer, service) => {
    expect(printerUnreachableText(cause, "Cocina")).toBe(printer);
    expect(serviceCauseText(cause)).toBe(service);
  });
});
