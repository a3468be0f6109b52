// Whether this page may drive the agent: it has a token and the program has not refused it.
import { useEffect, useState } from "react";
import { onTokenRefused, panelToken } from "../bridge";
import { panelAccess, type PanelAccess } from "../lib/access";

export function usePanelAccess(): PanelAccess {
  const [refused, setRefused] = useState(false);
  useEffect(() => onTokenRefused(() => setRefused(true)), []);
  return panelAccess(panelToken(), refused);
}
