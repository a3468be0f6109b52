// How often the idle agent wakes: the real program signed in to the fake backend with its stream
// open and no jobs, its threads' context switches read from /proc over a window (default 60 s).
// Side by side in one run: without a desktop, and with one (a private session bus), where the agent
// keeps its tray icon. Also prints each run's resident memory.
// Usage: TEKURA_PROGRAM=... TEKURA_FAKE_BACKEND=... TEKURA_VIRTUAL_PRINTER=... node bench/idle_wakeups.mjs [seconds]
import { spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { agentSettings, programPaths, startFakeBackend, startProgram, startVirtualPrinter, tempFolder } from "../ui/e2e/real-program.mjs";

const seconds = Number(process.argv[2] ?? 60);
const bins = programPaths();
if (bins.missing.length) throw new Error(`missing: ${bins.missing.join(", ")}`);

// Voluntary switches per thread: each is a thread going to sleep, so one per wake-up.
function switches(pid) {
  const out = new Map();
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    const status = readFileSync(`/proc/${pid}/task/${task}/status`, "utf8");
    const name = status.match(/^Name:\s+(.*)$/m)[1];
    out.set(`${task} ${name}`, Number(status.match(/^voluntary_ctxt_switches:\s+(\d+)/m)[1]));
  }
  return out;
}

// The agent's resident memory, from /proc.
function residentKb(pid) {
  return Number(readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+)/m)[1]);
}

// A session bus of its own, for the run with the tray icon (which needs a desktop session).
function privateBus() {
  const child = spawn("dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  return new Promise((resolve, reject) => {
    child.stdout.once("data", (d) => resolve({ address: String(d).trim(), close: () => child.kill("SIGTERM") }));
    child.once("error", reject);
  });
}

// One idle run: `env` decides whether the agent has a desktop (and so its tray icon).
async function measure(label, env) {
  const folder = tempFolder("tekura-idle");
  const backend = await startFakeBackend(bins.fakeBackend, { logDir: folder });
  const printer = await startVirtualPrinter(bins.virtualPrinter, { host: "127.0.0.1", port: 0, dir: path.join(folder, "p") });
  await backend.control("POST", "login", { email: "idle@shop.test", password: "s3creta" });
  const mapping = { id: "k", name: "Cocina", role: "cocina", printer_name: printer.address, paper_width: "80mm", buzzer_enabled: false, is_enabled: true };
  const settings = agentSettings({ backend_url: backend.apiUrl, email: "idle@shop.test", printer_name: printer.address, printers: [mapping] });
  const agent = await startProgram(bins.program, { config: settings, folder: path.join(folder, "agente"), env });
  try {
    const loaded = await agent.invoke("load_config");
    await agent.invoke("save_config", { args: { ...settings, backend_url: loaded.backend_url, supabase_url: loaded.supabase_url, intervalo: loaded.intervalo, password: "s3creta" } });
    await agent.invoke("start_agent");
    for (let i = 0; i < 200 && (await backend.state()).open_streams === 0; i++) await new Promise((r) => setTimeout(r, 50));
    await new Promise((r) => setTimeout(r, 3000));  // past the start-up work
    const before = switches(agent.pid);
    await new Promise((r) => setTimeout(r, seconds * 1000));
    const after = switches(agent.pid);
    let woke = 0;
    const busiest = [];
    for (const [thread, count] of after) {
      const n = count - (before.get(thread) ?? 0);
      woke += n;
      if (n > 0) busiest.push(`${thread}: ${n}`);
    }
    const rss = residentKb(agent.pid);
    console.log(`${label.padEnd(28)} ${(woke / seconds).toFixed(2).padStart(8)}/s ${String(woke).padStart(6)} in ${seconds} s ${String(after.size).padStart(4)} threads ${(rss / 1024).toFixed(1).padStart(7)} MB`);
    console.log(`  by thread: ${busiest.join(", ")}`);
  } finally {
    await agent.close();
    await printer.close();
    await backend.close();
  }
}

console.log(`idle agent, stream open, no jobs          wake-ups          threads   resident`);
await measure("without a desktop (no icon)", {});
const bus = await privateBus();
try {
  await measure("with the tray icon", { DISPLAY: ":99", DBUS_SESSION_BUS_ADDRESS: bus.address });
} finally {
  bus.close();
}
