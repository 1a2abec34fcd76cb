import { useEffect, useRef } from "react";

/** True while the page is shown: an answer that arrives after it went away changes nothing. */
export function useShownRef() {
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  return shown;
}
