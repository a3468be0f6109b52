// Browser tests of the embedded panel served by the real agent, with the fake backend and virtual
// printers on loopback, in Debian's Chromium.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { sign } from "node:crypto";
import { mkdirSync, readFileSync, readdirSync, rmSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { agentSettings, escposTicket, eventually, programPaths, startFakeBackend, startProgram, startVirtualPrinter, tempFolder } from "./real-program.mjs";

const ARTIFACTS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "artifacts");
mkdirSync(ARTIFACTS, { recursive: true });

const bins = programPaths();
// A prefix of its own, so printers of other test suites running at the same time are not found.
const SCAN_PREFIX = "127.0.93";
const PIN = "2468";

let browser;
before(async () => {
  if (bins.missing.length) return;
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
});
after(async () => {
  await browser?.close();
});

/** Everything one test starts, stopped in reverse order; the agent must end with status 0. */
class Scene {
  constructor() {
    this.closers = [];
    this.folders = [];
  }
  folder(prefix) {
    const f = tempFolder(prefix);
    this.folders.push(f);
    return f;
  }
  async backend() {
    const b = await startFakeBackend(bins.fakeBackend, { logDir: this.folder("tekura-e2e-backend") });
    this.closers.push(() => b.close());
    return b;
  }
  async printer(host) {
    const p = await startVirtualPrinter(bins.virtualPrinter, { host, dir: path.join(this.folder("tekura-e2e-printer"), host) });
    this.closers.push(() => p.close());
    return p;
  }
  async program(options = {}) {
    const p = await startProgram(bins.program, { ...options, folder: this.folder("tekura-e2e-agent"), env: { TEKURA_SCAN_PREFIXES: SCAN_PREFIX, ...options.env } });
    this.programExit = null;
    this.closers.push(async () => {
      this.programExit = await p.close();
    });
    return p;
  }
  /** Ends `agent` (it must exit cleanly) and starts the program again in the same folder. */
  async restart(agent, options = {}) {
    assert.deepEqual(await agent.close(), { code: 0, signal: null });
    const p = await startProgram(bins.program, { ...options, folder: agent.dir, env: { TEKURA_SCAN_PREFIXES: SCAN_PREFIX, ...options.env } });
    this.closers.push(async () => {
      this.programExit = await p.close();
    });
    return p;
  }
  async page(url) {
    const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
    this.pageErrors = [];
    page.on("pageerror", (e) => this.pageErrors.push(String(e)));
    this.closers.push(() => page.close());
    await page.goto(url);
    await page.locator("#email").waitFor();
    return page;
  }
  /** Stops everything; the folders (logs, tickets, settings) stay only when the test failed. */
  async close(passed) {
    for (const close of this.closers.reverse()) await close().catch(() => {});
    if (passed) for (const f of this.folders) rmSync(f, { recursive: true, force: true });
    else console.error(`kept for inspection: ${this.folders.join(" ")}`);
  }
}

const logConsole = (page) => page.getByTestId("log-console");
// The tab's name carries the printer count once there are printers.
const printersTab = (page) => page.getByRole("button", { name: /^Impresoras( \d+)?$/ });
const ticketText = (bytes) => bytes.toString("latin1");

/** Records every text the status pill shows, so a passing state is seen however short it is. */
async function recordPill(page) {
  await page.evaluate(() => {
    const seen = [];
    window.__pillTexts = seen;
    const note = () => {
      const text = document.querySelector('[data-testid="status-pill"]')?.textContent?.trim();
      if (text && seen.at(-1) !== text) seen.push(text);
    };
    note();
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}

/**
 * Publishes a signed manifest for 1.3.0 on `backend` whose 3 MiB file stalls after the first MiB
 * for `stallMs`, so a download is seen under way; its digest never matches, so it ends in an error.
 */
async function offerUpdate(backend, { stallMs }) {
  const file = "tekura-printer-1.3.0";
  const downloadUrl = `${backend.origin}/downloads/${file}`;
  // Signed with the test build's release key: the agent uses no manifest without a valid signature.
  const manifest = JSON.stringify({
    version: "1.3.0", notes: "Impresión más rápida\nNuevo panel", download_url: downloadUrl, sha256: "0".repeat(64),
    linux_x86_64_url: downloadUrl, linux_x86_64_sha256: "0".repeat(64), mandatory: false,
  });
  const signature = sign("sha256", Buffer.from(manifest), { key: readFileSync(process.env.TEKURA_UPDATE_SIGNING_KEY), dsaEncoding: "der" });
  await backend.control("POST", "files", { path: "/api/v1/update/latest.json", content_type: "application/json", body: manifest });
  await backend.control("POST", "files", { path: "/api/v1/update/latest.json.sig", content_type: "text/plain", body: signature.toString("base64") + "\n" });
  const payload = Buffer.alloc(3 * 1024 * 1024, 0x5a).toString("base64");
  await backend.control("POST", "script", {
    method: "GET",
    path: `/downloads/${file}`,
    answers: [{ status: 200, body_base64: payload, content_type: "application/octet-stream", stall_after: 1024 * 1024, stall_ms: stallMs, times: -1 }],
  });
  return { file, downloadUrl };
}

describe("control panel against the real agent", { skip: bins.missing.length ? `set ${bins.missing.join(", ")} (scripts/test-ui.sh does)` : false }, () => {
  test("first start, the start checks, saving, network settings and a pushed job printed and counted", async () => {
    const scene = new Scene();
    let passed = false;
    try {
      const backend = await scene.backend();
      const caja = await scene.printer(`${SCAN_PREFIX}.21`);
      const agent = await scene.program();
      const page = await scene.page(agent.url);

      // Defaults of a first start.
      await page.getByText("Servicio en Espera").waitFor();
      assert.equal(await page.getByTestId("status-pill").innerText(), "Desconectado");
      assert.equal(await page.inputValue("#email"), "");
      assert.equal(await page.getAttribute("#password", "placeholder"), "Tu contraseña");
      await page.getByText("Sin impresoras configuradas aún.").waitFor();
      assert.equal(await page.getByTestId("counter-printed").innerText(), "0");
      await page.getByTestId("update-check").click();
      await page.getByText("Versión actualizada (v1.2.6)").waitFor();

      // Start refuses with each precondition in turn and invokes nothing.
      await page.getByRole("button", { name: "Ver registros en vivo" }).click();
      const start = () => page.getByRole("button", { name: "Iniciar Agente" }).click();
      await start();
      await logConsole(page).getByText("Faltan credenciales: Introduce tu correo electrónico y haz clic en 'Guardar Ajustes'.").waitFor();
      await page.fill("#email", "caja@restaurante.test");
      await start();
      await logConsole(page).getByText("Faltan credenciales: Introduce tu contraseña y haz clic en 'Guardar Ajustes'.").waitFor();
      await page.fill("#password", "clave-secreta-7");
      await start();
      await logConsole(page).getByText("Detectamos cambios de contraseña sin guardar. Haz clic en 'Guardar Ajustes' antes de iniciar.").waitFor();

      // "Guardar Ajustes" stores the e-mail in the file and the password outside it.
      await printersTab(page).click();
      await page.getByRole("main").getByRole("button", { name: "Guardar Ajustes" }).click();
      await page.getByRole("main").getByRole("button", { name: "Ajustes Guardados" }).waitFor();
      await page.getByText("Guardada", { exact: true }).waitFor();
      assert.equal(await page.inputValue("#password"), "");
      assert.equal(agent.readConfig().email, "caja@restaurante.test");
      assert.ok(!agent.readConfigText().includes("clave-secreta-7"), "the password must not be in the settings file");
      await start();
      await page.getByRole("button", { name: "Monitor", exact: true }).click();
      await logConsole(page)
        .getByText("Falta configurar hardware: Añade al menos una impresora en la pestaña 'Impresoras' antes de iniciar.")
        .waitFor();

      // The cash-desk printer, saved at once.
      await printersTab(page).click();
      await page.getByRole("button", { name: "Añadir Impresora" }).first().click();
      assert.equal(await page.inputValue("#form-name"), "Impresora Caja");
      await page.fill("#form-target", caja.address);
      await page.getByRole("button", { name: "Añadir Impresora" }).last().click();
      await eventually(() => agent.readConfig().printers?.[0]?.printer_name === caja.address, "the printer in the settings file");

      // Network settings: the wrong PIN is refused, the right one opens them; apply saves.
      await page.getByRole("button", { name: "Ajustes de Red" }).click();
      await page.fill("#admin-pin", "1111");
      await page.getByRole("button", { name: "Entrar" }).click();
      await page.getByText("PIN Incorrecto").waitFor();
      await page.fill("#admin-pin", PIN);
      await page.getByRole("button", { name: "Entrar" }).click();
      await page.getByText("URL Backend API").waitFor();
      assert.equal(await page.inputValue("#backend-url"), "http://127.0.0.1:1/api");
      await page.fill("#backend-url", backend.apiUrl);
      await page.getByRole("button", { name: "Aplicar Ajustes" }).click();
      await eventually(() => agent.readConfig().backend_url === backend.apiUrl, "the backend address in the settings file");
      assert.ok(!agent.readConfigText().includes(PIN), "the administrator PIN must not be in the settings file");
      assert.ok(!(await page.content()).includes(PIN));

      // Start: the sign-in must carry the saved password; a slow register keeps "Conectando…" visible.
      await backend.control("POST", "login", { email: "caja@restaurante.test", password: "clave-secreta-7" });
      await backend.control("POST", "script", { method: "POST", path: "/api/agent/register", answers: [{ status: 200, json: { ok: true }, delay_ms: 1500 }] });
      await page.getByRole("button", { name: "Monitor", exact: true }).click();
      await recordPill(page);
      await start();
      await page.getByTestId("status-pill").getByText("Conectado", { exact: true }).waitFor({ timeout: 20000 });
      const pill = await page.evaluate(() => window.__pillTexts);
      assert.ok(pill.indexOf("Conectando…") >= 0 && pill.indexOf("Conectando…") < pill.indexOf("Conectado"), pill.join(" → "));
      await page.getByText("Servicio de Impresión Activo").waitFor();

      // A job pushed on the event stream is printed, reported, listed, logged and counted.
      await eventually(async () => (await backend.state()).open_streams > 0, "the agent's event stream");
      await backend.pushEvent("print_job", {
        id: "job-1042",
        impresion_id: "imp-1042",
        numero_pedido: "1042",
        target_role: "caja",
        job_type: "factura",
        ticket_formateado: escposTicket([{ bold: "FACTURA 1042" }, "Menú del día   12.50 €"]),
      });
      await page.getByText("Últimos Trabajos Procesados").waitFor({ timeout: 20000 });
      await page.getByTestId("recent-jobs").getByText("Pedido #1042").waitFor();
      await page.getByText("1 impreso(s) en esta sesión del agente").waitFor();
      await logConsole(page).getByText("Pedido #1042 impreso en", { exact: false }).first().waitFor();
      await page.waitForFunction(() => document.querySelector('[data-testid="counter-printed"]')?.textContent === "1");
      const printed = await eventually(() => caja.tickets().find((t) => ticketText(t).includes("FACTURA 1042")), "the ticket on the virtual printer");
      assert.ok(printed.includes(Buffer.from([0x4d, 0x65, 0x6e, 0xa3])), "the ticket's own bytes reach the printer unchanged");
      await eventually(async () => (await backend.state()).reports.some((r) => r.outcome === "success"), "the success report");

      await page.screenshot({ path: path.join(ARTIFACTS, "monitor.png") });

      await page.getByRole("button", { name: "Detener Agente" }).click();
      await page.getByTestId("status-pill").getByText("Desconectado").waitFor({ timeout: 20000 });
      assert.deepEqual(scene.pageErrors, []);

      // The recent jobs outlive a restart of the program: the list comes back from its print journal.
      const again = await scene.restart(agent);
      const reopened = await scene.page(again.url);
      await reopened.getByRole("button", { name: "Monitor", exact: true }).click();
      await reopened.getByTestId("recent-jobs").getByText("Pedido #1042").waitFor({ timeout: 20000 });

      // After the restart the row still reaches the order's own ticket: its preview reads as printed,
      // and "Re-imprimir" sends the same bytes (with the finishing) again while the backend hears nothing.
      const row = reopened.getByTestId("recent-job").filter({ hasText: "Pedido #1042" });
      await row.getByRole("button", { name: "Ver ticket" }).click();
      const preview = row.getByTestId("ticket-preview");
      await preview.getByText("[NEGRITA]FACTURA 1042[/NEGRITA]", { exact: false }).waitFor();
      assert.match(await preview.innerText(), /Menú del día {3}12\.50 €/);
      const posted = async () => (await backend.requests()).filter((r) => r.method !== "GET").length;
      const postedBefore = await posted();
      const ticketsBefore = caja.tickets().length;
      await row.getByRole("button", { name: "Re-imprimir" }).click();
      await eventually(() => caja.tickets().length === ticketsBefore + 1, "the re-printed ticket");
      assert.deepEqual(caja.tickets().at(-1), printed, "the very bytes of the first print, finishing included");
      await reopened.getByRole("button", { name: "Ver registros en vivo" }).click();
      await logConsole(reopened).getByText("Pedido #1042 re-impreso en", { exact: false }).waitFor();
      assert.equal(await reopened.getByText("Re-impresión de prueba enviada", { exact: false }).count(), 0);
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(await posted(), postedBefore, "a re-print is never reported");
      assert.equal(await reopened.getByTestId("counter-printed").innerText(), "0");
      assert.deepEqual(scene.pageErrors, []);
      passed = true;
    } finally {
      await scene.close(passed);
    }
    assert.deepEqual(scene.programExit, { code: 0, signal: null });
  });

  test("printers tab: scan, configure, add, edit, disable, delete saved at once, and the test ticket", async () => {
    const scene = new Scene();
    let passed = false;
    try {
      const kitchen = await scene.printer(`${SCAN_PREFIX}.31`);
      const bar = await scene.printer(`${SCAN_PREFIX}.32`);
      const agent = await scene.program();
      const page = await scene.page(agent.url);
      const saved = () => agent.readConfig().printers ?? [];

      await printersTab(page).click();
      await page.getByText("Sin impresoras configuradas", { exact: true }).waitFor();

      // The scan finds both virtual printers; "Configurar" makes the kitchen printer, then a general one.
      await page.getByRole("button", { name: "Escanear Red Wi-Fi" }).click();
      await page.getByText("Impresoras detectadas en tu red local").waitFor({ timeout: 30000 });
      const results = page.getByTestId("scan-results");
      await results.getByText(kitchen.address).waitFor();
      await results.getByText(bar.address).waitFor();
      await results.getByRole("button", { name: "Configurar" }).first().click();
      await eventually(() => saved().length === 1, "the scanned printer in the settings file");
      assert.deepEqual(
        (({ name, role, printer_name, buzzer_enabled, is_enabled }) => ({ name, role, printer_name, buzzer_enabled, is_enabled }))(saved()[0]),
        { name: "Impresora Cocina", role: "cocina", printer_name: kitchen.address, buzzer_enabled: true, is_enabled: true },
      );
      await results.getByRole("button", { name: "Configurar" }).click();
      await eventually(() => saved().length === 2, "the second scanned printer");
      assert.deepEqual([saved()[1].name, saved()[1].role, saved()[1].printer_name], ["Impresora Red 2", "general", bar.address]);
      await page.getByText("Se encontraron 2 impresora(s) en tu red local.").waitFor();

      // Add: no cash-desk printer yet, so the form pre-fills one.
      await page.getByRole("button", { name: "Añadir Impresora" }).first().click();
      assert.equal(await page.inputValue("#form-name"), "Impresora Caja");
      assert.equal(await page.inputValue("#form-role"), "caja");
      await page.fill("#form-target", `${SCAN_PREFIX}.33:9100`);
      await page.waitForTimeout(600); // the form's fade-in
      await page.screenshot({ path: path.join(ARTIFACTS, "printers-form.png") });
      await page.getByRole("button", { name: "Añadir Impresora" }).last().click();
      await eventually(() => saved().length === 3, "the added printer");
      const added = saved()[2];
      assert.deepEqual([added.name, added.role, added.printer_name, added.buzzer_enabled], ["Impresora Caja", "caja", `${SCAN_PREFIX}.33:9100`, false]);

      // Edit keeps the id; disable and delete are saved at once too.
      const cards = page.getByTestId("printer-list").locator(":scope > div");
      await cards.nth(2).getByRole("button", { name: "Editar" }).click();
      await page.fill("#form-name", "Caja Principal");
      await page.getByRole("button", { name: "Guardar Cambios" }).click();
      await eventually(() => saved()[2]?.name === "Caja Principal", "the edited name");
      assert.equal(saved()[2].id, added.id);
      await cards.nth(1).getByRole("switch").click();
      await eventually(() => saved()[1]?.is_enabled === false, "the disabled printer");
      await page.getByText("2 de 3 impresoras activas").waitFor();
      await cards.nth(1).getByRole("button", { name: "Eliminar" }).click();
      await eventually(() => saved().map((p) => p.name).join("|") === "Impresora Cocina|Caja Principal", "the deleted printer");

      // "Test" prints the specific test ticket, naming its destination, on that printer.
      await page.getByRole("button", { name: "Monitor", exact: true }).click();
      await page.getByRole("button", { name: "Ver registros en vivo" }).click();
      await printersTab(page).click();
      await cards.nth(0).getByRole("button", { name: "Test" }).click();
      // (The scan's probes left empty tickets behind: only tickets with bytes count.)
      const ticket = await eventually(() => kitchen.tickets().find((t) => t.length > 0), "the test ticket on the kitchen printer");
      assert.match(ticketText(ticket), new RegExp(`Destino: ${kitchen.address.replaceAll(".", "\\.")}`));
      assert.equal(bar.tickets().filter((t) => t.length > 0).length, 0);
      await page.getByRole("button", { name: "Monitor", exact: true }).click();
      await logConsole(page).getByText(`Prueba enviada a ${kitchen.address}`).waitFor();
      assert.deepEqual(scene.pageErrors, []);
      passed = true;
    } finally {
      await scene.close(passed);
    }
    assert.deepEqual(scene.programExit, { code: 0, signal: null });
  });

  test("printer badges: ready, paper out once the printer says so, back to ready, and unreachable", async () => {
    const scene = new Scene();
    let passed = false;
    try {
      const kitchen = await scene.printer(`${SCAN_PREFIX}.41`);
      const mapping = (id, name, role, target) => ({ id, name, role, printer_name: target, paper_width: "80mm", buzzer_enabled: false, is_enabled: true });
      const config = agentSettings({
        printers: [mapping("p-cocina", "Cocina", "cocina", kitchen.address), mapping("p-caja", "Caja", "caja", `${SCAN_PREFIX}.42:9100`)],
      });
      const agent = await scene.program({ config });
      const page = await scene.page(agent.url);
      const inSidebar = (name) => page.getByTestId("hardware-printer").filter({ hasText: name }).getByTestId("printer-status");
      const onCard = (name) => page.getByTestId("printer-list").locator(":scope > div").filter({ hasText: name }).getByTestId("printer-status");
      const shows = (badge, text) => badge.getByText(text, { exact: true }).waitFor({ timeout: 10000 });

      // The dashboard asks as it opens.
      await shows(inSidebar("Cocina"), "Lista");
      await shows(inSidebar("Caja"), "Sin conexión");

      // The roll runs out; opening the Printers tab asks again at once.
      kitchen.setState("paper-out");
      await printersTab(page).click();
      await shows(onCard("Cocina"), "Sin papel");
      await shows(inSidebar("Cocina"), "Sin papel");
      await shows(onCard("Caja"), "Sin conexión");
      // The badge is short; its tooltip says why in plain words.
      assert.equal(await onCard("Caja").getAttribute("title"), "No responde (conexión rechazada)");
      await page.screenshot({ path: path.join(ARTIFACTS, "printer-paper-out.png") });

      // A new roll, and back on the dashboard the badge says so.
      kitchen.setState("ready");
      await page.getByRole("button", { name: "Monitor", exact: true }).click();
      await shows(inSidebar("Cocina"), "Lista");
      // Asking for the state printed nothing.
      assert.equal(kitchen.tickets().length, 0);
      assert.deepEqual(scene.pageErrors, []);
      passed = true;
    } finally {
      await scene.close(passed);
    }
    assert.deepEqual(scene.programExit, { code: 0, signal: null });
  });

  test("an offered update shows in the banner and dialog, the download moves, a digest mismatch is shown", async () => {
    const scene = new Scene();
    let passed = false;
    try {
      const backend = await scene.backend();
      const { file, downloadUrl } = await offerUpdate(backend, { stallMs: 2500 });
      const agent = await scene.program({ config: agentSettings({ backend_url: backend.apiUrl }) });
      const page = await scene.page(agent.url);

      // The start-up check finds the manifest at the configured backend.
      await page.getByText("Nueva versión disponible · v1.3.0").waitFor({ timeout: 20000 });
      await page.getByTestId("update-banner").getByRole("button", { name: "Actualizar ahora" }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByText("TeKura Printer · v1.3.0").waitFor();
      await dialog.getByText("Impresión más rápida").waitFor();

      // What the agent reports while downloading, as the page receives it (React may fold reports
      // that arrive together into one drawing, so the drawn dialog alone cannot show each step).
      await page.evaluate(() => {
        const seen = [];
        window.__progress = seen;
        const token = new URLSearchParams(location.search).get("token");
        const source = new EventSource(`/ipc/events?token=${encodeURIComponent(token)}`);
        source.addEventListener("update-download-progress", (e) => seen.push(JSON.parse(e.data)));
      });
      await dialog.getByRole("button", { name: "Actualizar Ahora" }).click();
      await dialog.getByText("Descargando actualización…").waitFor();
      assert.equal(await dialog.getByRole("button", { name: "Cancelar" }).isDisabled(), true);
      await page.screenshot({ path: path.join(ARTIFACTS, "update-dialog.png") });

      // The whole file arrives, then its digest does not match: the error shows and retry is offered.
      const error = page.getByTestId("dialog-error");
      await error.waitFor({ timeout: 30000 });
      assert.match(await error.innerText(), /SHA-256/);
      await page.screenshot({ path: path.join(ARTIFACTS, "update-dialog-error.png") });
      assert.equal(await dialog.getByRole("button", { name: "Cancelar" }).isDisabled(), false);
      assert.equal(await dialog.getByRole("button", { name: "Actualizar Ahora" }).isDisabled(), false);
      const progress = await page.evaluate(() => window.__progress);
      const moving = progress.filter((p) => p.percent > 0 && p.percent < 100 && p.total_bytes === 3 * 1024 * 1024);
      assert.ok(moving.length > 0, `a report between 0 and 100 % of the 3 MiB: ${JSON.stringify(progress)}`);
      const requests = await backend.requests();
      assert.ok(requests.some((r) => r.method === "GET" && r.path === `/downloads/${file}`));
      // Nothing was swapped: the running program is still the one in its folder.
      assert.ok(!readdirSync(agent.dir).some((f) => f.endsWith(".new")), readdirSync(agent.dir).join(","));
      assert.deepEqual(scene.pageErrors, []);
      passed = true;
    } finally {
      await scene.close(passed);
    }
    assert.deepEqual(scene.programExit, { code: 0, signal: null });
  });

  test("a panel opened late shows the truth: after jobs printed, in two tabs at once, and after a Stop", async () => {
    const scene = new Scene();
    let passed = false;
    try {
      const backend = await scene.backend();
      const caja = await scene.printer(`${SCAN_PREFIX}.31`);
      const settings = agentSettings({
        backend_url: backend.apiUrl,
        email: "caja@restaurante.test",
        printers: [{ id: "p1", name: "Caja", role: "caja", printer_name: caja.address, paper_width: "80mm", buzzer_enabled: false, is_enabled: true }],
      });
      const agent = await scene.program({ config: settings });
      await agent.invoke("verify_admin_pin", { pin: PIN });
      await agent.invoke("save_config", { args: { ...settings, password: "clave-7" } });
      await backend.control("POST", "login", { email: "caja@restaurante.test", password: "clave-7" });

      // The agent runs and prints three jobs before any page is open.
      await agent.invoke("start_agent");
      await eventually(async () => (await backend.state()).open_streams > 0, "the agent's event stream");
      const push = (n) =>
        backend.pushEvent("print_job", {
          id: `job-${n}`, impresion_id: `imp-${n}`, numero_pedido: String(n), target_role: "caja", job_type: "factura",
          ticket_formateado: escposTicket([{ bold: `FACTURA ${n}` }]),
        });
      for (const n of [2001, 2002, 2003]) await push(n);
      await eventually(async () => (await backend.state()).reports.filter((r) => r.outcome === "success").length === 3, "three success reports");

      const counter = (page, value) =>
        page.waitForFunction((v) => document.querySelector('[data-testid="counter-printed"]')?.textContent === v, value);
      const openLog = async (page) => {
        await page.getByRole("button", { name: "Ver registros en vivo" }).click();
        await logConsole(page).waitFor();
      };
      const linesOf = async (page, text) => logConsole(page).getByText(text, { exact: false }).count();

      // Connected, counted, with the stop button, the locked settings and this run's log lines, each once.
      const first = await scene.page(agent.url);
      await first.getByTestId("status-pill").getByText("Conectado", { exact: true }).waitFor({ timeout: 10000 });
      await counter(first, "3");
      await first.getByText("Servicio de Impresión Activo").waitFor();
      await first.getByRole("button", { name: "Detener Agente" }).waitFor();
      assert.equal(await first.isDisabled("#email"), true);
      await openLog(first);
      for (const n of [2001, 2002, 2003]) assert.equal(await linesOf(first, `Pedido #${n} impreso en`), 1, `line of ${n}`);
      await first.screenshot({ path: path.join(ARTIFACTS, "opened-while-running.png") });

      // A second tab shows the same; a job printed while both are open reaches both once.
      const second = await scene.page(agent.url);
      await second.getByTestId("status-pill").getByText("Conectado", { exact: true }).waitFor({ timeout: 10000 });
      await counter(second, "3");
      await openLog(second);
      await push(2004);
      for (const page of [first, second]) {
        await counter(page, "4");
        await logConsole(page).getByText("Pedido #2004 impreso en", { exact: false }).waitFor();
      }
      assert.equal(await logConsole(first).innerText(), await logConsole(second).innerText());
      assert.equal(await linesOf(second, "Pedido #2004 impreso en"), 1);

      // Stopped from one tab: both follow, and a reload still shows the stopped agent with its counters.
      await first.getByRole("button", { name: "Detener Agente" }).click();
      for (const page of [first, second]) await page.getByTestId("status-pill").getByText("Desconectado").waitFor({ timeout: 10000 });
      await second.reload();
      await second.locator("#email").waitFor();
      await second.getByRole("button", { name: "Iniciar Agente" }).waitFor();
      await second.getByText("Servicio en Espera").waitFor();
      await counter(second, "4");
      assert.equal(await second.isDisabled("#email"), false);
      await openLog(second);
      await logConsole(second).getByText("Agente detenido").waitFor();
      assert.equal(await linesOf(second, "Pedido #2001 impreso en"), 1);
      assert.deepEqual(scene.pageErrors, []);
      passed = true;
    } finally {
      await scene.close(passed);
    }
    assert.deepEqual(scene.programExit, { code: 0, signal: null });
  });

  test("a panel opened or reloaded during the window's download shows it under way, then its failure", async () => {
    const scene = new Scene();
    let passed = false;
    try {
      const backend = await scene.backend();
      const { downloadUrl } = await offerUpdate(backend, { stallMs: 8000 });
      const agent = await scene.program({ config: agentSettings({ backend_url: backend.apiUrl }) });
      // Another page asked for it: the check remembers the offer, the download runs on.
      assert.equal((await agent.invoke("check_app_update")).update_available, true);
      const download = agent.invoke("download_and_apply_update", { downloadUrl }).then(
        () => "answered",
        (e) => String(e.message ?? e),
      );
      // The first MiB arrives at once, then the file stalls: the download reports its progress
      // only as the rest comes, so until then a page sees it under way with nothing counted yet.
      await eventually(async () => (await agent.invoke("agent_snapshot")).update_under_way, "the download under way");

      const page = await scene.page(agent.url);
      const banner = page.getByTestId("update-banner");
      await banner.getByText("Descargando actualización…").waitFor({ timeout: 5000 });
      await page.reload();
      await page.locator("#email").waitFor();
      await banner.getByText("Descargando actualización…").waitFor({ timeout: 5000 });
      await page.screenshot({ path: path.join(ARTIFACTS, "reloaded-during-download.png") });
      // Every byte count the reloaded banner shows, however briefly.
      await page.evaluate(() => {
        const seen = [];
        window.__bannerBytes = seen;
        const note = () => {
          const text = document.querySelector('[data-testid="banner-bytes"]')?.textContent?.trim();
          if (text && seen.at(-1) !== text) seen.push(text);
        };
        note();
        new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
      });

      // The rest arrives and the digest does not match: the page that did not start it sees the
      // download move, then hears that it failed.
      await banner.getByText("Error al actualizar").waitFor({ timeout: 30000 });
      const counts = await page.evaluate(() => window.__bannerBytes);
      assert.ok(counts.some((t) => / \/ 3\.0 MB · \d+%$/.test(t)), counts.join(" → "));
      await banner.getByText(/SHA-256/).waitFor();
      assert.match(await download, /SHA-256/);
      const after = await agent.invoke("agent_snapshot");
      assert.equal(after.update_under_way, false);
      assert.equal(after.download_progress, null);
      assert.deepEqual(scene.pageErrors, []);
      passed = true;
    } finally {
      await scene.close(passed);
    }
    assert.deepEqual(scene.programExit, { code: 0, signal: null });
  });

  test("the panel server refuses commands without the page's token and serves the shell for any path", async () => {
    const scene = new Scene();
    let passed = false;
    try {
      const agent = await scene.program();
      const page = await scene.page(agent.url);
      const status = await page.evaluate(async () => (await fetch("/ipc/invoke/app_version", { method: "POST", body: "{}" })).status);
      assert.equal(status, 401);
      const shell = await page.evaluate(async () => (await fetch("/impresoras")).text());
      assert.match(shell, /<div id="root"><\/div>/);
      assert.equal(await agent.invoke("app_version"), "1.2.6");

      // The documented address without the token, and one from an earlier start: the page says
      // where the address with the token is instead of showing a panel that cannot do anything.
      const origin = new URL(agent.url).origin;
      for (const [address, title] of [
        [`${origin}/`, "Falta el token de acceso del panel"],
        [`${origin}/?token=${"0".repeat(64)}`, "El token de esta dirección ya no es válido"],
      ]) {
        await page.goto(address);
        await page.getByTestId("access-notice").getByText(title).waitFor();
        assert.equal(await page.locator("#email").count(), 0);
        // The file this copy really keeps its address in (beside its settings), by its path.
        await page.getByTestId("access-notice").getByText("tekura_panel_url", { exact: false }).first().waitFor();
      }
      passed = true;
    } finally {
      await scene.close(passed);
    }
  });
});

// --- What keeps an order from printing, in sight: the attention strip, the service card and the
// live list, against the real agent, its printers and its backend. Each saves a screenshot.

const mapping = (id, name, role, address) => ({
  id, name, role, printer_name: address, paper_width: "80mm", buzzer_enabled: false, is_enabled: true,
});
const strip = (page) => page.getByTestId("attention-strip");
const jobRow = (page, text, status) =>
  page.locator(`[data-testid="recent-job"]${status ? `[data-status="${status}"]` : ""}`).filter({ hasText: text });
const pushOrder = (backend, n, role, extra = {}) =>
  backend.pushEvent("print_job", {
    id: `job-${n}`, impresion_id: `imp-${n}`, numero_pedido: String(n), target_role: role, job_type: "comanda",
    ticket_formateado: escposTicket([{ bold: `PEDIDO ${n}` }]), ...extra,
  });

/** An agent with these printers and saved credentials (`password`; the backend accepts "clave-7"). */
async function configuredAgent(scene, printers, password = "clave-7") {
  const backend = await scene.backend();
  const settings = agentSettings({ backend_url: backend.apiUrl, email: "caja@restaurante.test", printers });
  const agent = await scene.program({ config: settings });
  await agent.invoke("verify_admin_pin", { pin: PIN });
  await agent.invoke("save_config", { args: { ...settings, password } });
  await backend.control("POST", "login", { email: "caja@restaurante.test", password: "clave-7" });
  return { backend, agent, settings };
}

async function startAndWaitForStream(agent, backend) {
  await agent.invoke("start_agent");
  await eventually(async () => (await backend.state()).open_streams > 0, "the agent's event stream");
}

describe("the panel puts problems first", { skip: bins.missing.length ? `set ${bins.missing.join(", ")} (scripts/test-ui.sh does)` : false }, () => {
  test("paper out: the order waits in sight and prints when the roll is back; a drawer opening reads as one, live and late", async () => {
    const scene = new Scene();
    let passed = false;
    try {
      const cocina = await scene.printer(`${SCAN_PREFIX}.51`);
      const caja = await scene.printer(`${SCAN_PREFIX}.52`);
      const { backend, agent } = await configuredAgent(scene, [
        mapping("k1", "Cocina", "cocina", cocina.address),
        mapping("c1", "Caja", "caja", caja.address),
      ]);
      cocina.setState("paper-out");
      await startAndWaitForStream(agent, backend);
      const page = await scene.page(agent.url);

      const paperLine = strip(page).getByText("Cocina: sin papel. Cambie el rollo; los pedidos esperan.");
      await paperLine.waitFor();
      assert.equal(await strip(page).locator('[data-tone="red"]').count(), 1);
      await pushOrder(backend, 510, "cocina");
      const waiting = jobRow(page, "Pedido #510", "waiting");
      await waiting.waitFor({ timeout: 10000 });
      await waiting.getByText("En espera: Sin papel").waitFor();
      await waiting.getByRole("button", { name: "Reintentar" }).waitFor();
      await strip(page).getByText("1 pedido espera una impresora: salen solos en cuanto esté lista.").waitFor();
      // Waiting is not success: no green row, no report, nothing on paper.
      assert.equal(await jobRow(page, "Pedido #510", "success").count(), 0);
      assert.equal((await backend.state()).reports.filter((r) => r.outcome === "success").length, 0);
      await page.screenshot({ path: path.join(ARTIFACTS, "attention-paper-out.png") });

      cocina.setState("ready");
      await jobRow(page, "Pedido #510", "success").waitFor({ timeout: 15000 });
      await strip(page).waitFor({ state: "detached", timeout: 10000 });
      await eventually(() => cocina.tickets().length === 1, "the order on paper");

      const drawer = Buffer.from([0x1b, 0x70, 0x00, 0x19, 0xfa]).toString("base64");
      await backend.pushEvent("print_job", {
        id: "job-d1", impresion_id: "imp-d1", numero_pedido: "112", target_role: "caja", job_type: "cajon", ticket_formateado: drawer,
      });
      const opening = jobRow(page, "Apertura de cajón", "success");
      await opening.waitFor();
      assert.equal(await opening.getByRole("button").count(), 0, "a drawer opening has nothing to show or print again");
      await page.screenshot({ path: path.join(ARTIFACTS, "attention-paper-back-drawer.png") });
      await page.reload();
      await jobRow(page, "Apertura de cajón", "success").waitFor();
      assert.equal(await jobRow(page, "Pedido #112").count(), 0);
      passed = true;
    } finally {
      await scene.close(passed);
    }
  });

  test("an unreachable printer: the failed order shows at once with its reason, and Reintentar prints it once the printer is back", async () => {
    const scene = new Scene();
    let passed = false;
    try {
      const host = `${SCAN_PREFIX}.53`;
      const { backend, agent } = await configuredAgent(scene, [mapping("k1", "Cocina", "cocina", `${host}:9100`)]);
      await startAndWaitForStream(agent, backend);
      const page = await scene.page(agent.url);
      await strip(page).getByText("Cocina no responde: revise que esté encendida y conectada.").waitFor();

      await pushOrder(backend, 301, "cocina");
      const failed = jobRow(page, "Pedido #301", "failed");
      await failed.waitFor({ timeout: 10000 });
      assert.equal(await failed.getByTestId("job-reason").innerText(), "Cocina no responde: revise que esté encendida y conectada");
      const ordersLine = strip(page).locator('[data-testid="attention-line"]').filter({ hasText: "1 pedido no se imprimió" });
      await ordersLine.getByRole("button", { name: "Ver" }).waitFor();
      // Nothing staff read carries English or a raw address.
      const stripText = await strip(page).innerText();
      assert.ok(!/refused|Connection|127\.0\./.test(stripText), stripText);
      await page.screenshot({ path: path.join(ARTIFACTS, "attention-unreachable-failed.png") });

      const cocina = await scene.printer(host);
      await failed.getByRole("button", { name: "Reintentar" }).click();
      await jobRow(page, "Pedido #301", "success").waitFor({ timeout: 10000 });
      await eventually(() => cocina.tickets().length === 1, "the order on paper");
      passed = true;
    } finally {
      await scene.close(passed);
    }
  });

  test("a wrong password says so in the card and the strip; a backend gone reads as reconnecting since a time, never 'En Vivo'", async () => {
    const scene = new Scene();
    let passed = false;
    try {
      const caja = await scene.printer(`${SCAN_PREFIX}.54`);
      const printers = [mapping("c1", "Caja", "caja", caja.address)];
      const { backend, agent, settings } = await configuredAgent(scene, printers, "mala");
      const page = await scene.page(agent.url);
      // Start checks the settings the page loaded: wait until they are in.
      await page.waitForFunction(() => document.querySelector("#email")?.value === "caja@restaurante.test");
      await page.getByRole("button", { name: "Iniciar Agente" }).click();
      await page.getByTestId("service-title").getByText("Credenciales rechazadas").waitFor({ timeout: 10000 });
      await strip(page).getByText("Correo o contraseña incorrectos: corríjalos en Autenticación y pulse Guardar Ajustes.").waitFor();
      assert.notEqual(await page.getByTestId("service-badge").innerText(), "EN VIVO");
      await page.getByRole("button", { name: "Ver registros en vivo" }).click();
      await logConsole(page).getByText("Error de autenticación: correo o contraseña incorrectos").waitFor();
      const log = await logConsole(page).innerText();
      assert.ok(!/401|Unauthorized|\{/.test(log), log);
      await page.screenshot({ path: path.join(ARTIFACTS, "attention-wrong-password.png") });

      await agent.invoke("save_config", { args: { ...settings, password: "clave-7" } });
      await page.getByRole("button", { name: "Iniciar Agente" }).click();
      await page.getByTestId("service-badge").getByText("En Vivo").waitFor({ timeout: 10000 });
      await strip(page).waitFor({ state: "detached" });

      await backend.close();
      await page.getByTestId("service-title").getByText("Reconectando con el servidor").waitFor({ timeout: 10000 });
      await strip(page).getByText(/^Sin conexión con el servidor desde las \d\d:\d\d/).waitFor();
      assert.notEqual(await page.getByTestId("service-badge").innerText(), "EN VIVO");
      await page.screenshot({ path: path.join(ARTIFACTS, "attention-backend-gone.png") });
      passed = true;
    } finally {
      await scene.close(passed);
    }
  });

  test("after Stop and Start the counters and the list tell the same story; 800×600 and 1024×720 keep everything in reach", async () => {
    const scene = new Scene();
    let passed = false;
    try {
      const caja = await scene.printer(`${SCAN_PREFIX}.55`);
      const { backend, agent } = await configuredAgent(scene, [mapping("c1", "Caja", "caja", caja.address)]);
      await startAndWaitForStream(agent, backend);
      const page = await scene.page(agent.url);
      for (const n of [7001, 7002]) await pushOrder(backend, n, "caja");
      const counter = (v) => page.waitForFunction((x) => document.querySelector('[data-testid="counter-printed"]')?.textContent === x, v);
      await counter("2");
      await page.getByText("2 impreso(s) en esta sesión del agente").waitFor();

      await page.getByRole("button", { name: "Detener Agente" }).click();
      await page.getByRole("button", { name: "Iniciar Agente" }).click();
      await page.getByTestId("service-badge").getByText("En Vivo").waitFor({ timeout: 10000 });
      await counter("0");
      await page.getByText("0 impreso(s) en esta sesión del agente").waitFor();
      await page.getByTestId("session-divider").getByText("Antes de esta sesión").waitFor();
      assert.equal(await page.getByTestId("recent-job").count(), 2);
      await page.screenshot({ path: path.join(ARTIFACTS, "attention-stop-start.png") });

      await page.setViewportSize({ width: 800, height: 600 });
      const pill = await page.getByTestId("status-pill").boundingBox();
      assert.ok(pill && pill.x + pill.width <= 800, `status pill at ${JSON.stringify(pill)}`);
      const title = page.getByTestId("job-title").first();
      assert.equal(await title.innerText(), "Pedido #7002");
      assert.ok(await title.evaluate((e) => e.scrollWidth <= e.clientWidth), "the order's name is not cut short");
      await page.screenshot({ path: path.join(ARTIFACTS, "attention-800x600.png") });

      await page.setViewportSize({ width: 1024, height: 720 });
      await page.getByRole("button", { name: "Detener Agente" }).click();
      await page.getByRole("button", { name: "Ajustes de Red" }).click();
      const pin = page.locator("#admin-pin");
      await pin.waitFor();
      await page.waitForTimeout(300);
      // In the window and not under the agent's buttons: the point at its middle is the field itself.
      const onTop = await pin.evaluate((e) => {
        const r = e.getBoundingClientRect();
        return r.bottom <= window.innerHeight && document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2) === e;
      });
      assert.ok(onTop, "the PIN field can be reached");
      await page.screenshot({ path: path.join(ARTIFACTS, "attention-1024x720-pin.png") });
      passed = true;
    } finally {
      await scene.close(passed);
    }
  });
});
