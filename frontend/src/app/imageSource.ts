import { useEffect, useState } from "react";

/**
 * Whether an image address can go straight into an <img>: the window's policy lets images come
 * only from the page's own origin, data: and blob:. Anything else (a payment code the gateway
 * hosts) is fetched, which the policy allows for the gateway, and shown from a blob: address.
 */
export function directImageSource(url: string, pageHref: string): boolean {
  if (!url) return true;
  let parsed: URL;
  try {
    parsed = new URL(url, pageHref);
  } catch {
    return true;
  }
  if (parsed.protocol === "data:" || parsed.protocol === "blob:") return true;
  return parsed.origin === new URL(pageHref).origin;
}

export type FetchImage = (url: string) => Promise<Blob>;

async function fetchImage(url: string): Promise<Blob> {
  const response = await fetch(url, { credentials: "omit" });
  if (!response.ok) throw new Error(`image ${response.status}`);
  const blob = await response.blob();
  if (!blob.type.startsWith("image/")) throw new Error("not an image");
  return blob;
}

interface Loaded {
  url: string;
  src: string;
  failed: boolean;
}

function originOf(url: string, base: string): string {
  try {
    return new URL(url, base).origin;
  } catch {
    return "";
  }
}

/**
 * The address to show an image from under the policy: as given, or a blob: copy once fetched from
 * the gateway. An image anywhere else could not be fetched either (the policy lets the page connect
 * only to the gateway), so it is not tried and counts as failed.
 */
export function useImageSource(url: string, gatewayOrigin: string, load: FetchImage = fetchImage): { src: string; failed: boolean } {
  const direct = directImageSource(url, window.location.href);
  const fetchable = !direct && originOf(url, window.location.href) === gatewayOrigin;
  const [loaded, setLoaded] = useState<Loaded | null>(null);

  useEffect(() => {
    if (!fetchable) return;
    let alive = true;
    let objectUrl = "";
    load(url).then(
      (blob) => {
        objectUrl = URL.createObjectURL(blob);
        if (alive) setLoaded({ url, src: objectUrl, failed: false });
        else URL.revokeObjectURL(objectUrl);
      },
      () => {
        if (alive) setLoaded({ url, src: "", failed: true });
      },
    );
    return () => {
      alive = false;
      if (objectUrl) URL.revokeObjectURL(objectUrl);
    };
  }, [url, fetchable, load]);

  if (direct) return { src: url, failed: false };
  if (!fetchable) return { src: "", failed: true };
  if (loaded?.url !== url) return { src: "", failed: false };
  return { src: loaded.src, failed: loaded.failed };
}
