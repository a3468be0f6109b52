// Minimal panel used until the full control panel is built: version, agent controls, live log.
const token = new URLSearchParams(location.search).get("token") ?? "";

async function invoke(command, args = {}) {
  const response = await fetch(`/ipc/invoke/${command}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Tekura-Token": token },
    body: JSON.stringify(args),
  });
  const body = await response.json().catch(() => "Respuesta no válida del programa");
  if (!response.ok) throw body;
  return body;
}

const root = document.getElementById("root");
root.innerHTML = `
  <h1>Tekura Printer <span class="muted" id="version"></span></h1>
  <div><span class="muted">Estado:</span> <span id="status">Disconnected</span></div>
  <div><button id="start">Iniciar</button><button id="stop">Detener</button></div>
  <pre id="log"></pre>`;

const log = document.getElementById("log");
function addLine(text) {
  log.textContent += text + "\n";
  log.scrollTop = log.scrollHeight;
}
document.getElementById("start").onclick = () => invoke("start_agent").catch((e) => addLine(String(e)));
document.getElementById("stop").onclick = () => invoke("stop_agent").catch((e) => addLine(String(e)));
invoke("app_version").then((v) => (document.getElementById("version").textContent = "v" + v)).catch(() => {});

const events = new EventSource(`/ipc/events?token=${encodeURIComponent(token)}`);
events.addEventListener("log", (e) => {
  const line = JSON.parse(e.data);
  addLine(`[${line.ts}] ${line.level}: ${line.message}`);
});
events.addEventListener("status", (e) => (document.getElementById("status").textContent = JSON.parse(e.data)));
