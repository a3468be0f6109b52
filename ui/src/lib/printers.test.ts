import { describe, expect, it } from "vitest";
import {
  formFromPrinter,
  installedText,
  addPrefill,
  areaSlug,
  BASE_ROLE_OPTIONS,
  CUSTOM_DEVICE,
  deviceChoice,
  formRoleOptions,
  isNetworkTarget,
  reprintTarget,
  roleOptions,
  scannedPrinter,
  scanSummary,
  submitForm,
  EMPTY_FORM,
} from "./printers";
import type { PrinterMapping } from "../types";

const printer = (over: Partial<PrinterMapping>): PrinterMapping => ({
  id: "p",
  name: "Impresora",
  role: "general",
  printer_name: "EPSON",
  paper_width: "80mm",
  buzzer_enabled: false,
  is_enabled: true,
  ...over,
});

describe("areaSlug", () => {
  it.each([
    ["Cocina Caliente", "cocina_caliente"],
    ["Bar & Café", "bar_cafe"],
    ["Pedidos Mesa 1", "pedidos_mesa_1"],
    ["  __Parrilla--Ñandú__ ", "parrilla--nandu"],
    ["¡Postres!", "postres"],
    ["Zona_A", "zona_a"],
  ])("%s -> %s", (text, slug) => expect(areaSlug(text)).toBe(slug));
});

describe("roleOptions", () => {
  it("lists the three roles, then each area in order with its suffix", () => {
    const opts = roleOptions([
      { id: "a1", nombre: "Pedidos Mesa 1", sufijo_comanda: "M1" },
      { id: "a2", nombre: "Bar & Café", sufijo_comanda: null },
      { id: "Horno-3", nombre: "" },
    ]);
    expect(opts.map((o) => o.value)).toEqual(["caja", "cocina", "general", "pedidos_mesa_1", "bar_cafe", "horno-3"]);
    expect(opts[0].label).toBe("Caja (Facturas, Recibos y Cajón Monedero)");
    expect(opts[1].label).toBe("Cocina / Pedidos (Comandas de Producción)");
    expect(opts[2].label).toBe("General (Ambos documentos - Solo si tienes 1 impresora)");
    expect(opts[3].label).toBe("Pedidos Mesa 1 (M1)");
    expect(opts[4].label).toBe("Bar & Café");
  });
});

describe("formRoleOptions", () => {
  const values = (role: string) => formRoleOptions(BASE_ROLE_OPTIONS, role).map((o) => o.value);
  it.each([
    ["an offered role", "cocina", ["caja", "cocina", "general"]],
    ["no role yet", "", ["caja", "cocina", "general"]],
    ["a role no longer offered, kept last", "barra_vieja", ["caja", "cocina", "general", "barra_vieja"]],
    ["a role differing only in case", "Caja", ["caja", "cocina", "general", "Caja"]],
  ])("%s", (_name, role, expected) => expect(values(role)).toEqual(expected));
});

describe("deviceChoice", () => {
  const installed = ["EPSON TM-T20", "Star TSP100"];
  it.each([
    [installed, "Star TSP100", "Star TSP100"],
    [installed, "127.0.77.10:9100", CUSTOM_DEVICE],
    [installed, "", CUSTOM_DEVICE],
    [installed, "epson tm-t20", CUSTOM_DEVICE],
    [[], "EPSON TM-T20", CUSTOM_DEVICE],
  ])("%j, %s -> %s", (list, target, expected) => expect(deviceChoice(list, target)).toBe(expected));
});

describe("scanSummary", () => {
  it.each([
    [0, "No se detectaron impresoras térmicas en el puerto 9100. Verifica que esté encendida y conectada a la misma red."],
    [1, "Se encontraron 1 impresora(s) en tu red local."],
    [3, "Se encontraron 3 impresora(s) en tu red local."],
  ])("%d found", (found, text) => expect(scanSummary(found)).toBe(text));
});

describe("isNetworkTarget", () => {
  it.each([
    ["tcp://cocina.local", true],
    ["raw://10.0.0.2", true],
    ["192.168.40.100:9100", true],
    ["host 10.0.0.1 port:9100", true],
    ["192.168.40.100", false],
    ["EPSON TM-T20", false],
    ["localhost:9100", false],
    ["TCP://10.0.0.2:9100", true],
    ["TCP://cocina", false],
  ])("%s -> %s", (target, expected) => expect(isNetworkTarget(target)).toBe(expected));
});

describe("addPrefill", () => {
  it.each([
    [[], { name: "Impresora Caja", role: "caja", buzzer: false }],
    [[printer({ role: "CAJA" })], { name: "Impresora Cocina/Pedidos", role: "cocina", buzzer: true }],
    [
      [printer({ role: "caja" }), printer({ role: "Cocina" }), printer({ role: "bar" })],
      { name: "Impresora 4", role: "general", buzzer: false },
    ],
    [[printer({ role: "cocina" })], { name: "Impresora Caja", role: "caja", buzzer: false }],
  ])("case %#", (printers, expected) => expect(addPrefill(printers)).toEqual(expected));
});

describe("scannedPrinter", () => {
  it("makes the first a kitchen printer with buzzer, later ones general without", () => {
    const first = scannedPrinter([printer({ role: "caja" })], { ip: "192.168.1.50", port: 9100 }, "id1");
    expect(first).toEqual({
      id: "id1",
      name: "Impresora Cocina",
      role: "cocina",
      printer_name: "192.168.1.50:9100",
      paper_width: "80mm",
      buzzer_enabled: true,
      is_enabled: true,
    });
    const second = scannedPrinter([printer({ role: "caja" }), first], { ip: "192.168.1.51", port: 9101 }, "id2");
    expect(second).toMatchObject({ name: "Impresora Red 3", role: "general", printer_name: "192.168.1.51:9101", buzzer_enabled: false });
    expect(scannedPrinter([printer({ role: "COCINA" })], { ip: "10.0.0.9", port: 9100 }, "x").role).toBe("general");
  });
});

describe("submitForm", () => {
  const two = [printer({ id: "a" }), printer({ id: "b", is_enabled: false, role: "parrilla" })];

  it("names an unnamed new printer after the list length and trims", () => {
    const list = submitForm(two, { ...EMPTY_FORM, name: "  ", target: "  10.0.0.5:9100 " }, null, "new");
    expect(list?.[2]).toEqual({
      id: "new",
      name: "Impresora 3",
      role: "general",
      printer_name: "10.0.0.5:9100",
      paper_width: "80mm",
      buzzer_enabled: false,
      is_enabled: true,
    });
  });

  it("keeps id and is_enabled when editing, and an unoffered role", () => {
    const list = submitForm(two, { name: "Parrilla", role: "parrilla", target: "X", paperWidth: "58mm", buzzer: true }, "b", "unused");
    expect(list).toHaveLength(2);
    expect(list?.[1]).toEqual({ id: "b", name: "Parrilla", role: "parrilla", printer_name: "X", paper_width: "58mm", buzzer_enabled: true, is_enabled: false });
  });

  it("does nothing without a target", () => {
    expect(submitForm(two, { ...EMPTY_FORM, target: "   " }, null, "n")).toBeNull();
  });
});

describe("reprintTarget", () => {
  const printers = [
    printer({ name: "Caja", role: "caja", printer_name: "EPSON-CAJA", buzzer_enabled: false }),
    printer({ name: "Barra", role: "cocina", printer_name: "10.0.0.7:9100", buzzer_enabled: false }),
  ];
  it.each([
    ["EPSON-CAJA", "", "EPSON-CAJA", false],
    ["COCINA", "", "10.0.0.7:9100", false],
    ["barra", "", "10.0.0.7:9100", false],
    ["epson-caja", "", "epson-caja", true],
    ["Desconocida", "MAIN", "MAIN", true],
  ])("%s", (targetPrinter, mainPrinter, target, buzzer) => {
    expect(reprintTarget({ printers, printer_name: mainPrinter }, targetPrinter)).toEqual({ target, buzzer });
  });
});

describe("installedText", () => {
  it.each<[string[], string, string]>([
    [[], "CUPS", "No hay impresoras instaladas en CUPS. Instálela en el sistema y pulse de nuevo."],
    [["EPSON"], "Windows", "1 impresora instalada en Windows: EPSON."],
    [["a", "b", "c", "d", "e"], "CUPS", "5 impresoras instaladas en CUPS: a, b, c y 2 más."],
  ])("%j on %s", (list, spooler, text) => {
    expect(installedText(list, spooler)).toBe(text);
  });
});

describe("the ignore-status switch", () => {
  const base: PrinterMapping = {
    id: "p1", name: "Cocina", role: "cocina", printer_name: "10.0.0.5:9100", paper_width: "80mm", buzzer_enabled: true, is_enabled: true,
  };
  it.each<[string, boolean | undefined, boolean | undefined]>([
    ["switched on is kept", true, true],
    ["switched off leaves no field, as the program writes it", false, undefined],
  ])("%s", (_, on, stored) => {
    const form = { ...formFromPrinter({ ...base, ignore_status: true }), ignoreStatus: on };
    const [edited] = submitForm([{ ...base, ignore_status: true }], form, "p1", "new")!;
    expect(edited.ignore_status).toBe(stored);
    expect("ignore_status" in edited).toBe(stored !== undefined);
  });

  it("is read back from the mapping", () => {
    expect(formFromPrinter({ ...base, ignore_status: true }).ignoreStatus).toBe(true);
    expect(formFromPrinter(base).ignoreStatus).toBe(false);
  });
});
