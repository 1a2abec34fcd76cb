import { useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import { ownErrorMessage } from "../../app/format";
import type { HelpOperations } from "./HelpView";
import { enterSends, HELP_TEXTS, threadsFrom, type SupportThread } from "./helpRules";
import { useShownRef } from "./useShownRef";

/** The message the user adds to the shown thread: one in flight at a time, Enter sends it. */
export function useReplyComposer(
  thread: SupportThread | undefined,
  operations: HelpOperations,
  replied: (updated: SupportThread) => void,
) {
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState("");
  const inFlight = useRef(false);
  const composing = useRef(false);
  const shown = useShownRef();

  async function send(event?: FormEvent) {
    event?.preventDefault();
    const body = text.trim();
    if (!thread || !body || inFlight.current) return;
    inFlight.current = true;
    setSending(true);
    setError("");
    try {
      const answer = await operations.reply(thread.id, body);
      const [updated] = threadsFrom([answer]);
      if (shown.current && updated) {
        replied(updated);
        setText("");
      }
    } catch (failure) {
      if (shown.current) setError(ownErrorMessage(failure, HELP_TEXTS.replyFailed));
    } finally {
      inFlight.current = false;
      if (shown.current) setSending(false);
    }
  }

  function onKey(event: KeyboardEvent<HTMLTextAreaElement>) {
    if (event.key !== "Enter" || event.shiftKey) return;
    if (!enterSends(event, composing.current)) return;
    event.preventDefault();
    void send();
  }

  return {
    text,
    setText,
    sending,
    error,
    send,
    onKey,
    compositionStart: () => {
      composing.current = true;
    },
    compositionEnd: () => {
      composing.current = false;
    },
    /** Another thread was chosen: what was written for this one goes. */
    clear: () => {
      setText("");
      setError("");
    },
  };
}

export type ReplyComposer = ReturnType<typeof useReplyComposer>;
