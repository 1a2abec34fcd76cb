import { useEffect, useRef, useState } from "react";

export const COUNT_UP_MS = 700;

/** Whether figures may animate: media queries work, the system asks for no reduced motion, nor does the page. */
export function motionAllowed(): boolean {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return false;
  if (window.matchMedia("(prefers-reduced-motion: reduce)").matches) return false;
  return document.documentElement.getAttribute("data-motion") !== "reduce";
}

/** The value shown s of the way (0..1) through a count from start to target: cubic ease-out, rounded. */
export function countUpStep(start: number, target: number, s: number): number {
  const t = Math.min(1, Math.max(0, s));
  return Math.round(start + (target - start) * (1 - (1 - t) ** 3));
}

/**
 * The number to show now for a target that may change: counted up from what is shown over 700 ms,
 * one step per display frame, or the target at once without motion.
 */
export function useCountUpValue(target: number): number {
  const [shown, setShown] = useState(() => (motionAllowed() ? 0 : target));
  const shownRef = useRef(shown);
  useEffect(() => {
    shownRef.current = shown;
  }, [shown]);

  useEffect(() => {
    if (!motionAllowed()) {
      const frame = requestAnimationFrame(() => setShown(target));
      return () => cancelAnimationFrame(frame);
    }
    const start = shownRef.current;
    let began: number | null = null;
    let frame = requestAnimationFrame(function step(time) {
      if (began === null) began = time;
      const s = (time - began) / COUNT_UP_MS;
      setShown(countUpStep(start, target, s));
      if (s < 1) frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
  }, [target]);

  return motionAllowed() ? shown : target;
}
