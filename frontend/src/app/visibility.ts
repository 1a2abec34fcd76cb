/**
 * Mirrors the page's visibility onto the root element as `data-visibility`, so that the style
 * sheet can pause every animation while the window is hidden or minimised.
 */
export function trackVisibility(doc: Document): void {
  const apply = () =>
    doc.documentElement.setAttribute("data-visibility", doc.visibilityState === "hidden" ? "hidden" : "visible");
  apply();
  doc.addEventListener("visibilitychange", apply);
}
