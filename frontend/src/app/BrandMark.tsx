import { BRAND_LINE_IMAGE } from "../session/identity";

export function BrandMark({ size, className }: { size: number; className?: string }) {
  return <img className={className} src={BRAND_LINE_IMAGE} width={size} height={size} alt="" aria-hidden="true" draggable={false} />;
}
