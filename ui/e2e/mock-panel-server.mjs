// Stand-in for the program's panel server in browser tests: serves ui/dist and answers the
// fifteen commands (plus verify_admin_pin, recent_jobs, agent_snapshot, reprint_job, retry_job, spooler_name and ticket_preview) from memory, with the events stream on /ipc/events.
import http from "node:http";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const DIST = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../dist");
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".png": "image/png" };

function defaultConfig() {
  return {
    backend_url: "http://127.0.0.1:1/api",
    intervalo: 30,
    email: "",
    printer_name: "",
    paper_width: "80mm",
    buzzer_enabled: false,
    agent_roles: [],
    printers: [],
    supabase_url: "http://127.0.0.1:1",
  };
}

// What the program answers when its build has no administrator PIN.
export const LOCKED_SETTINGS = "Ajustes de red bloqueados en esta instalación (no tiene PIN de administrador)";
// What it answers to a change of the network settings once the unlock has run out.
export const UNLOCK_EXPIRED =
  "Los ajustes de red están protegidos con el PIN de administrador: vuelva a introducir el PIN en «Ajustes de Red» y aplique de nuevo (cada desbloqueo dura 5 minutos)";
const NETWORK_KEYS = ["backend_url", "intervalo", "supabase_url"];

/**
 * Starts the server on 127.0.0.1 with an ephemeral port. Options: token, pin (empty: a build without
 * one), update (the check result), downloadError (text the download rejects with after its progress
 * events; null: the download reaches 100 % and succeeds), scanMs (how long a scan takes), unlockMs
 * (how long a right PIN keeps the network settings open to a save). A test may
 * change `state.scanFound` and `state.scanError` (text a scan rejects with) between scans.
 */
export async function startMockPanel(options = {}) {
  const token = options.token ?? "e2e-token";
  const pin = options.pin ?? "2468";
  const state = {
    config: defaultConfig(),
    password: "",
    saves: [],
    calls: [],
    update: options.update ?? {
      update_available: false,
      current_version: "1.2.6",
      latest_version: "1.2.6",
      notes: "",
      download_url: "",
    },
    downloadError:
      options.downloadError === undefined ? "La firma SHA-256 de la descarga no coincide con el manifiesto" : options.downloadError,
    scanFound: [
      { ip: "127.0.77.10", port: 9100 },
      { ip: "127.0.77.11", port: 9100 },
    ],
    scanError: null,
    unlockedUntil: 0,
  };
  const clients = new Set();
  // What the program's snapshot would say: the events numbered as it numbers them.
  const view = { sequence: 0, status: "Disconnected", stats: { printed: 0, errors: 0 }, log: [] };

  function emit(event, data) {
    view.sequence += 1;
    if (event === "status") view.status = data;
    if (event === "stats") view.stats = data;
    if (event === "log") view.log = [...view.log, { sequence: view.sequence, ...data }].slice(-200);
    const frame = `id: ${view.sequence}\nevent: ${event}\ndata: ${JSON.stringify(data)}\n\n`;
    for (const res of clients) res.write(frame);
  }
  function log(level, message) {
    emit("log", { ts: new Date().toISOString().replace("Z", "+00:00"), level, message });
  }
  // An order printed as the program tells it: its log line, then its outcome for the list.
  function printed(id, order, printer) {
    log("Success", `Pedido ${order} impreso en ${printer}`);
    emit("job", { id, order, drawer: false, status: "printed", printer, at_ms: Date.now(), error: null, cause: "unknown" });
  }
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  const commands = {
    load_config: () => ({ ...state.config, has_password: state.password !== "", has_supabase_key: false }),
    save_config: ({ args }) => {
      for (const key of ["backend_url", "intervalo", "email", "printer_name", "supabase_url"]) {
        if (!args || !(key in args)) throw `invalid args \`args\`: missing field \`${key}\``;
      }
      const changes = NETWORK_KEYS.some((key) =>
        key === "intervalo" ? Math.max(5, args[key]) !== state.config[key] : args[key].trim() !== state.config[key],
      );
      if (changes && pin === "") throw LOCKED_SETTINGS;
      if (changes && Date.now() >= state.unlockedUntil) throw UNLOCK_EXPIRED;
      state.saves.push(structuredClone(args));
      const printers = args.printers ?? [];
      const main = printers.find((p) => p.is_enabled);
      state.config = {
        ...state.config,
        backend_url: args.backend_url.trim(),
        intervalo: Math.max(5, args.intervalo),
        email: args.email.trim(),
        printer_name: main ? main.printer_name : args.printer_name,
        paper_width: main ? main.paper_width : (args.paper_width ?? "80mm"),
        buzzer_enabled: main ? main.buzzer_enabled : (args.buzzer_enabled ?? false),
        agent_roles: args.agent_roles ?? [],
        printers,
        supabase_url: args.supabase_url.trim(),
      };
      let text = "Config guardada";
      if (args.password) {
        state.password = args.password;
        text += ". Contraseña verificada en keyring";
      }
      return text;
    },
    list_printers: () => ["EPSON TM-T20 (USB)", "Star TSP100"],
    get_printer_status: () => null,
    get_production_areas: () => [
      { id: "a1", nombre: "Cocina Caliente", sufijo_comanda: "CC" },
      { id: "a2", nombre: "Bar & Café", sufijo_comanda: null },
    ],
    start_agent: () => {
      setTimeout(async () => {
        emit("stats", { printed: 0, errors: 0 });
        emit("status", "Connecting");
        log("Info", "Iniciando sesión en el backend...");
        await sleep(400);
        emit("status", "Sse");
        log("Sse", "Conectado al canal de eventos en tiempo real");
      }, 50);
      return null;
    },
    stop_agent: () => {
      setTimeout(() => {
        emit("status", "Disconnected");
        log("Warning", "Agente detenido");
      }, 50);
      return null;
    },
    test_print: () => {
      setTimeout(() => log("Success", "Ticket de prueba general impreso"), 50);
      return null;
    },
    test_specific_printer: ({ printerName, buzzer }) => {
      const target = String(printerName).trim();
      if (target === "") throw "Nombre o IP de impresora no especificado";
      setTimeout(() => log("Success", `Ticket de prueba impreso en ${target}${buzzer ? " (con pitido)" : ""}`), 50);
      return null;
    },
    scan_network_printers: async () => {
      await sleep(options.scanMs ?? 300);
      if (state.scanError !== null) throw state.scanError;
      return state.scanFound;
    },
    apply_update: () => null,
    dismiss_update: () => null,
    app_version: () => "1.2.6",
    check_app_update: () => state.update,
    download_and_apply_update: async () => {
      const steps = [[0, 0], [1572864, 25], [3145728, 50]];
      if (state.downloadError === null) steps.push([6291456, 100]);
      for (const [done, pct] of steps) {
        const status = pct === 100 ? "completed" : "downloading";
        emit("update-download-progress", { percent: pct, downloaded_bytes: done, total_bytes: 6291456, status });
        // Each step stays on screen long enough for a test on a busy machine to see it.
        await sleep(1200);
      }
      // A finished download answers; the program would now swap itself and restart.
      if (state.downloadError === null) return null;
      // As the program does: pages that showed the progress learn that it ended.
      emit("update_error", state.downloadError);
      throw state.downloadError;
    },
    verify_admin_pin: ({ pin: typed }) => {
      if (pin === "") throw LOCKED_SETTINGS;
      if (typed !== pin) return false;
      state.unlockedUntil = Date.now() + (options.unlockMs ?? 5 * 60 * 1000);
      return true;
    },
    recent_jobs: () => [],
    agent_snapshot: () => ({
      sequence: view.sequence,
      status: view.status,
      running: view.status !== "Disconnected",
      stats: view.stats,
      pending_update: null,
      update_under_way: false,
      update_progress: null,
      download_progress: null,
      update_error: null,
      log: view.log,
    }),
    // The stand-in keeps no tickets: every re-print falls back to the test ticket.
    reprint_job: () => ({ status: "gone" }),
    retry_job: () => ({ status: "gone" }),
    spooler_name: () => "CUPS",
    set_notifications: ({ enabled }) => enabled,
    ticket_preview: () => {
      throw "El ticket de este pedido ya no está guardado";
    },
  };

  async function serveStatic(req, res, urlPath) {
    for (const candidate of [urlPath, `${urlPath}.html`, `${urlPath.replace(/\/$/, "")}/index.html`, "/index.html"]) {
      const file = path.join(DIST, path.normalize(candidate));
      if (!file.startsWith(DIST)) continue;
      try {
        const body = await readFile(file);
        res.writeHead(200, { "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream" });
        res.end(body);
        return;
      } catch {
        // try the next candidate
      }
    }
    res.writeHead(404).end();
  }

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (!url.pathname.startsWith("/ipc/")) return serveStatic(req, res, url.pathname);

    const given = req.headers["x-tekura-token"] ?? url.searchParams.get("token");
    if (given !== token) {
      res.writeHead(401, { "Content-Type": "application/json" }).end(JSON.stringify("token inválido"));
      return;
    }
    if (url.pathname === "/ipc/events" && req.method === "GET") {
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache", Connection: "keep-alive" });
      res.write(": ok\n\n");
      clients.add(res);
      req.on("close", () => clients.delete(res));
      return;
    }
    const m = /^\/ipc\/invoke\/([a-z_]+)$/.exec(url.pathname);
    if (!m || req.method !== "POST" || !(m[1] in commands)) {
      res.writeHead(404, { "Content-Type": "application/json" }).end(JSON.stringify(`Comando desconocido: ${url.pathname}`));
      return;
    }
    let raw = "";
    for await (const chunk of req) raw += chunk;
    let args;
    try {
      args = JSON.parse(raw || "{}");
    } catch {
      res.writeHead(400, { "Content-Type": "application/json" }).end(JSON.stringify("JSON inválido"));
      return;
    }
    state.calls.push({ cmd: m[1], args });
    try {
      const result = await commands[m[1]](args);
      res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(result ?? null));
    } catch (err) {
      res.writeHead(500, { "Content-Type": "application/json" }).end(JSON.stringify(String(err)));
    }
  });

  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/?token=${encodeURIComponent(token)}`,
    origin: `http://127.0.0.1:${port}`,
    token,
    state,
    emit,
    log,
    printed,
    close: () =>
      new Promise((resolve) => {
        for (const res of clients) res.end();
        server.close(resolve);
        server.closeAllConnections?.();
      }),
  };
}

// Run by hand (`node e2e/mock-panel-server.mjs`) to look at the panel in a browser.
if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const panel = await startMockPanel();
  console.log(`Panel: ${panel.url}`);
}
