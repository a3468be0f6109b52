// Printers tab: the list of printers by role, its form, the network scan and the save bar.
import { useCallback, useRef, useState } from "react";
import { AnimatePresence, motion } from "framer-motion";
import {
  Cable,
  Check,
  FileText,
  Loader2,
  Pencil,
  Play,
  Plus,
  Printer,
  Radar,
  RefreshCw,
  Save,
  Trash2,
  Volume2,
  VolumeX,
  Wifi,
  X,
} from "lucide-react";
import { api } from "../api";
import type { AreaProduccionItem, DiscoveredPrinter, LogLevel, PrinterMapping } from "../types";
import {
  addPrefill,
  countEnabled,
  EMPTY_FORM,
  formFromPrinter,
  isNetworkTarget,
  newPrinterId,
  PAPER_OPTIONS,
  roleBadge,
  roleOptions,
  scannedPrinter,
  submitForm,
  type PrinterForm,
} from "../lib/printers";
import { errorText } from "../lib/log";
import { Card, FieldLabel, Switch } from "./ui";

function SaveBar({ saving, savedNotice, onSave }: { saving: boolean; savedNotice: boolean; onSave: () => void }) {
  return (
    <div className="mt-6 flex items-center gap-4 border-t border-[#16161b] pt-5">
      <p className="flex-1 text-xs text-muted-foreground">
        Las impresoras configuradas despachan automáticamente tickets según su rol (Caja, Cocina o General).
      </p>
      <button type="button" className="btn btn-primary h-10 px-5" disabled={saving} onClick={onSave}>
        {saving ? <Loader2 className="h-4 w-4 animate-spin" /> : <Save className="h-4 w-4" />}
        {savedNotice ? "Ajustes Guardados" : "Guardar Ajustes"}
      </button>
    </div>
  );
}

const smallBtn = "btn h-8 gap-1 rounded-full px-2 text-[11px] font-medium";

const NOTHING_FOUND =
  "No se detectaron impresoras térmicas en el puerto 9100. Verifica que esté encendida y conectada a la misma red.";

/**
 * The tab's editor state: the open form, the test in progress and the network scan. The application
 * root holds it, so switching to the Monitor tab and back keeps the scan results until the user hides
 * them, keeps a half-filled form, and still knows a scan is running.
 */
export function usePrinterEditor() {
  const [editingId, setEditingId] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [testingId, setTestingId] = useState<string | null>(null);
  const [scanning, setScanning] = useState(false);
  const [scanResults, setScanResults] = useState<DiscoveredPrinter[]>([]);
  const [scanMessage, setScanMessage] = useState<string | null>(null);
  const [form, setForm] = useState<PrinterForm>(EMPTY_FORM);
  // The disabled button alone is not enough: two clicks can land before it re-renders.
  const scanInFlight = useRef(false);

  const scan = useCallback(async () => {
    if (scanInFlight.current) return;
    scanInFlight.current = true;
    setScanning(true);
    setScanMessage(null);
    try {
      const found = await api.scanNetworkPrinters();
      setScanResults(found);
      setScanMessage(found.length === 0 ? NOTHING_FOUND : `Se encontraron ${found.length} impresora(s) en tu red local.`);
    } catch (e) {
      setScanMessage(`Error al escanear la red local: ${errorText(e)}`);
    } finally {
      scanInFlight.current = false;
      setScanning(false);
    }
  }, []);

  return {
    editingId,
    setEditingId,
    adding,
    setAdding,
    testingId,
    setTestingId,
    scanning,
    scanResults,
    setScanResults,
    scanMessage,
    setScanMessage,
    form,
    setForm,
    scan,
  };
}

export type PrinterEditor = ReturnType<typeof usePrinterEditor>;

export function PrintersTab(props: {
  editor: PrinterEditor;
  printers: PrinterMapping[];
  installedPrinters: string[];
  areas: AreaProduccionItem[];
  areasLoading: boolean;
  refreshingPrinters: boolean;
  running: boolean;
  saveList: (printers: PrinterMapping[]) => void;
  addLog: (level: LogLevel, message: string) => void;
  onRefreshPrinters: () => void;
  onLoadAreas: () => void;
  saving: boolean;
  savedNotice: boolean;
  onFullSave: () => void;
}) {
  const { printers, installedPrinters, running, saveList } = props;
  const { editingId, setEditingId, adding, setAdding, testingId, setTestingId, form, setForm } = props.editor;
  const { scanning, scanResults, setScanResults, scanMessage, setScanMessage, scan } = props.editor;

  const options = roleOptions(props.areas);
  const roleOffered = options.some((o) => o.value === form.role);
  const setField = <K extends keyof PrinterForm>(key: K, value: PrinterForm[K]) => setForm((f) => ({ ...f, [key]: value }));

  const resetForm = () => {
    setForm(EMPTY_FORM);
    setEditingId(null);
    setAdding(false);
  };
  const beginAdd = () => {
    resetForm();
    const pre = addPrefill(printers);
    setForm({ ...EMPTY_FORM, name: pre.name, role: pre.role, buzzer: pre.buzzer });
    setAdding(true);
  };
  const beginEdit = (p: PrinterMapping) => {
    setAdding(false);
    setEditingId(p.id);
    setForm(formFromPrinter(p));
  };
  const submit = () => {
    const list = submitForm(printers, form, editingId, newPrinterId());
    if (!list) return;
    saveList(list);
    resetForm();
  };
  const remove = (p: PrinterMapping) => {
    saveList(printers.filter((x) => x.id !== p.id));
    if (editingId === p.id) resetForm();
  };
  const setEnabled = (p: PrinterMapping, value: boolean) =>
    saveList(printers.map((x) => (x.id === p.id ? { ...x, is_enabled: value } : x)));
  const test = (p: PrinterMapping) => {
    if (testingId === p.id) return;
    setTestingId(p.id);
    api
      .testSpecificPrinter(p.printer_name, p.buzzer_enabled)
      .then(() => props.addLog("Info", `Prueba enviada a ${p.printer_name}`))
      .catch((e) => props.addLog("Error", `Error al probar ${p.printer_name}: ${errorText(e)}`))
      .finally(() => setTimeout(() => setTestingId((id) => (id === p.id ? null : id)), 800));
  };
  const addScanned = (found: DiscoveredPrinter) => {
    saveList([...printers, scannedPrinter(printers, found, newPrinterId())]);
    setScanResults((r) => r.filter((x) => x.ip !== found.ip));
  };

  const formOpen = adding || editingId !== null;
  const deviceValue = installedPrinters.includes(form.target) ? form.target : "custom";

  return (
    <div>
      {/* Sized so the title and all four buttons share one row from the window's starting width
          (1100 px) with the wide fallback fonts of Linux; narrower, the buttons move below as a group. */}
      <div className="mb-5 flex flex-wrap items-start gap-3">
        <div>
          <h2 className="flex items-center gap-2 whitespace-nowrap text-sm font-bold">
            <Printer className="h-4 w-4 text-primary" />
            Impresoras y Enrutamiento
          </h2>
          <p className="mt-0.5 pl-6 text-xs text-muted-foreground">{`${countEnabled(printers)} de ${printers.length} impresoras activas`}</p>
        </div>
        <div className="ml-auto flex gap-1">
          <button
            type="button"
            className={`${smallBtn} btn-outline`}
            disabled={running || scanning}
            onClick={() => void scan()}
            title="Escanear impresoras conectadas en la red Wi-Fi o Ethernet"
          >
            {scanning ? <Loader2 className="h-3.5 w-3.5 animate-spin" /> : <Radar className="h-3.5 w-3.5" />}
            {scanning ? "Escaneando..." : "Escanear Red Wi-Fi"}
          </button>
          <button
            type="button"
            className={`${smallBtn} btn-outline`}
            disabled={running || props.refreshingPrinters}
            onClick={props.onRefreshPrinters}
            title="Actualizar lista de impresoras instaladas en Windows"
          >
            <RefreshCw className={`h-3.5 w-3.5 ${props.refreshingPrinters ? "animate-spin" : ""}`} />
            Detectar USB
          </button>
          <button
            type="button"
            className={`${smallBtn} btn-outline`}
            disabled={running || props.areasLoading}
            onClick={props.onLoadAreas}
            title="Sincronizar áreas de producción desde el servidor"
          >
            <RefreshCw className={`h-3.5 w-3.5 ${props.areasLoading ? "animate-spin" : ""}`} />
            Áreas
          </button>
          <button type="button" className={`${smallBtn} btn-primary`} disabled={running || adding} onClick={beginAdd}>
            <Plus className="h-3.5 w-3.5" />
            Añadir Impresora
          </button>
        </div>
      </div>

      {scanResults.length > 0 && (
        <div className="mb-5 rounded-xl border border-primary/30 bg-primary/5 p-4" data-testid="scan-results">
          <div className="mb-3 flex items-center gap-2 text-sm font-semibold text-primary">
            <Wifi className="h-4 w-4" />
            Impresoras detectadas en tu red local
            <button type="button" className="ml-auto text-xs font-medium text-zinc-400 hover:text-zinc-100" onClick={() => setScanResults([])}>
              Ocultar
            </button>
          </div>
          <div className="grid grid-cols-2 gap-3">
            {scanResults.map((r) => (
              <div key={`${r.ip}:${r.port}`} className="flex items-center gap-3 rounded-lg border border-[#1c1c22] bg-[#0a0a0d] p-3">
                <div className="min-w-0 flex-1">
                  <div className="font-mono text-sm font-bold">{`${r.ip}:${r.port}`}</div>
                  <div className="text-[11px] text-muted-foreground">Puerto térmico ESC/POS activo</div>
                </div>
                <button type="button" className="btn btn-primary h-8 px-3" onClick={() => addScanned(r)}>
                  <Plus className="h-3.5 w-3.5" />
                  Configurar
                </button>
              </div>
            ))}
          </div>
        </div>
      )}

      {scanMessage && scanResults.length === 0 && (
        <div className="mb-5 flex items-center gap-3 rounded-xl border border-[#1c1c22] bg-[#0e0e12] px-4 py-3 text-xs text-zinc-300" data-testid="scan-message">
          <span className="flex-1">{scanMessage}</span>
          <button type="button" aria-label="Cerrar" className="text-zinc-500 hover:text-zinc-100" onClick={() => setScanMessage(null)}>
            <X className="h-4 w-4" />
          </button>
        </div>
      )}

      <AnimatePresence>
        {formOpen && (
          <motion.div initial={{ opacity: 0, y: -8 }} animate={{ opacity: 1, y: 0 }} exit={{ opacity: 0, y: -8 }} className="mb-5">
            <Card className="p-5" >
              <div className="mb-4 flex items-center">
                <h3 className="text-sm font-bold">{editingId !== null ? "Editar Impresora" : "Nueva Impresora"}</h3>
                <button type="button" aria-label="Cerrar" className="ml-auto text-zinc-500 hover:text-zinc-100" onClick={resetForm}>
                  <X className="h-4 w-4" />
                </button>
              </div>
              <div className="grid grid-cols-2 gap-4">
                <div>
                  <FieldLabel htmlFor="form-name">Nombre Descriptivo</FieldLabel>
                  <input
                    id="form-name"
                    className="input"
                    placeholder="Ej: Impresora Caja o Impresora Cocina"
                    value={form.name}
                    onChange={(e) => setField("name", e.target.value)}
                  />
                </div>
                <div>
                  <FieldLabel htmlFor="form-role">Rol / Destino Operativo</FieldLabel>
                  <select id="form-role" className="input" value={form.role} onChange={(e) => setField("role", e.target.value)}>
                    {form.role === "" && (
                      <option value="" disabled>
                        Selecciona el rol
                      </option>
                    )}
                    {options.map((o, i) => (
                      <option key={`${o.value}-${i}`} value={o.value}>
                        {o.label}
                      </option>
                    ))}
                    {/* A role set elsewhere stays selectable, so editing does not silently change it. */}
                    {!roleOffered && form.role !== "" && <option value={form.role}>{form.role}</option>}
                  </select>
                </div>
                <div className="col-span-2">
                  <FieldLabel htmlFor="form-target">Dispositivo Físico o Dirección IP</FieldLabel>
                  <div className="grid grid-cols-2 gap-2">
                    <select
                      aria-label="Impresora instalada"
                      className="input"
                      value={deviceValue}
                      onChange={(e) => {
                        if (e.target.value !== "custom") setField("target", e.target.value);
                      }}
                    >
                      {installedPrinters.map((name) => (
                        <option key={name} value={name}>
                          {name}
                        </option>
                      ))}
                      <option value="custom" className="text-primary" style={{ color: "hsl(142 76% 45%)" }}>
                        Red Wi-Fi / Ethernet (IP directa)...
                      </option>
                    </select>
                    <input
                      id="form-target"
                      className="input font-mono text-xs"
                      placeholder="Ej: 192.168.40.100:9100"
                      value={form.target}
                      onChange={(e) => setField("target", e.target.value)}
                    />
                  </div>
                </div>
                <div>
                  <FieldLabel htmlFor="form-paper">Ancho de Papel</FieldLabel>
                  <select id="form-paper" className="input" value={form.paperWidth} onChange={(e) => setField("paperWidth", e.target.value)}>
                    {PAPER_OPTIONS.map((o) => (
                      <option key={o.value} value={o.value}>
                        {o.label}
                      </option>
                    ))}
                  </select>
                </div>
                <div>
                  <FieldLabel>Pitido Sonoro (Buzzer)</FieldLabel>
                  <button
                    type="button"
                    onClick={() => setField("buzzer", !form.buzzer)}
                    className={`btn h-[38px] w-full border ${
                      form.buzzer ? "border-primary/40 bg-primary/10 text-primary" : "border-[#26262c] bg-[#09090c] text-zinc-400"
                    }`}
                  >
                    {form.buzzer ? <Volume2 className="h-4 w-4" /> : <VolumeX className="h-4 w-4" />}
                    {form.buzzer ? "Activado para comandas" : "Inactivo"}
                  </button>
                </div>
              </div>
              <div className="mt-5 flex justify-end gap-2 border-t border-[#1c1c22] pt-4">
                <button type="button" className="btn btn-outline h-9 px-4" onClick={resetForm}>
                  Cancelar
                </button>
                <button type="button" className="btn btn-primary h-9 px-4" disabled={form.target.trim() === ""} onClick={submit}>
                  <Check className="h-4 w-4" />
                  {editingId !== null ? "Guardar Cambios" : "Añadir Impresora"}
                </button>
              </div>
            </Card>
          </motion.div>
        )}
      </AnimatePresence>

      {printers.length === 0 ? (
        <Card className="flex flex-col items-center px-6 py-12 text-center">
          <div className="mb-3 flex h-12 w-12 items-center justify-center rounded-xl bg-zinc-800/50">
            <Printer className="h-6 w-6 text-zinc-500" />
          </div>
          <h3 className="text-sm font-semibold text-zinc-200">Sin impresoras configuradas</h3>
          <p className="mt-1.5 max-w-md text-xs leading-relaxed text-muted-foreground">
            Presiona "+ Añadir Impresora" o "Escanear Red Wi-Fi" para configurar tu impresora de caja o cocina en 1 clic.
          </p>
        </Card>
      ) : (
        <div className="grid grid-cols-2 gap-4" data-testid="printer-list">
          {printers.map((p) => {
            const badge = roleBadge(p.role);
            const network = isNetworkTarget(p.printer_name);
            const testing = testingId === p.id;
            return (
              <Card key={p.id} className={`p-4 transition-opacity ${p.is_enabled ? "" : "opacity-50"}`}>
                <div className="flex items-start gap-3">
                  <div
                    className={`flex h-10 w-10 shrink-0 items-center justify-center rounded-lg ${
                      network ? "bg-sky-500/10 text-sky-400" : "bg-amber-500/10 text-amber-400"
                    }`}
                  >
                    {network ? <Wifi className="h-5 w-5" /> : <Cable className="h-5 w-5" />}
                  </div>
                  <div className="min-w-0 flex-1">
                    <div className="flex items-center gap-2">
                      <span className="truncate text-sm font-bold">{p.name}</span>
                      <span className={`shrink-0 rounded border px-1.5 py-0.5 text-[10px] font-bold ${badge.className}`}>{badge.label}</span>
                    </div>
                    <div className="mt-0.5 truncate font-mono text-[11px] text-zinc-500">{p.printer_name}</div>
                  </div>
                  <Switch checked={p.is_enabled} disabled={running} onChange={(v) => setEnabled(p, v)} label={`Activar ${p.name}`} />
                </div>
                <div className="mt-4 flex items-center gap-3 border-t border-[#1c1c22] pt-3 text-[11px]">
                  <span className="flex items-center gap-1 text-zinc-400">
                    <FileText className="h-3.5 w-3.5" />
                    {p.paper_width || "80mm"}
                  </span>
                  {p.buzzer_enabled ? (
                    <span className="flex items-center gap-1 text-primary">
                      <Volume2 className="h-3.5 w-3.5" />
                      Con sonido
                    </span>
                  ) : (
                    <span className="flex items-center gap-1 text-zinc-600">
                      <VolumeX className="h-3.5 w-3.5" />
                      Silencio
                    </span>
                  )}
                  <div className="ml-auto flex items-center gap-1.5">
                    <button
                      type="button"
                      className="btn btn-outline h-7 px-2.5 text-[11px]"
                      disabled={testing}
                      onClick={() => test(p)}
                      title="Imprimir ticket de prueba física"
                    >
                      {testing ? <Loader2 className="h-3 w-3 animate-spin" /> : <Play className="h-3 w-3" />}
                      Test
                    </button>
                    <button
                      type="button"
                      className="btn btn-outline h-7 w-7"
                      disabled={running}
                      onClick={() => beginEdit(p)}
                      title="Editar"
                      aria-label="Editar"
                    >
                      <Pencil className="h-3 w-3" />
                    </button>
                    <button
                      type="button"
                      className="btn btn-outline h-7 w-7 hover:!border-red-500/40 hover:!text-red-400"
                      disabled={running}
                      onClick={() => remove(p)}
                      title="Eliminar"
                      aria-label="Eliminar"
                    >
                      <Trash2 className="h-3 w-3" />
                    </button>
                  </div>
                </div>
              </Card>
            );
          })}
        </div>
      )}

      <SaveBar saving={props.saving} savedNotice={props.savedNotice} onSave={props.onFullSave} />
    </div>
  );
}
