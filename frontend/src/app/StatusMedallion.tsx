import type { LucideIcon } from "lucide-react";

export type MedallionTone = "ok" | "accent" | "warn" | "danger" | "teal" | "violet";

/** A round icon badge in a tone, presented as an image with its label. */
export function StatusMedallion({ icon: Icon, tone, label, small = false }: { icon: LucideIcon; tone: MedallionTone; label: string; small?: boolean }) {
  return (
    <div className={`wl-status-medallion is-${tone}${small ? " is-small" : ""}`} role="img" aria-label={label}>
      <Icon aria-hidden="true" />
    </div>
  );
}
