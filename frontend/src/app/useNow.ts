import { useEffect, useState } from "react";

/**
 * Wall-clock milliseconds for rules that depend on the time, advanced every intervalMs. While the
 * window is hidden nothing shows the time, so the clock stands still; it catches up the moment the
 * window is shown again.
 */
export function useNow(intervalMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    let timer: ReturnType<typeof setInterval> | null = null;
    const follow = () => {
      const hidden = document.visibilityState === "hidden";
      if (hidden && timer !== null) {
        clearInterval(timer);
        timer = null;
      } else if (!hidden && timer === null) {
        setNow(Date.now());
        timer = setInterval(() => setNow(Date.now()), intervalMs);
      }
    };
    follow();
    document.addEventListener("visibilitychange", follow);
    return () => {
      document.removeEventListener("visibilitychange", follow);
      if (timer !== null) clearInterval(timer);
    };
  }, [intervalMs]);
  return now;
}
