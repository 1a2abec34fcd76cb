import { useEffect, useMemo } from "react";
import { SelfUpdateController, type AppUpdater } from "../chatgpt/selfUpdate";
import { useStore } from "../chatgpt/store";
import type { SelfUpdateActions } from "./SelfUpdateCard";

/** The program's own update: checked now, on schedule and on window focus, installed on request. */
export function useSelfUpdate(updater: AppUpdater) {
  const controller = useMemo(() => new SelfUpdateController(updater), [updater]);
  const { update: state } = useStore(controller);

  useEffect(() => controller.start(), [controller]);
  useEffect(() => {
    const onFocus = () => controller.onFocus();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [controller]);

  const actions: SelfUpdateActions = useMemo(
    () => ({
      check: () => void controller.check(true),
      install: () => void controller.install(),
      defer: () => controller.defer(),
    }),
    [controller],
  );
  return { state, actions };
}
