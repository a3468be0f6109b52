// The newcomers' demo: fake backend, a cash-desk and a kitchen virtual printer, the agent configured
// for them, the panel, and a few sample orders. Run through scripts/demo.sh (`make demo`).
import { spawn } from "node:child_process";
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { agentSettings, escposTicket, programPaths, startFakeBackend, startProgram, startVirtualPrinter, tempFolder } from "../e2e/real-program.mjs";

const bins = programPaths();
if (bins.missing.length) {
  console.error(`demo: falta ${bins.missing.join(", ")} (scripts/demo.sh las define)`);
  process.exit(2);
}

// Loopback addresses of their own, so the demo can run beside the browser tests.
const PRINTERS = [
  { key: "caja", name: "Caja", role: "caja", host: "127.0.94.1", buzzer: false },
  { key: "cocina", name: "Cocina", role: "cocina", host: "127.0.94.2", buzzer: true },
];
const EMAIL = "demo@restaurante.test";
const PASSWORD = "demo-tekura";

const stops = [];
let stopping = false;
let demoFolder = null;
async function stopAll(code) {
  if (stopping) return;
  stopping = true;
  console.log("\nDeteniendo la demo…");
  for (const stop of stops.reverse()) await stop().catch(() => {});
  if (demoFolder) console.log(`Los tickets y registros quedan en ${demoFolder} (bórralo cuando quieras).`);
  process.exit(code);
}
process.on("SIGINT", () => stopAll(0));
process.on("SIGTERM", () => stopAll(0));

// Cash-drawer pulse on pin 2: ESC p 0 25 250.
const DRAWER_PULSE = Buffer.from([0x1b, 0x70, 0x00, 0x19, 0xfa]).toString("base64");

let round = 0;
/** Three sample jobs; each round gets fresh ids, since the agent ignores a job key it has seen. */
function sampleOrders() {
  round += 1;
  const n = (base) => String(base + round * 10);
  const stamp = `${Date.now()}`;
  return [
    {
      id: `demo-${stamp}-1`,
      numero_pedido: n(100),
      target_role: "cocina",
      job_type: "comanda",
      ticket_formateado: escposTicket([
        { bold: `COMANDA #${n(100)}` },
        "Mesa 4 - Mesero: Andrés",
        "--------------------------------",
        "2 x Bandeja paisa",
        "1 x Ajiaco santafereño",
        "3 x Limonada de coco",
        "Nota: sin cebolla",
      ]),
    },
    {
      id: `demo-${stamp}-2`,
      numero_pedido: n(101),
      target_role: "caja",
      job_type: "factura",
      ticket_formateado: escposTicket([
        { bold: "RESTAURANTE DEMO" },
        `Factura de venta #${n(101)}`,
        "--------------------------------",
        "2 x Bandeja paisa        64.000",
        "1 x Ajiaco santafereño   28.000",
        "3 x Limonada de coco     27.000",
        "--------------------------------",
        { bold: "TOTAL                   119.000" },
        "¡Gracias por su visita!",
      ]),
    },
    {
      id: `demo-${stamp}-3`,
      numero_pedido: n(102),
      target_role: "caja",
      job_type: "cajon",
      ticket_formateado: DRAWER_PULSE,
    },
  ];
}

/** Prints each new rendered ticket with its path, so a newcomer sees where the previews are. */
function watchPreviews(printers) {
  const shown = new Set();
  const timer = setInterval(() => {
    for (const p of printers) {
      if (!existsSync(p.dir)) continue;
      for (const f of readdirSync(p.dir).filter((f) => f.endsWith(".txt")).sort()) {
        const file = path.join(p.dir, f);
        // Connections without bytes (the panel's network scan) leave empty files: not tickets.
        if (shown.has(file) || statSync(file).size === 0) continue;
        shown.add(file);
        console.log(`\n── Impresora ${p.name}: ${file}`);
        console.log(readFileSync(file, "utf8").trimEnd());
      }
    }
  }, 500);
  stops.push(async () => clearInterval(timer));
}

function openWindow(url, folder) {
  if (!process.env.DISPLAY) return false;
  const browser = ["/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome"].find((b) => existsSync(b));
  const child = browser
    ? spawn(browser, ["--no-sandbox", "--no-first-run", `--user-data-dir=${path.join(folder, "browser")}`, `--app=${url}`, "--window-size=1100,720"], { stdio: "ignore" })
    : spawn("xdg-open", [url], { stdio: "ignore" });
  child.on("error", () => console.log(`No se pudo abrir una ventana; abre ${url}`));
  stops.push(async () => {
    if (child.exitCode === null) child.kill("SIGTERM");
  });
  return true;
}

async function main() {
  const folder = tempFolder("tekura-demo");
  demoFolder = folder;
  const backend = await startFakeBackend(bins.fakeBackend, { logDir: folder });
  stops.push(() => backend.close());
  await backend.control("POST", "login", { email: EMAIL, password: PASSWORD });
  await backend.control("POST", "stream", { heartbeat_ms: 15000 });

  const printers = [];
  for (const p of PRINTERS) {
    const printer = await startVirtualPrinter(bins.virtualPrinter, { host: p.host, dir: path.join(folder, p.key) });
    stops.push(() => printer.close());
    printers.push({ ...p, ...printer });
  }

  const mappings = printers.map((p) => ({
    id: `printer_demo_${p.key}`,
    name: p.name,
    role: p.role,
    printer_name: p.address,
    paper_width: "80mm",
    buzzer_enabled: p.buzzer,
    is_enabled: true,
  }));
  const settings = agentSettings({ backend_url: backend.apiUrl, email: EMAIL, printer_name: mappings[0].printer_name, printers: mappings });
  const agent = await startProgram(bins.program, { config: settings, folder: path.join(folder, "agente") });
  stops.push(() => agent.close());
  // The program stores the password itself (encrypted beside it, since the demo has no keyring).
  // The network settings are in the file already: the save keeps them as the program read them
  // (changing them would need the administrator PIN).
  const loaded = await agent.invoke("load_config");
  await agent.invoke("save_config", {
    args: { ...settings, backend_url: loaded.backend_url, supabase_url: loaded.supabase_url, intervalo: loaded.intervalo, password: PASSWORD },
  });

  console.log(`
Tekura Printer · demo (todo en 127.0.0.0/8)
  Backend de prueba:   ${backend.origin}   (registro: ${path.join(folder, "fake-backend.log")})
  Impresora Caja:      ${printers[0].address}   vistas previas: ${printers[0].dir}/ticket-NNNN.txt
  Impresora Cocina:    ${printers[1].address}   vistas previas: ${printers[1].dir}/ticket-NNNN.txt
  Agente:              ${agent.dir}   (registro: ${path.join(agent.dir, "program.log")})
  Panel:               ${agent.url}

  Estado de la impresora Cocina (el panel lo muestra en su tarjeta y en la barra lateral):
    sin papel:  echo paper-out > ${printers[1].stateFile}
    de nuevo:   echo ready > ${printers[1].stateFile}
    (también paper-near-end, cover-open y silent; el panel vuelve a consultar cada 30 s o al cambiar de pestaña)
`);
  watchPreviews(printers);

  const opened = openWindow(agent.url, folder);
  if (!opened) console.log("Sin pantalla (DISPLAY vacío): abre la dirección del Panel en un navegador de este equipo.");

  await agent.invoke("start_agent");
  await waitForStream(backend);
  console.log("Agente iniciado y conectado al backend de prueba.");

  // The panel keeps only what arrives while it is open, so the orders wait for it.
  const send = async () => {
    for (const job of sampleOrders()) {
      await backend.pushEvent("print_job", job);
      await new Promise((r) => setTimeout(r, 700));
    }
    console.log(`Pedidos de ejemplo enviados: comanda a Cocina, factura y apertura de cajón en Caja.`);
  };
  if (process.stdin.isTTY) {
    console.log(opened ? "Cuando el panel esté abierto, pulsa Enter para enviar los pedidos de ejemplo." : "Con el panel abierto, pulsa Enter para enviar los pedidos de ejemplo.");
    console.log("Cada Enter envía otra tanda; Ctrl-C lo detiene todo.");
    const rl = readline.createInterface({ input: process.stdin });
    rl.on("line", () => send().catch((e) => console.error(`No se pudieron enviar: ${e.message}`)));
    rl.on("SIGINT", () => stopAll(0));
    stops.push(async () => rl.close());
  } else {
    await new Promise((r) => setTimeout(r, 5000));
    await send();
    console.log("Ctrl-C lo detiene todo.");
  }
}

async function waitForStream(backend) {
  for (let i = 0; i < 200; i++) {
    if ((await backend.state()).open_streams > 0) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`el agente no abrió el canal de eventos; mira ${backend.origin} y el registro del agente`);
}

main().catch(async (e) => {
  console.error(`demo: ${e.message}`);
  await stopAll(1);
});
