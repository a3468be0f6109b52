// The small rounded buttons of the Printers tab's toolbar.
import type { LucideIcon } from "lucide-react";

export function ToolbarButton(props: {
  icon: LucideIcon;
  label: string;
  onClick: () => void;
  /** Disabled for its own reason; a busy button is disabled as well. */
  disabled: boolean;
  /** Work in progress: the icon spins, and the label may say what is happening. */
  busy?: boolean;
  busyIcon?: LucideIcon;
  busyLabel?: string;
  primary?: boolean;
  title?: string;
}) {
  const busy = props.busy ?? false;
  const Icon = busy ? (props.busyIcon ?? props.icon) : props.icon;
  return (
    <button
      type="button"
      className={`btn h-8 gap-1 rounded-full px-2 text-[11px] font-medium ${props.primary ? "btn-primary" : "btn-outline"}`}
      disabled={props.disabled || busy}
      onClick={props.onClick}
      title={props.title}
    >
      <Icon className={`h-3.5 w-3.5 ${busy ? "animate-spin" : ""}`} />
      {busy ? (props.busyLabel ?? props.label) : props.label}
    </button>
  );
}
