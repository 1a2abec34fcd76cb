import { useState } from "react";
import type { HelpOperations } from "./HelpView";
import type { SupportThread } from "./helpRules";

/** The question "删除这条反馈？" for one thread, and the deletion once it is confirmed. */
export function useThreadDeletion(
  operations: HelpOperations,
  threads: { removed: (threadId: string) => void; removeFailed: () => void },
) {
  const [asked, setAsked] = useState<SupportThread | null>(null);
  const [running, setRunning] = useState(false);

  async function confirm() {
    const target = asked;
    if (!target || !operations.remove) return;
    setRunning(true);
    try {
      await operations.remove(target.id);
      threads.removed(target.id);
    } catch {
      threads.removeFailed();
    } finally {
      setRunning(false);
      setAsked(null);
    }
  }

  return { asked, running, ask: operations.remove ? setAsked : undefined, cancel: () => setAsked(null), confirm };
}
