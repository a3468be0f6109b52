import { describe, expect, it } from "vitest";
import { isNetworkLockRefusal } from "./adminPin";

describe("isNetworkLockRefusal", () => {
  it.each<[string, unknown, boolean]>([
    [
      "the program's refusal",
      "Los ajustes de red están protegidos con el PIN de administrador: vuelva a introducir el PIN en «Ajustes de Red» y aplique de nuevo (cada desbloqueo dura 5 minutos)",
      true,
    ],
    ["a failed write", "Error guardando JSON: disco lleno", false],
    ["a build without a PIN", "Ajustes de red bloqueados en esta instalación (no tiene PIN de administrador)", false],
    ["the text quoted inside another", "Error: Los ajustes de red están protegidos con el PIN de administrador", false],
    ["not a text", { message: "Los ajustes de red están protegidos con el PIN de administrador" }, false],
  ])("%s", (_what, error, expected) => {
    expect(isNetworkLockRefusal(error)).toBe(expected);
  });
});
