// Printers tab: the toolbar, the scan results, the form, the list of printers by role and the save bar.
import { AnimatePresence, motion } from "framer-motion";
import { Loader2, Plus, Printer, Radar, RefreshCw, Save } from "lucide-react";
import type { AreaProduccionItem, PrinterMapping } from "../../types";
import { countEnabled } from "../../lib/printers";
import type { PrinterEditor } from "../../hooks/usePrinterEditor";
import type { PrinterHealthMap } from "../../hooks/usePrinterStatus";
import { Card } from "../ui";
import { PrinterCard } from "./PrinterCard";
import { PrinterForm } from "./PrinterForm";
import { ScanResults } from "./ScanResults";
import { ToolbarButton } from "./ToolbarButton";

function SaveBar({
  saving,
  savedNotice,
  onSave,
  saveError,
}: {
  saving: boolean;
  savedNotice: boolean;
  onSave: () => void;
  saveError: string | null;
}) {
  return (
    <div className="mt-6 flex flex-wrap items-center gap-4 border-t border-[#16161b] pt-5">
      <p className="flex-1 text-xs text-muted-foreground">
        Las impresoras configuradas despachan automáticamente tickets según su rol (Caja, Cocina o General).
      </p>
      <button type="button" className="btn btn-primary h-10 px-5" disabled={saving} onClick={onSave}>
        {saving ? <Loader2 className="h-4 w-4 animate-spin" /> : <Save className="h-4 w-4" />}
        {savedNotice ? "Ajustes Guardados" : "Guardar Ajustes"}
      </button>
      {saveError && <p className="w-full text-right text-xs font-medium text-red-400">{saveError}</p>}
    </div>
  );
}

function NoPrinters() {
  return (
    <Card className="flex flex-col items-center px-6 py-12 text-center">
      <div className="mb-3 flex h-12 w-12 items-center justify-center rounded-xl bg-zinc-800/50">
        <Printer className="h-6 w-6 text-zinc-500" />
      </div>
      <h3 className="text-sm font-semibold text-zinc-200">Sin impresoras configuradas</h3>
      <p className="mt-1.5 max-w-md text-xs leading-relaxed text-muted-foreground">
        Presiona "+ Añadir Impresora" o "Escanear Red Wi-Fi" para configurar tu impresora de caja o cocina en 1 clic.
      </p>
    </Card>
  );
}

export function PrintersTab(props: {
  editor: PrinterEditor;
  printers: PrinterMapping[];
  printerHealth: PrinterHealthMap;
  installedPrinters: string[];
  areas: AreaProduccionItem[];
  areasLoading: boolean;
  refreshingPrinters: boolean;
  running: boolean;
  onRefreshPrinters: () => void;
  onLoadAreas: () => void;
  saving: boolean;
  savedNotice: boolean;
  onFullSave: () => void;
  saveError: string | null;
  /** What the last "Detectar USB" found, also when it found nothing. */
  usbNotice: string | null;
  /** How this system's print queues are named ("Windows", "CUPS"). */
  spooler: string;
}) {
  const { editor, printers, running } = props;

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
          <ToolbarButton
            icon={Radar}
            busyIcon={Loader2}
            label="Escanear Red Wi-Fi"
            busyLabel="Escaneando..."
            busy={editor.scanning}
            disabled={running}
            onClick={() => void editor.scan()}
            title="Escanear impresoras conectadas en la red Wi-Fi o Ethernet"
          />
          <ToolbarButton
            icon={RefreshCw}
            label="Detectar USB"
            busy={props.refreshingPrinters}
            disabled={running}
            onClick={props.onRefreshPrinters}
            title={`Actualizar la lista de impresoras instaladas en ${props.spooler}`}
          />
          <ToolbarButton
            icon={RefreshCw}
            label="Áreas"
            busy={props.areasLoading}
            disabled={running}
            onClick={props.onLoadAreas}
            title="Sincronizar áreas de producción desde el servidor"
          />
          <ToolbarButton icon={Plus} label="Añadir Impresora" primary disabled={running || editor.adding} onClick={editor.beginAdd} />
        </div>
      </div>
      {props.usbNotice && (
        <p className="-mt-2 mb-4 text-xs text-muted-foreground" data-testid="usb-notice">
          {props.usbNotice}
        </p>
      )}

      <ScanResults
        results={editor.scanResults}
        message={editor.scanMessage}
        onConfigure={editor.addScanned}
        onHide={editor.hideScanResults}
        onCloseMessage={editor.closeScanMessage}
      />

      <AnimatePresence>
        {editor.formOpen && (
          <motion.div initial={{ opacity: 0, y: -8 }} animate={{ opacity: 1, y: 0 }} exit={{ opacity: 0, y: -8 }} className="mb-5">
            <PrinterForm
              form={editor.form}
              setField={editor.setField}
              editing={editor.editingId !== null}
              areas={props.areas}
              installedPrinters={props.installedPrinters}
              onClose={editor.closeForm}
              onSubmit={editor.submit}
            />
          </motion.div>
        )}
      </AnimatePresence>

      {printers.length === 0 ? (
        <NoPrinters />
      ) : (
        <div className="grid grid-cols-2 gap-4" data-testid="printer-list">
          {printers.map((p) => (
            <PrinterCard
              key={p.id}
              printer={p}
              health={props.printerHealth[p.printer_name]}
              running={running}
              testing={editor.testingId === p.id}
              onTest={() => editor.test(p)}
              onEdit={() => editor.beginEdit(p)}
              onRemove={() => editor.remove(p)}
              onEnabledChange={(v) => editor.setEnabled(p, v)}
            />
          ))}
        </div>
      )}

      <SaveBar saving={props.saving} savedNotice={props.savedNotice} onSave={props.onFullSave} saveError={props.saveError} />
    </div>
  );
}
