// Whether this page may drive the agent, and what it tells the user when it may not: the panel's
// address carries a token, and an address without it (or with a token from an earlier start) can
// do nothing, so the page says where the right address is instead of showing dead buttons.

export type PanelAccess = "open" | "no-token" | "token-refused";
export type PanelSystem = "windows" | "other";

export interface AccessHelp {
  title: string;
  reason: string;
  /** Where to find the address with its token, most likely first. */
  steps: string[];
}

export function panelAccess(token: string, refusedByProgram: boolean): PanelAccess {
  if (token === "") return "no-token";
  return refusedByProgram ? "token-refused" : "open";
}

/** The system the page runs on, as far as the steps differ (Windows has no service of its own). */
export function panelSystem(userAgent: string): PanelSystem {
  return /Windows/i.test(userAgent) ? "windows" : "other";
}

const STEPS: Record<PanelSystem, string[]> = {
  other: [
    "Abra la dirección completa del panel, con su token: el agente la guarda en el archivo panel-url. " +
      'En una terminal, ejecute  cat "$XDG_RUNTIME_DIR/tekura-printer/panel-url"  ' +
      "(normalmente /run/user/<su número de usuario>/tekura-printer/panel-url) y abra en el navegador la dirección que muestra.",
    "O, en el menú de aplicaciones, haga clic derecho en Tekura Printer y elija «Abrir panel»: abre el panel del agente en marcha con su token.",
  ],
  windows: [
    "Abra Tekura Printer desde el menú Inicio: su ventana ya abre el panel con el token.",
    "Si el agente se ejecuta sin ventana (--headless), la dirección completa del panel, con su token, está en el archivo " +
      "%TEMP%\\tekura-printer\\panel-url: ábralo con el Bloc de notas y copie la dirección en el navegador.",
  ],
};

/**
 * The file the program says holds this copy's address (it answers with the path, never the
 * address): named first, as the place to look; the usual places follow for a program that does not say.
 */
function fileStep(file: string, system: PanelSystem): string {
  if (system === "windows")
    return `La dirección completa del panel, con su token, está en el archivo ${file}: ábralo con el Bloc de notas y copie la dirección en el navegador.`;
  return `La dirección completa del panel, con su token, está en el archivo ${file}. En una terminal, ejecute  cat "${file}"  y abra en el navegador la dirección que muestra.`;
}

export function accessHelp(access: Exclude<PanelAccess, "open">, system: PanelSystem, file = ""): AccessHelp {
  const steps = file === "" ? STEPS[system] : [fileStep(file, system), ...STEPS[system].slice(1)];
  if (access === "no-token")
    return {
      title: "Falta el token de acceso del panel",
      reason:
        "Esta dirección no lleva el token que el agente pide para aceptar órdenes, así que desde aquí no se puede ver ni cambiar nada.",
      steps,
    };
  return {
    title: "El token de esta dirección ya no es válido",
    reason:
      "El agente cambia el token cada vez que se inicia: un marcador o una dirección copiada antes de su último inicio deja de servir.",
    steps,
  };
}
