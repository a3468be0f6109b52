// The arguments each of the panel's three saves sends with save_config.
import type { ConfigView, PrinterMapping, SaveConfigArgs } from "../types";

function base(config: ConfigView, printers: PrinterMapping[]): SaveConfigArgs {
  return {
    backend_url: config.backend_url,
    intervalo: config.intervalo,
    email: config.email,
    printer_name: config.printer_name,
    paper_width: config.paper_width || "80mm",
    buzzer_enabled: config.buzzer_enabled ?? true,
    agent_roles: config.agent_roles ?? [],
    printers,
    supabase_url: config.supabase_url,
  };
}

/** Saved on every change of the printer list: never a password. */
export function listSaveArgs(config: ConfigView, printers: PrinterMapping[]): SaveConfigArgs {
  return base(config, printers);
}

/** "Guardar Ajustes": the only save that carries the password, exactly as typed. */
export function fullSaveArgs(config: ConfigView, unsavedPassword: string): SaveConfigArgs {
  const printers = config.printers ?? [];
  const args = base(config, printers);
  if (args.printer_name === "" && printers.length > 0) args.printer_name = printers[0].printer_name;
  if (unsavedPassword !== "") args.password = unsavedPassword;
  return args;
}

export interface NetworkEntries {
  backendUrl: string;
  intervalo: number;
  supabaseUrl: string;
}

export function networkApplyArgs(config: ConfigView, entries: NetworkEntries): SaveConfigArgs {
  const args = base(config, config.printers ?? []);
  args.backend_url = entries.backendUrl;
  args.intervalo = entries.intervalo;
  args.supabase_url = entries.supabaseUrl;
  return args;
}

/**
 * What the interval field stores for the typed text: 30 when empty or zero. The program takes a
 * whole non-negative number, so fractions are rounded and anything not positive becomes 30.
 */
export function intervalFromInput(text: string): number {
  const n = Number(text);
  if (text.trim() === "" || !Number.isFinite(n)) return 30;
  const whole = Math.round(n);
  return whole <= 0 ? 30 : whole;
}
