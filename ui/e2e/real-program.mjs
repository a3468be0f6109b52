// Starts the real agent, the fake backend and virtual printers on loopback for browser tests and the demo.
import { spawn } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, createWriteStream } from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

/** The three programs, from the variables scripts/test-ui.sh sets; null names the first one missing. */
export function programPaths() {
  const paths = {
    program: process.env.TEKURA_PROGRAM,
    fakeBackend: process.env.TEKURA_FAKE_BACKEND,
    virtualPrinter: process.env.TEKURA_VIRTUAL_PRINTER,
  };
  const missing = Object.entries({ TEKURA_PROGRAM: paths.program, TEKURA_FAKE_BACKEND: paths.fakeBackend, TEKURA_VIRTUAL_PRINTER: paths.virtualPrinter })
    .filter(([, v]) => !v)
    .map(([k]) => k);
  return { ...paths, missing };
}

export function tempFolder(prefix) {
  return mkdtempSync(path.join(os.tmpdir(), `${prefix}-`));
}

/**
 * Spawns a child whose output goes to `logFile`, and resolves with the first stdout line that
 * `pattern` matches. A child that exits or stays silent past `timeoutMs` rejects, naming its log.
 */
function spawnAndWaitForLine(command, args, { env, cwd, logFile, pattern, timeoutMs = 20000 }) {
  const child = spawn(command, args, { env, cwd, stdio: ["ignore", "pipe", "pipe"] });
  const log = createWriteStream(logFile, { flags: "a" });
  child.stderr.on("data", (d) => log.write(d));
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  const lines = readline.createInterface({ input: child.stdout });
  const found = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${path.basename(command)}: no start-up line in ${timeoutMs} ms (log: ${logFile})`)), timeoutMs);
    lines.on("line", (line) => {
      log.write(line + "\n");
      const m = line.match(pattern);
      if (m) {
        clearTimeout(timer);
        resolve(m);
      }
    });
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`${path.basename(command)} ended before starting (code ${code}, signal ${signal}; log: ${logFile})`));
    });
    child.once("error", (e) => {
      clearTimeout(timer);
      reject(e);
    });
  });
  // Ends the child by its own PID and reports how it ended.
  const stop = async (signal = "SIGTERM", graceMs = 10000) => {
    if (child.exitCode !== null || child.signalCode !== null) return exited;
    child.kill(signal);
    const timer = setTimeout(() => child.kill("SIGKILL"), graceMs);
    const result = await exited;
    clearTimeout(timer);
    log.end();
    return result;
  };
  return { child, found, exited, stop };
}

/** The fake backend on an ephemeral loopback port, with helpers for its control API. */
export async function startFakeBackend(binary, { port = 0, logDir } = {}) {
  const dir = logDir ?? tempFolder("tekura-fake-backend");
  const proc = spawnAndWaitForLine(binary, ["--port", String(port)], {
    env: process.env,
    logFile: path.join(dir, "fake-backend.log"),
    pattern: /^(\d+)$/,
  });
  const [, bound] = await proc.found;
  const origin = `http://127.0.0.1:${bound}`;
  async function control(method, route, body) {
    const res = await fetch(`${origin}/__control/${route}`, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`fake backend ${method} ${route}: ${res.status} ${text}`);
    return text ? JSON.parse(text) : null;
  }
  return {
    port: Number(bound),
    origin,
    apiUrl: `${origin}/api`,
    pid: proc.child.pid,
    control,
    state: () => control("GET", "state"),
    requests: () => control("GET", "requests"),
    pushEvent: (event, data) => control("POST", "events", { event, data }),
    close: () => proc.stop(),
  };
}

/**
 * A virtual ESC/POS printer on host:9100 (loopback), storing what it receives in its own folder.
 * Its status answers come from the file `state` there (ready, paper-out, paper-near-end,
 * cover-open, silent), read again at every request: `setState` switches a running printer.
 */
export async function startVirtualPrinter(binary, { host, port = 9100, dir, render = true }) {
  const folder = dir ?? tempFolder("tekura-virtual-printer");
  mkdirSync(folder, { recursive: true });
  const stateFile = path.join(folder, "state");
  const args = ["--host", host, "--port", String(port), "--dir", folder, "--state-file", stateFile];
  if (render) args.push("--render");
  const proc = spawnAndWaitForLine(binary, args, {
    env: process.env,
    logFile: path.join(folder, "virtual-printer.log"),
    pattern: /^listening (\S+)$/,
  });
  const [, address] = await proc.found;
  return {
    address,
    dir: folder,
    pid: proc.child.pid,
    /** The stored tickets' raw bytes, oldest first. */
    tickets: () =>
      readdirSync(folder)
        .filter((f) => /^ticket-\d+\.bin$/.test(f))
        .sort()
        .map((f) => readFileSync(path.join(folder, f))),
    stateFile,
    setState: (state) => writeFileSync(stateFile, `${state}\n`),
    close: () => proc.stop(),
  };
}

/** A complete settings file for the agent: its first-start values with `overrides` on top. */
export function agentSettings(overrides = {}) {
  return {
    backend_url: "http://127.0.0.1:1/api",
    intervalo: 30,
    email: "",
    printer_name: "",
    paper_width: "80mm",
    buzzer_enabled: false,
    agent_roles: [],
    printers: [],
    supabase_url: "",
    ...overrides,
  };
}

/**
 * The agent copied into a fresh folder (it keeps its settings beside itself), started headless
 * with a private HOME and no session bus, so the password lands in the encrypted fallback file.
 */
export async function startProgram(binary, { config, env = {}, folder } = {}) {
  const dir = folder ?? tempFolder("tekura-agent");
  const home = path.join(dir, "home");
  mkdirSync(home, { recursive: true });
  const exe = path.join(dir, "tekura-printer");
  copyFileSync(binary, exe);
  const configPath = path.join(dir, "tekura_config.json");
  if (config) writeFileSync(configPath, JSON.stringify(config, null, 2));
  const proc = spawnAndWaitForLine(exe, ["--headless"], {
    cwd: dir,
    env: {
      PATH: process.env.PATH ?? "/usr/bin:/bin",
      HOME: home,
      DISPLAY: "",
      WAYLAND_DISPLAY: "",
      DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent",
      ...env,
    },
    logFile: path.join(dir, "program.log"),
    // The token is on the line only on a terminal; through a pipe the line names the file that holds it.
    pattern: /^Panel: (?:(http:\/\/127\.0\.0\.1:\d+\/\?token=\S+)|http:\/\/127\.0\.0\.1:\d+\/ \(.* está en (.+)\))$/,
  });
  const [, shown, file] = await proc.found;
  const url = shown ?? readFileSync(file, "utf8").trim();
  const [, port, token] = url.match(/^http:\/\/127\.0\.0\.1:(\d+)\/\?token=(\S+)$/);
  const origin = `http://127.0.0.1:${port}`;
  return {
    url,
    origin,
    token,
    dir,
    configPath,
    pid: proc.child.pid,
    readConfig: () => JSON.parse(readFileSync(configPath, "utf8")),
    readConfigText: () => readFileSync(configPath, "utf8"),
    /** Calls a command the way the panel does; rejects with the program's error text. */
    async invoke(cmd, args = {}) {
      const res = await fetch(`${origin}/ipc/invoke/${cmd}`, {
        method: "POST",
        headers: { "X-Tekura-Token": token, "Content-Type": "application/json" },
        body: JSON.stringify(args),
      });
      const body = await res.text();
      if (res.status !== 200) throw new Error(`${cmd}: ${res.status} ${body}`);
      return JSON.parse(body);
    },
    /** Sends SIGTERM and resolves with the exit status. */
    close: () => proc.stop(),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

/** Polls `check` (sync or async) until it returns a truthy value; rejects with `what` after `timeoutMs`. */
export async function eventually(check, what, timeoutMs = 15000, stepMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message ?? last}` : ""}`);
    await new Promise((r) => setTimeout(r, stepMs));
  }
}

// Code page 858 places of the accented letters that Spanish tickets use.
const CP858 = { "Ç": 0x80, "ü": 0x81, "é": 0x82, "á": 0xa0, "í": 0xa1, "ó": 0xa2, "ú": 0xa3, "ñ": 0xa4, "Ñ": 0xa5,
  "ª": 0xa6, "º": 0xa7, "¿": 0xa8, "¡": 0xad, "É": 0x90, "Á": 0xb5, "Í": 0xd6, "Ó": 0xe0, "Ú": 0xe9, "€": 0xd5 };

/**
 * A standard Base64 ESC/POS ticket: initialise, code page 858, the lines (an object
 * `{ bold: text }` prints bold), a feed. Characters outside code page 858 become "?".
 */
export function escposTicket(lines) {
  const bytes = [0x1b, 0x40, 0x1b, 0x74, 0x13];
  const text = (t) => {
    for (const ch of t) {
      const code = ch.codePointAt(0);
      bytes.push(code < 0x80 ? code : (CP858[ch] ?? 0x3f));
    }
  };
  for (const line of lines) {
    if (typeof line === "object") {
      bytes.push(0x1b, 0x45, 1);
      text(line.bold);
      bytes.push(0x1b, 0x45, 0);
    } else {
      text(line);
    }
    bytes.push(0x0a);
  }
  bytes.push(0x1b, 0x64, 0x03);
  return Buffer.from(bytes).toString("base64");
}
