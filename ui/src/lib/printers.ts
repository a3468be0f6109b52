// Rules of the Printers tab: role options, area slugs, form pre-fills, the device picker, scanned
// printers, re-print targets.
import type { AreaProduccionItem, ConfigView, DiscoveredPrinter, PrinterMapping } from "../types";
import { randomBase36 } from "./jobs";

export interface RoleOption {
  value: string;
  label: string;
}

export const BASE_ROLE_OPTIONS: RoleOption[] = [
  { value: "caja", label: "Caja (Facturas, Recibos y Cajón Monedero)" },
  { value: "cocina", label: "Cocina / Pedidos (Comandas de Producción)" },
  { value: "general", label: "General (Ambos documentos - Solo si tienes 1 impresora)" },
];

export const PAPER_OPTIONS: RoleOption[] = [
  { value: "80mm", label: "80 mm (Estándar)" },
  { value: "58mm", label: "58 mm (Compacto)" },
];

export function areaSlug(text: string): string {
  return text
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/[^a-z0-9_-]+/g, "_")
    .replace(/^_+|_+$/g, "");
}

export function roleOptions(areas: AreaProduccionItem[]): RoleOption[] {
  const fromAreas = areas.map((a) => {
    const nombre = a.nombre ?? "";
    const suffix = a.sufijo_comanda;
    return {
      value: areaSlug(nombre !== "" ? nombre : String(a.id ?? "")),
      label: suffix ? `${nombre} (${suffix})` : nombre,
    };
  });
  return [...BASE_ROLE_OPTIONS, ...fromAreas];
}

/**
 * The form's role choices: a role set elsewhere (an area since renamed, a hand-edited file) stays
 * selectable, so editing a printer does not silently change where its tickets go.
 */
export function formRoleOptions(options: RoleOption[], role: string): RoleOption[] {
  if (role === "" || options.some((o) => o.value === role)) return options;
  return [...options, { value: role, label: role }];
}

/** The device picker's direct-address entry. */
export const CUSTOM_DEVICE = "custom";

/** What the device picker shows: the installed printer the target names, else the direct-address entry. */
export function deviceChoice(installedPrinters: string[], target: string): string {
  return installedPrinters.includes(target) ? target : CUSTOM_DEVICE;
}

export function isNetworkTarget(target: string): boolean {
  if (target.startsWith("tcp://") || target.startsWith("raw://")) return true;
  return target.includes(":") && /\d+\.\d+\.\d+\.\d+/.test(target);
}

export function newPrinterId(now: number = Date.now()): string {
  return `printer_${now}_${randomBase36(4)}`;
}

export function countEnabled(printers: PrinterMapping[]): number {
  return printers.filter((p) => p.is_enabled).length;
}

const hasRole = (printers: PrinterMapping[], role: string) =>
  printers.some((p) => (p.role ?? "").toLowerCase() === role);

export interface AddPrefill {
  name: string;
  role: string;
  buzzer: boolean;
}

export function addPrefill(printers: PrinterMapping[]): AddPrefill {
  if (!hasRole(printers, "caja")) return { name: "Impresora Caja", role: "caja", buzzer: false };
  if (!hasRole(printers, "cocina")) return { name: "Impresora Cocina/Pedidos", role: "cocina", buzzer: true };
  return { name: `Impresora ${printers.length + 1}`, role: "general", buzzer: false };
}

export function scannedPrinter(printers: PrinterMapping[], found: DiscoveredPrinter, id: string): PrinterMapping {
  const kitchenTaken = hasRole(printers, "cocina");
  const role = kitchenTaken ? "general" : "cocina";
  return {
    id,
    name: kitchenTaken ? `Impresora Red ${printers.length + 1}` : "Impresora Cocina",
    role,
    printer_name: `${found.ip}:${found.port}`,
    paper_width: "80mm",
    buzzer_enabled: role === "cocina",
    is_enabled: true,
  };
}

const NOTHING_FOUND =
  "No se detectaron impresoras térmicas en el puerto 9100. Verifica que esté encendida y conectada a la misma red.";

/** What the panel says after a scan that answered. */
export function scanSummary(found: number): string {
  return found === 0 ? NOTHING_FOUND : `Se encontraron ${found} impresora(s) en tu red local.`;
}

export interface PrinterForm {
  name: string;
  role: string;
  target: string;
  paperWidth: string;
  buzzer: boolean;
  /** "Ignorar estado": its status answers are wrong, so it is printed to as one that answers none. */
  ignoreStatus?: boolean;
}

/** The list after submitting the form; null when the target is empty and nothing is done. */
export function submitForm(
  printers: PrinterMapping[],
  form: PrinterForm,
  editingId: string | null,
  newId: string,
): PrinterMapping[] | null {
  const target = form.target.trim();
  if (target === "") return null;
  const name = form.name.trim() || `Impresora ${printers.length + 1}`;
  const values = { name, role: form.role, printer_name: target, paper_width: form.paperWidth, buzzer_enabled: form.buzzer };
  // The field is kept only when on, as the program writes it.
  const withStatusRule = (p: PrinterMapping): PrinterMapping => {
    const { ignore_status: _, ...rest } = p;
    return form.ignoreStatus ? { ...rest, ignore_status: true } : rest;
  };
  if (editingId !== null) return printers.map((p) => (p.id === editingId ? withStatusRule({ ...p, ...values }) : p));
  return [...printers, withStatusRule({ id: newId, ...values, is_enabled: true })];
}

export function formFromPrinter(p: PrinterMapping): PrinterForm {
  return {
    name: p.name,
    role: p.role,
    target: p.printer_name,
    paperWidth: p.paper_width || "80mm",
    buzzer: p.buzzer_enabled,
    ignoreStatus: p.ignore_status === true,
  };
}

export const EMPTY_FORM: PrinterForm = { name: "", role: "general", target: "", paperWidth: "80mm", buzzer: false };

/** Where a recent job's test re-print goes, and whether it sounds the buzzer. */
export function reprintTarget(config: Pick<ConfigView, "printers" | "printer_name">, targetPrinter: string) {
  const wanted = targetPrinter.toLowerCase();
  const match = (config.printers ?? []).find(
    (p) =>
      p.printer_name === targetPrinter ||
      (p.name ?? "").toLowerCase() === wanted ||
      (p.role ?? "").toLowerCase() === wanted,
  );
  if (match) return { target: match.printer_name, buzzer: match.buzzer_enabled };
  return { target: config.printer_name !== "" ? config.printer_name : targetPrinter, buzzer: true };
}

export function roleBadge(role: string): { label: string; className: string } {
  if (role === "caja") return { label: "Caja", className: "text-amber-400 bg-amber-500/10 border-amber-500/20" };
  if (role === "cocina") return { label: "Cocina", className: "text-emerald-400 bg-emerald-500/10 border-emerald-500/20" };
  if (role === "general") return { label: "General", className: "text-primary bg-primary/10 border-primary/20" };
  return { label: role.toUpperCase(), className: "text-primary bg-primary/10 border-primary/20" };
}

/** What "Detectar USB" found among the system's print queues, also when it found none. */
export function installedText(list: string[], spooler: string): string {
  if (list.length === 0) return `No hay impresoras instaladas en ${spooler}. Instálela en el sistema y pulse de nuevo.`;
  const names = list.length <= 3 ? list.join(", ") : `${list.slice(0, 3).join(", ")} y ${list.length - 3} más`;
  return `${list.length} ${list.length === 1 ? "impresora instalada" : "impresoras instaladas"} en ${spooler}: ${names}.`;
}
