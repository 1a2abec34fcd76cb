import { useEffect, type RefObject } from "react";

/** A dialog puts the focus on its safe button when it opens and gives it back when it closes. */
export function useFocusOnOpen(ref: RefObject<HTMLElement | null>) {
  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    ref.current?.focus();
    return () => previous?.focus?.();
  }, [ref]);
}
