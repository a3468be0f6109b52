// Browser tests of the built panel against the stand-in panel server, in Debian's Chromium: the
// states the real agent cannot be driven into on loopback (banner download and error faces from
// runtime events, a failed or slow scan, a build without a PIN, re-print routing by role), the
// layout at the window's starting width, and exact arguments of each command.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";
import { LOCKED_SETTINGS, UNLOCK_EXPIRED, startMockPanel } from "./mock-panel-server.mjs";

let browser;

// Playwright gives the browser a fresh temporary profile of its own.
before(async () => {
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
});

after(async () => {
  await browser?.close();
});

async function openPanel(options) {
  const panel = await startMockPanel(options);
  const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
  const consoleErrors = [];
  page.on("pageerror", (e) => consoleErrors.push(String(e)));
  await page.goto(panel.url);
  // Wait until the start-up loads have answered and the event stream is open.
  await page.waitForFunction(() => document.querySelector("#email") !== null);
  await page.waitForTimeout(300);
  return { panel, page, consoleErrors, close: async () => (await page.close(), await panel.close()) };
}

const logConsole = (page) => page.getByTestId("log-console");
const printersTab = (page) => page.getByRole("button", { name: /^Impresoras( \d+)?$/ });
const monitorTab = (page) => page.getByRole("button", { name: "Monitor", exact: true });

/** True when the element's text is all on screen: nothing cut off sideways or below. */
const showsWhole = (locator) => locator.evaluate((el) => el.scrollWidth <= el.clientWidth && el.scrollHeight <= el.clientHeight);

/** Clicks the scan button and waits until that scan has answered. */
async function scanOnce(page) {
  await page.getByRole("button", { name: "Escanear Red Wi-Fi" }).click();
  const busy = page.getByRole("button", { name: "Escaneando..." });
  await busy.waitFor();
  await busy.waitFor({ state: "detached" });
}

describe("control panel", () => {
  test("first start shows the defaults, the version and refuses Start until saved", async () => {
    const { panel, page, consoleErrors, close } = await openPanel();
    try {
      await page.getByText("Servicio en Espera").waitFor();
      assert.equal(await page.getByTestId("status-pill").innerText(), "Desconectado");
      await page.getByText("Sin impresoras configuradas aún.").waitFor();
      await page.getByTestId("update-check").click();
      await page.getByText("Versión actualizada (v1.2.6)").waitFor();

      await page.getByRole("button", { name: "Ver registros en vivo" }).click();
      await page.getByText("Consola Vacía").waitFor();
      await page.getByRole("button", { name: "Iniciar Agente" }).click();
      await logConsole(page).getByText("Faltan credenciales: Introduce tu correo electrónico y haz clic en 'Guardar Ajustes'.").waitFor();
      await page.fill("#email", "caja@restaurante.test");
      await page.getByRole("button", { name: "Iniciar Agente" }).click();
      await logConsole(page).getByText("Faltan credenciales: Introduce tu contraseña y haz clic en 'Guardar Ajustes'.").waitFor();
      await page.fill("#password", " clave secreta ");
      await page.getByRole("button", { name: "Iniciar Agente" }).click();
      await logConsole(page).getByText("Detectamos cambios de contraseña sin guardar.", { exact: false }).waitFor();
      assert.ok(!panel.state.calls.some((c) => c.cmd === "start_agent"));

      // Add a printer (saved at once), then the full save sends the password as typed.
      await page.getByRole("button", { name: "Impresoras", exact: true }).click();
      await page.getByRole("button", { name: "Añadir Impresora" }).first().click();
      assert.equal(await page.inputValue("#form-name"), "Impresora Caja");
      await page.fill("#form-target", "127.0.77.10:9100");
      await page.locator("form, div").getByRole("button", { name: "Añadir Impresora" }).last().click();
      await page.getByTestId("printer-list").getByText("127.0.77.10:9100").waitFor();
      await page.getByRole("main").getByRole("button", { name: "Guardar Ajustes" }).click();
      await page.getByRole("main").getByRole("button", { name: "Ajustes Guardados" }).waitFor();
      const fullSave = panel.state.saves.at(-1);
      assert.equal(fullSave.password, " clave secreta ");
      assert.equal(fullSave.email, "caja@restaurante.test");
      assert.equal(await page.inputValue("#password"), "");
      await page.getByText("Guardada", { exact: true }).waitFor();

      // Start: the pill goes through connecting to connected; a job appears and the counter moves.
      await page.getByRole("button", { name: "Monitor", exact: true }).click();
      await page.getByRole("button", { name: "Iniciar Agente" }).click();
      await page.getByTestId("status-pill").getByText("Conectado", { exact: true }).waitFor();
      assert.ok(panel.state.calls.some((c) => c.cmd === "start_agent"));
      await page.getByText("Servicio de Impresión Activo").waitFor();
      // Told twice (a delivery confirmed again): one entry.
      panel.printed("k-42", "#42", "Caja");
      panel.printed("k-42", "#42", "Caja");
      panel.emit("stats", { printed: 1, errors: 0 });
      await page.getByText("Últimos Trabajos Procesados").waitFor();
      await page.getByText("1 impreso(s) en esta sesión del agente").waitFor();
      await logConsole(page).getByText("Pedido #42 impreso en Caja").first().waitFor();
      await page.waitForFunction(() => document.querySelector('[data-testid="counter-printed"]')?.textContent === "1");

      // Re-print goes to the printer whose name or role matches the destination.
      await page.getByRole("button", { name: "Re-imprimir" }).click();
      await logConsole(page).getByText("Re-impresión de prueba enviada a 127.0.77.10:9100").waitFor();
      const reprint = panel.state.calls.filter((c) => c.cmd === "test_specific_printer").at(-1);
      assert.deepEqual(reprint.args, { printerName: "127.0.77.10:9100", buzzer: false });


      await page.getByRole("button", { name: "Detener Agente" }).click();
      await page.getByTestId("status-pill").getByText("Desconectado").waitFor();
      assert.deepEqual(consoleErrors, []);
    } finally {
      await close();
    }
  });

  test("printers tab adds, edits, disables, deletes, scans and tests, saving each change", async () => {
    const { panel, page, close } = await openPanel();
    try {
      await page.getByRole("button", { name: "Impresoras", exact: true }).click();
      await page.getByText("Sin impresoras configuradas", { exact: true }).waitFor();

      // Scan finds two; configuring one makes the kitchen printer and hides that result.
      await page.getByRole("button", { name: "Escanear Red Wi-Fi" }).click();
      await page.getByText("Impresoras detectadas en tu red local").waitFor();
      await page.getByTestId("scan-results").getByRole("button", { name: "Configurar" }).first().click();
      let saved = panel.state.saves.at(-1);
      assert.equal(saved.printers.length, 1);
      assert.deepEqual(
        { name: saved.printers[0].name, role: saved.printers[0].role, target: saved.printers[0].printer_name, buzzer: saved.printers[0].buzzer_enabled },
        { name: "Impresora Cocina", role: "cocina", target: "127.0.77.10:9100", buzzer: true },
      );
      assert.ok(!("password" in saved));
      await page.getByTestId("scan-results").getByRole("button", { name: "Configurar" }).click();
      saved = panel.state.saves.at(-1);
      assert.deepEqual([saved.printers[1].name, saved.printers[1].role], ["Impresora Red 2", "general"]);
      await page.getByText("Se encontraron 2 impresora(s) en tu red local.").waitFor();

      // Add: no cash-desk printer yet, so the form pre-fills it; the area roles are offered.
      await page.getByRole("button", { name: "Añadir Impresora" }).first().click();
      assert.equal(await page.inputValue("#form-name"), "Impresora Caja");
      assert.equal(await page.inputValue("#form-role"), "caja");
      const roles = await page.locator("#form-role option").allInnerTexts();
      assert.ok(roles.includes("Cocina Caliente (CC)") && roles.includes("Bar & Café"), roles.join("|"));
      await page.getByLabel("Impresora instalada").selectOption("EPSON TM-T20 (USB)");
      assert.equal(await page.inputValue("#form-target"), "EPSON TM-T20 (USB)");
      await page.getByRole("button", { name: "Añadir Impresora" }).last().click();
      saved = panel.state.saves.at(-1);
      assert.equal(saved.printers.length, 3);
      assert.equal(saved.printers[2].printer_name, "EPSON TM-T20 (USB)");

      // Edit the third, keeping its id.
      const cards = page.getByTestId("printer-list").locator(":scope > div");
      await cards.nth(2).getByRole("button", { name: "Editar" }).click();
      await page.getByText("Editar Impresora").waitFor();
      await page.fill("#form-name", "Caja Principal");
      await page.getByRole("button", { name: "Guardar Cambios" }).click();
      const edited = panel.state.saves.at(-1).printers[2];
      assert.equal(edited.name, "Caja Principal");
      assert.equal(edited.id, saved.printers[2].id);

      // Disable, then delete.
      await cards.nth(1).getByRole("switch").click();
      assert.equal(panel.state.saves.at(-1).printers[1].is_enabled, false);
      await page.getByText("2 de 3 impresoras activas").waitFor();
      await cards.nth(1).getByRole("button", { name: "Eliminar" }).click();
      assert.deepEqual(panel.state.saves.at(-1).printers.map((p) => p.name), ["Impresora Cocina", "Caja Principal"]);

      // Test prints the specific test ticket on that target.
      await cards.nth(0).getByRole("button", { name: "Test" }).click();
      const testCall = panel.state.calls.filter((c) => c.cmd === "test_specific_printer").at(-1);
      assert.deepEqual(testCall.args, { printerName: "127.0.77.10:9100", buzzer: true });
    } finally {
      await close();
    }
  });

  test("network settings open only for the right PIN and apply saves the entries", async () => {
    const { panel, page, close } = await openPanel({ pin: "2468" });
    try {
      await page.getByRole("button", { name: "Ajustes de Red" }).click();
      await page.fill("#admin-pin", "1111");
      await page.getByRole("button", { name: "Entrar" }).click();
      await page.getByText("PIN Incorrecto").waitFor();
      await page.fill("#admin-pin", "2468");
      assert.equal(await page.getByText("PIN Incorrecto").count(), 0);
      await page.press("#admin-pin", "Enter");
      await page.getByText("URL Backend API").waitFor();
      // The page holds no PIN: it asks the program about each typed text.
      assert.deepEqual(
        panel.state.calls.filter((c) => c.cmd === "verify_admin_pin").map((c) => c.args),
        [{ pin: "1111" }, { pin: "2468" }],
      );
      await page.fill("#email", "nuevo@restaurante.test");
      await page.fill("#backend-url", "http://127.0.0.1:2/api");
      await page.fill("#intervalo", "");
      assert.equal(await page.inputValue("#intervalo"), "30");
      await page.fill("#intervalo", "45");
      await page.getByRole("button", { name: "Aplicar Ajustes" }).click();
      await page.waitForFunction(() => document.body.innerText.includes("Aplicar Ajustes"));
      const saved = panel.state.saves.at(-1);
      assert.deepEqual(
        { backend_url: saved.backend_url, intervalo: saved.intervalo, email: saved.email, password: saved.password },
        { backend_url: "http://127.0.0.1:2/api", intervalo: 45, email: "nuevo@restaurante.test", password: undefined },
      );
    } finally {
      await close();
    }
  });

  test("an offered update shows in the banner and dialog, with progress and the download error", async () => {
    // Long errors, one with a long unbroken address: each must be readable whole where it shows.
    const digestError = `La firma SHA-256 de la descarga no coincide con el manifiesto: ${"http://127.0.0.1:1/downloads/".padEnd(160, "x")}`;
    const bannerError = `Descarga interrumpida tras 3 intentos: la conexión con ${"http://127.0.0.1:1/storage/".padEnd(140, "y")} se cerró antes de recibir el archivo completo`;
    const { panel, page, close } = await openPanel({
      update: {
        update_available: true,
        current_version: "1.2.6",
        latest_version: "1.3.0",
        notes: "Impresión más rápida\nNuevo panel",
        download_url: "http://127.0.0.1:1/downloads/tekura-1.3.0",
      },
      downloadError: digestError,
    });
    try {
      await page.getByText("Nueva versión disponible · v1.3.0").waitFor();
      await page.getByTestId("update-banner").getByRole("button", { name: "Actualizar ahora" }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByText("TeKura Printer · v1.3.0").waitFor();
      await dialog.getByRole("button", { name: "Actualizar Ahora" }).click();
      await dialog.getByText("Descargando actualización…").waitFor();
      await dialog.getByText("1.5 MB / 6.0 MB").waitFor();
      assert.equal(await dialog.getByRole("button", { name: "Cancelar" }).isDisabled(), true);
      await dialog.getByText(digestError).waitFor();
      assert.ok(await showsWhole(page.getByTestId("dialog-error")), "the dialog cuts the error");
      assert.equal(await dialog.getByRole("button", { name: "Cancelar" }).isDisabled(), false);
      const download = panel.state.calls.find((c) => c.cmd === "download_and_apply_update");
      assert.deepEqual(download.args, { downloadUrl: "http://127.0.0.1:1/downloads/tekura-1.3.0" });

      // Reopened, it starts afresh.
      await dialog.getByRole("button", { name: "Cancelar" }).click();
      await dialog.waitFor({ state: "detached" });
      await page.getByTestId("update-banner").getByRole("button", { name: "Actualizar ahora" }).click();
      assert.equal(await page.getByTestId("dialog-error").count(), 0);
      await page.getByRole("dialog").getByRole("button", { name: "Cerrar" }).click();
      await page.getByRole("dialog").waitFor({ state: "detached" });

      // Program-side events drive the banner: progress, then an error, then dismiss.
      panel.emit("update_progress", { downloaded: 1536, total: 0 });
      await page.getByTestId("banner-bytes").getByText("1.5 KB").waitFor();
      panel.emit("update_error", bannerError);
      await page.getByText("Error al actualizar").waitFor();
      assert.ok(await showsWhole(page.getByTestId("update-banner").getByText(bannerError)), "the banner cuts the error");
      await page.getByTestId("update-banner").getByRole("button", { name: "Cerrar" }).click();
      await page.getByTestId("update-banner").waitFor({ state: "detached" });
      assert.ok(panel.state.calls.some((c) => c.cmd === "dismiss_update"));
      assert.equal(await page.getByTestId("update-check").getAttribute("title"), "Nueva versión disponible. Clic para actualizar");
    } finally {
      await close();
    }
  });

  test("an apply after the unlock ran out asks for the PIN again, saying why, and keeps the entries", async () => {
    const { panel, page, close } = await openPanel({ pin: "2468", unlockMs: 2000 });
    try {
      await page.getByRole("button", { name: "Ajustes de Red" }).click();
      await page.fill("#admin-pin", "2468");
      await page.press("#admin-pin", "Enter");
      await page.fill("#backend-url", "http://127.0.0.1:3/api");
      await page.waitForTimeout(2100);
      await page.getByRole("button", { name: "Aplicar Ajustes" }).click();
      await page.getByText(UNLOCK_EXPIRED, { exact: true }).waitFor();
      assert.equal(await page.locator("#backend-url").count(), 0);
      assert.equal(panel.state.saves.length, 0);
      await page.getByRole("button", { name: "Ver registros en vivo" }).click();
      await logConsole(page).getByText(`Error avanzado: ${UNLOCK_EXPIRED}`).waitFor();

      // The PIN again, and the address typed before is still there to apply.
      await page.fill("#admin-pin", "2468");
      await page.press("#admin-pin", "Enter");
      assert.equal(await page.inputValue("#backend-url"), "http://127.0.0.1:3/api");
      await page.getByRole("button", { name: "Aplicar Ajustes" }).click();
      await page.waitForFunction(() => document.body.innerText.includes("Aplicar Ajustes"));
      assert.equal(panel.state.saves.at(-1)?.backend_url, "http://127.0.0.1:3/api");
    } finally {
      await close();
    }
  });

  test("an address without its token, or with an old one, says where the right address is", async () => {
    const panel = await startMockPanel();
    const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
    const asked = [];
    page.on("request", (r) => {
      // Where the address is kept is asked without a token; nothing else is.
      const { pathname } = new URL(r.url());
      if (pathname.startsWith("/ipc/") && pathname !== "/ipc/where") asked.push(r.url());
    });
    try {
      for (const [address, title, asks] of [
        // Without a token the page does not even try.
        [`${panel.origin}/`, "Falta el token de acceso del panel", false],
        [`${panel.origin}/?token=de-un-inicio-anterior`, "El token de esta dirección ya no es válido", true],
      ]) {
        asked.length = 0;
        await page.goto(address);
        const notice = page.getByTestId("access-notice");
        await notice.getByText(title).waitFor();
        await notice.getByText("tekura-printer/panel-url", { exact: false }).first().waitFor();
        assert.ok(await showsWhole(notice), "the notice is cut");
        // No dead panel behind it.
        assert.equal(await page.locator("#email").count(), 0);
        assert.equal(asked.length > 0, asks, asked.join(", "));
      }
      assert.deepEqual(panel.state.calls, []);
    } finally {
      await page.close();
      await panel.close();
    }
  });

  test("a build without an administrator PIN says the network settings are locked", async () => {
    const { page, close } = await openPanel({ pin: "" });
    try {
      await page.getByRole("button", { name: "Ajustes de Red" }).click();
      await page.fill("#admin-pin", "2468");
      await page.getByRole("button", { name: "Entrar" }).click();
      await page.getByText(LOCKED_SETTINGS).waitFor();
      assert.equal(await page.getByText("PIN Incorrecto").count(), 0);
      assert.equal(await page.getByText("URL Backend API").count(), 0);
    } finally {
      await close();
    }
  });

  test("switching tabs keeps a running scan, its results and an open form with its edits", async () => {
    const { panel, page, close } = await openPanel({ scanMs: 1500 });
    try {
      await printersTab(page).click();
      await page.getByRole("button", { name: "Escanear Red Wi-Fi" }).click();
      await monitorTab(page).click();
      await printersTab(page).click();
      // Still scanning: the button says so, and no second scan can start beside the first.
      const busy = page.getByRole("button", { name: "Escaneando..." });
      assert.equal(await busy.count(), 1);
      assert.equal(await busy.isDisabled(), true);
      await page.getByTestId("scan-results").getByText("127.0.77.11:9100").waitFor();

      // Results stay until hidden; a half-filled form stays open with what was typed.
      await page.getByRole("button", { name: "Añadir Impresora" }).first().click();
      await page.fill("#form-name", "Barra");
      await page.fill("#form-target", "127.0.77.20:9100");
      await monitorTab(page).click();
      await printersTab(page).click();
      assert.equal(await page.getByTestId("scan-results").getByRole("button", { name: "Configurar" }).count(), 2);
      await page.getByText("Nueva Impresora").waitFor();
      assert.equal(await page.inputValue("#form-name"), "Barra");
      assert.equal(await page.inputValue("#form-target"), "127.0.77.20:9100");
      assert.equal(panel.state.calls.filter((c) => c.cmd === "scan_network_printers").length, 1);
    } finally {
      await close();
    }
  });

  test("a failed scan says why and keeps the earlier results; an empty one says nothing was found", async () => {
    const { panel, page, close } = await openPanel();
    try {
      await printersTab(page).click();
      await scanOnce(page);
      const configure = page.getByTestId("scan-results").getByRole("button", { name: "Configurar" });
      assert.equal(await configure.count(), 2);

      panel.state.scanError = "No se pudo abrir el sondeo de la red";
      await scanOnce(page);
      assert.equal(await configure.count(), 2);
      await page.getByRole("button", { name: "Ocultar" }).click();
      const message = page.getByTestId("scan-message");
      assert.equal(await message.innerText(), "Error al escanear la red local: No se pudo abrir el sondeo de la red");

      await message.getByRole("button", { name: "Cerrar" }).click();
      panel.state.scanError = null;
      panel.state.scanFound = [];
      await scanOnce(page);
      assert.equal(
        await message.innerText(),
        "No se detectaron impresoras térmicas en el puerto 9100. Verifica que esté encendida y conectada a la misma red.",
      );
    } finally {
      await close();
    }
  });

  test("at the starting width of 1100 px the Printers title and its four buttons share one row", async () => {
    const { page, close } = await openPanel();
    try {
      await printersTab(page).click();
      const title = await page.getByRole("heading", { name: "Impresoras y Enrutamiento" }).boundingBox();
      for (const name of ["Escanear Red Wi-Fi", "Detectar USB", "Áreas", "Añadir Impresora"]) {
        const box = await page.getByRole("button", { name }).first().boundingBox();
        assert.ok(box.y < title.y + title.height, `${name} below the title: ${JSON.stringify({ title, box })}`);
        assert.ok(box.height <= 33, `${name} wraps its own label: ${JSON.stringify(box)}`);
      }
    } finally {
      await close();
    }
  });

  test("a finished download leaves the dialog restarting, with Cancel and close usable", async () => {
    const { page, close } = await openPanel({
      update: {
        update_available: true,
        current_version: "1.2.6",
        latest_version: "1.3.0",
        notes: "",
        download_url: "http://127.0.0.1:1/downloads/tekura-1.3.0",
      },
      downloadError: null,
    });
    try {
      await page.getByTestId("update-banner").getByRole("button", { name: "Actualizar ahora" }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByText("Mejoras de rendimiento, estabilidad y nuevas funciones.").waitFor();
      await dialog.getByRole("button", { name: "Actualizar Ahora" }).click();
      const restarting = dialog.getByRole("button", { name: "Reiniciando e Instalando..." });
      await restarting.waitFor({ timeout: 15000 });
      // Past the answer of the download too: the dialog stays as it is until the program ends.
      await page.waitForTimeout(1500);
      assert.equal(await restarting.isDisabled(), true);
      assert.equal(await page.getByTestId("dialog-progress").count(), 0);
      assert.equal(await dialog.getByRole("button", { name: "Actualizar Ahora" }).count(), 0);
      assert.equal(await dialog.getByRole("button", { name: "Cancelar" }).isDisabled(), false);
      await dialog.getByRole("button", { name: "Cerrar" }).click();
      await dialog.waitFor({ state: "detached" });
    } finally {
      await close();
    }
  });

  test("a mandatory update notice has no close button; an optional one has", async () => {
    const { panel, page, close } = await openPanel();
    try {
      const banner = page.getByTestId("update-banner");
      for (const [latest, mandatory, closable] of [["1.4.0", true, 0], ["1.4.1", false, 1]]) {
        panel.emit("update_available", { latest, url: "", sha256: "", notes: "", mandatory });
        await banner.getByText(`Nueva versión disponible · v${latest}`).waitFor();
        assert.equal(await banner.getByRole("button", { name: "Actualizar ahora" }).count(), 1);
        assert.equal(await banner.getByRole("button", { name: "Descartar" }).count(), closable, `mandatory ${mandatory}`);
      }
    } finally {
      await close();
    }
  });

  test("once the version is known the events are handled once each, by handlers that know it", async () => {
    // The panel starts as 1.1.0 and subscribes; the program's answer (1.2.6) makes it subscribe again.
    const { panel, page, close } = await openPanel();
    try {
      await page.getByRole("button", { name: "Ver registros en vivo" }).click();
      panel.printed("k-7", "#7", "Caja");
      await logConsole(page).getByText("Pedido #7 impreso en Caja").waitFor();
      panel.log("Info", "marca de fin");
      await logConsole(page).getByText("marca de fin").waitFor();
      assert.equal(await logConsole(page).getByText("Pedido #7 impreso en Caja").count(), 1);
      assert.equal(await page.getByTestId("recent-job").count(), 1);
      await page.getByText("1 impreso(s) en esta sesión del agente").waitFor();

      panel.emit("update_available", { latest: "1.3.0", url: "http://127.0.0.1:1/d/1.3.0", sha256: "", notes: "", mandatory: false });
      await page.getByTestId("update-banner").getByRole("button", { name: "Actualizar ahora" }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByText("TeKura Printer · v1.3.0").waitFor();
      assert.equal(await dialog.getByText("v1.2.6", { exact: true }).count(), 1);
      assert.equal(await dialog.getByText("v1.1.0", { exact: true }).count(), 0);
    } finally {
      await close();
    }
  });
});
