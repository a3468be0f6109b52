// How often the idle agent wakes: the real program signed in to the fake backend with its stream
// open and no jobs, its threads' context switches read from /proc over a window (default 60 s).
// Usage: TEKURA_PROGRAM=... TEKURA_FAKE_BACKEND=... TEKURA_VIRTUAL_PRINTER=... node bench/idle_wakeups.mjs [seconds]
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

const folder = tempFolder("tekura-idle");
const backend = await startFakeBackend(bins.fakeBackend, { logDir: folder });
const printer = await startVirtualPrinter(bins.virtualPrinter, { host: "127.0.0.1", port: 0, dir: path.join(folder, "p") });
await backend.control("POST", "login", { email: "idle@shop.test", password: "s3creta" });
const mapping = { id: "k", name: "Cocina", role: "cocina", printer_name: printer.address, paper_width: "80mm", buzzer_enabled: false, is_enabled: true };
const settings = agentSettings({ backend_url: backend.apiUrl, email: "idle@shop.test", printer_name: printer.address, printers: [mapping] });
const agent = await startProgram(bins.program, { config: settings, folder: path.join(folder, "agente") });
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
  console.log(`idle agent, stream open, no jobs: ${woke} wake-ups in ${seconds} s = ${(woke / seconds).toFixed(2)}/s (${after.size} threads)`);
  console.log(`  by thread: ${busiest.join(", ")}`);
} finally {
  await agent.close();
  await printer.close();
  await backend.close();
}
