import type { ImgHTMLAttributes } from "react";
import { BUILD_SETTINGS } from "../config/buildSettings";
import { useImageSource } from "./imageSource";

/** An image that may live at the gateway: shown from a blob: copy when the policy would refuse its address. */
export function GatewayImage({ src, alt, ...rest }: ImgHTMLAttributes<HTMLImageElement> & { src: string; alt: string }) {
  const image = useImageSource(src, BUILD_SETTINGS.gatewayOrigin);
  if (!image.src) {
    return (
      <span className={`wl-image-placeholder${image.failed ? " is-failed" : ""} ${rest.className ?? ""}`} role="img" aria-label={alt} />
    );
  }
  return <img {...rest} src={image.src} alt={alt} />;
}
