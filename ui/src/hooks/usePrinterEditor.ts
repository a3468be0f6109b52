// The Printers tab's editor: the open form, the printer test in progress, the network scan and the
// changes they make to the printer list.
import { useCallback, useRef, useState } from "react";
import { api } from "../api";
import type { DiscoveredPrinter, PrinterMapping } from "../types";
import { errorText } from "../lib/log";
import {
  addPrefill,
  EMPTY_FORM,
  formFromPrinter,
  newPrinterId,
  scanSummary,
  scannedPrinter,
  submitForm,
  type PrinterForm,
} from "../lib/printers";
import type { AddLog } from "./useActivityLog";

/**
 * The application root holds this, above the tabs: switching to the Monitor tab and back keeps the
 * scan results until the user hides them, keeps a half-filled form, and still knows a scan is running.
 */
export function usePrinterEditor(options: {
  printers: PrinterMapping[];
  saveList: (printers: PrinterMapping[]) => void;
  addLog: AddLog;
}) {
  const { printers, saveList, addLog } = options;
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
      setScanMessage(scanSummary(found.length));
    } catch (e) {
      setScanMessage(`Error al escanear la red local: ${errorText(e)}`);
    } finally {
      scanInFlight.current = false;
      setScanning(false);
    }
  }, []);

  const setField = <K extends keyof PrinterForm>(key: K, value: PrinterForm[K]) => setForm((f) => ({ ...f, [key]: value }));

  const closeForm = () => {
    setForm(EMPTY_FORM);
    setEditingId(null);
    setAdding(false);
  };
  const beginAdd = () => {
    const pre = addPrefill(printers);
    setEditingId(null);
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
    closeForm();
  };
  const remove = (p: PrinterMapping) => {
    saveList(printers.filter((x) => x.id !== p.id));
    if (editingId === p.id) closeForm();
  };
  const setEnabled = (p: PrinterMapping, value: boolean) =>
    saveList(printers.map((x) => (x.id === p.id ? { ...x, is_enabled: value } : x)));
  const test = (p: PrinterMapping) => {
    if (testingId === p.id) return;
    setTestingId(p.id);
    api
      .testSpecificPrinter(p.printer_name, p.buzzer_enabled)
      .then(() => addLog("Info", `Prueba enviada a ${p.printer_name}`))
      .catch((e) => addLog("Error", `Error al probar ${p.printer_name}: ${errorText(e)}`))
      .finally(() => setTimeout(() => setTestingId((id) => (id === p.id ? null : id)), 800));
  };
  const addScanned = (found: DiscoveredPrinter) => {
    saveList([...printers, scannedPrinter(printers, found, newPrinterId())]);
    setScanResults((r) => r.filter((x) => x.ip !== found.ip));
  };

  return {
    form,
    setField,
    editingId,
    adding,
    formOpen: adding || editingId !== null,
    testingId,
    scanning,
    scanResults,
    scanMessage,
    scan,
    hideScanResults: () => setScanResults([]),
    closeScanMessage: () => setScanMessage(null),
    beginAdd,
    beginEdit,
    closeForm,
    submit,
    remove,
    setEnabled,
    test,
    addScanned,
  };
}

export type PrinterEditor = ReturnType<typeof usePrinterEditor>;
