// Plain Spanish for what keeps a printer or the backend out of reach, from the cause the program
// names ("refused", "timed_out"…); the program's own text stays in the tooltip and the log.
import type { Cause } from "../types";

/** A printer that cannot be reached: what staff read and what to do. */
export function printerUnreachableText(cause: Cause, name: string): string {
  switch (cause) {
    case "unreachable":
      return `La red no llega a ${name}: revise el cable o la red Wi-Fi`;
    case "name_not_found":
      return `No se encuentra la dirección de ${name}: revísela en Impresoras`;
    default:
      return `${name} no responde: revise que esté encendida y conectada`;
  }
}

/** Why the backend cannot be reached, as the end of a sentence. */
export function serviceCauseText(cause: Cause): string {
  switch (cause) {
    case "unreachable":
      return "la red no llega al servidor";
    case "name_not_found":
      return "no se encuentra la dirección del servidor";
    case "certificate":
      return "no se pudo verificar la conexión segura (revise la fecha y la hora del equipo)";
    case "unauthorized":
      return "correo o contraseña incorrectos";
    default:
      return "el servidor no responde";
  }
}

/** 24-hour clock time of a moment, whatever the browser's language. */
export function clockTime(ms: number): string {
  return new Date(ms).toLocaleTimeString("es-ES", { hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
}
