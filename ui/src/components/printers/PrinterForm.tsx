// The form that adds a printer or edits one: name, role, device or address, paper and buzzer.
import { Check, Volume2, VolumeX, X } from "lucide-react";
import type { AreaProduccionItem } from "../../types";
import { CUSTOM_DEVICE, deviceChoice, formRoleOptions, PAPER_OPTIONS, roleOptions, type PrinterForm as Form } from "../../lib/printers";
import { Card, FieldLabel } from "../ui";

export function PrinterForm(props: {
  form: Form;
  setField: <K extends keyof Form>(key: K, value: Form[K]) => void;
  editing: boolean;
  areas: AreaProduccionItem[];
  installedPrinters: string[];
  onClose: () => void;
  onSubmit: () => void;
}) {
  const { form, setField, editing, installedPrinters } = props;
  const options = formRoleOptions(roleOptions(props.areas), form.role);
  return (
    <Card className="p-5">
      <div className="mb-4 flex items-center">
        <h3 className="text-sm font-bold">{editing ? "Editar Impresora" : "Nueva Impresora"}</h3>
        <button type="button" aria-label="Cerrar" className="ml-auto text-zinc-500 hover:text-zinc-100" onClick={props.onClose}>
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
            {/* Area slugs may repeat a base role, so the index keeps keys apart. */}
            {options.map((o, i) => (
              <option key={`${o.value}-${i}`} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        </div>
        <div className="col-span-2">
          <FieldLabel htmlFor="form-target">Dispositivo Físico o Dirección IP</FieldLabel>
          <div className="grid grid-cols-2 gap-2">
            <select
              aria-label="Impresora instalada"
              className="input"
              value={deviceChoice(installedPrinters, form.target)}
              onChange={(e) => {
                // The direct-address entry keeps what is typed beside it.
                if (e.target.value !== CUSTOM_DEVICE) setField("target", e.target.value);
              }}
            >
              {installedPrinters.map((name) => (
                <option key={name} value={name}>
                  {name}
                </option>
              ))}
              <option value={CUSTOM_DEVICE} className="text-primary" style={{ color: "hsl(142 76% 45%)" }}>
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
      <label className="mt-4 flex cursor-pointer items-start gap-2.5 text-xs text-zinc-300" data-testid="ignore-status">
        <input
          type="checkbox"
          className="mt-0.5 h-4 w-4 accent-[hsl(var(--primary))]"
          checked={form.ignoreStatus === true}
          onChange={(e) => setField("ignoreStatus", e.target.checked)}
        />
        <span>
          <span className="font-semibold">Ignorar estado</span>
          <span className="block text-muted-foreground">
            Para impresoras que informan mal su estado (por ejemplo, dicen «sin papel» y sí imprimen): se les envían los pedidos
            sin preguntar.
          </span>
        </span>
      </label>
      <div className="mt-5 flex justify-end gap-2 border-t border-[#1c1c22] pt-4">
        <button type="button" className="btn btn-outline h-9 px-4" onClick={props.onClose}>
          Cancelar
        </button>
        <button type="button" className="btn btn-primary h-9 px-4" disabled={form.target.trim() === ""} onClick={props.onSubmit}>
          <Check className="h-4 w-4" />
          {editing ? "Guardar Cambios" : "Añadir Impresora"}
        </button>
      </div>
    </Card>
  );
}
