// What the page shows instead of the panel when it has no valid token: why, and where the address
// with its token is.
import { useEffect, useState } from "react";
import { KeyRound } from "lucide-react";
import logo from "../assets/logo.png";
import { accessHelp, panelSystem, type PanelAccess } from "../lib/access";
import { Card } from "./ui";

export function AccessNotice({ access }: { access: Exclude<PanelAccess, "open"> }) {
  // The program says which file holds its address (no token needed to ask; the answer is a path).
  const [file, setFile] = useState("");
  useEffect(() => {
    fetch("/ipc/where")
      .then((r) => (r.ok ? r.json() : { file: "" }))
      .then((where: { file?: string }) => setFile(where.file ?? ""))
      .catch(() => undefined);
  }, []);
  const help = accessHelp(access, panelSystem(typeof navigator === "undefined" ? "" : navigator.userAgent), file);
  return (
    <div className="flex h-full w-full items-center justify-center overflow-y-auto bg-[#070709] p-8 text-foreground">
      <Card className="w-full max-w-[36rem] p-6">
        <img src={logo} alt="Tekura" className="mb-5 h-7 max-w-[110px] object-contain" />
        <div role="alert" data-testid="access-notice">
          <div className="mb-3 flex items-center gap-2.5">
            <div className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg bg-amber-500/10 text-amber-400">
              <KeyRound className="h-4 w-4" />
            </div>
            <h1 className="text-base font-bold">{help.title}</h1>
          </div>
          <p className="mb-4 text-sm text-zinc-300">{help.reason}</p>
          <ol className="list-decimal space-y-2 pl-5 text-sm text-zinc-300">
            {help.steps.map((step) => (
              <li key={step} className="break-words">
                {step}
              </li>
            ))}
          </ol>
        </div>
      </Card>
    </div>
  );
}
