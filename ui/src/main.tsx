// Entry of the control panel: renders the application into "root", or, for an address without a
// valid token, the notice that says where the right one is.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import App from "./App";
import { AccessNotice } from "./components/AccessNotice";
import { usePanelAccess } from "./hooks/usePanelAccess";
import "./index.css";

function Root() {
  const access = usePanelAccess();
  return access === "open" ? <App /> : <AccessNotice access={access} />;
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Root />
  </StrictMode>,
);
