import { Feather, Gem, Package, Star } from "lucide-react";
import type { BillingPackage } from "../../gateway/records";
import { num } from "../../app/format";

/** The icon tile of a package by its size; a generic package icon where no package is known. */
export function PackageIcon({ pkg }: { pkg: BillingPackage | null }) {
  if (!pkg) {
    return (
      <span className="wl-icon-tile wl-package-icon is-accent" aria-hidden="true">
        <Package />
      </span>
    );
  }
  const calls = num(pkg.callCredits);
  const [Icon, tone] = calls >= 10000 ? [Gem, "is-violet"] : calls >= 3000 ? [Star, "is-accent"] : [Feather, "is-teal"];
  return (
    <span className={`wl-icon-tile wl-package-icon ${tone}`} aria-hidden="true">
      <Icon />
    </span>
  );
}
