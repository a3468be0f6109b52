// How the page reads the program's answers about the administrator PIN.

/** The start of the program's refusal of a network-settings change made without a live unlock. */
export const NETWORK_SETTINGS_LOCKED = "Los ajustes de red están protegidos con el PIN de administrador";

/**
 * True when a failed save was refused because the network settings are locked again (the unlock
 * ran out, or the program restarted): the card must ask for the PIN again.
 */
export function isNetworkLockRefusal(error: unknown): boolean {
  return typeof error === "string" && error.startsWith(NETWORK_SETTINGS_LOCKED);
}
