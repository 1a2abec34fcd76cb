import type { ReactNode } from "react";

/** A labelled field of the help page; the label names the field inside it. */
export function HelpField({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="wl-help-field">
      <span className="wl-help-field-label">{label}</span>
      {children}
    </label>
  );
}
