import { useState, type FormEvent } from "react";
import type { HelpContext } from "../../app/pages";
import type { HelpOperations } from "./HelpView";
import { HELP_TEXTS, supportRequestFrom, topicOf, type TopicKey } from "./helpRules";
import { useShownRef } from "./useShownRef";

export type SendState = "idle" | "sending" | "sent";

/** The support request the user writes: its topic, problem and contact, checked and sent once. */
export function useSupportRequest(context: HelpContext | null, operations: HelpOperations, sent: () => void) {
  const [topic, setTopic] = useState<TopicKey>(() => topicOf(context?.topic) ?? "other");
  const [problem, setProblem] = useState(() => context?.problem ?? "");
  const [contact, setContact] = useState("");
  const [sendState, setSendState] = useState<SendState>("idle");
  const [error, setError] = useState("");
  const shown = useShownRef();

  async function send(event: FormEvent) {
    event.preventDefault();
    if (sendState !== "idle") return;
    const request = supportRequestFrom(topic, problem, contact);
    if ("error" in request) {
      setError(request.error);
      return;
    }
    setError("");
    setSendState("sending");
    try {
      await operations.submit(request);
      if (!shown.current) return;
      setSendState("sent");
      sent();
    } catch {
      if (!shown.current) return;
      setSendState("idle");
      setError(HELP_TEXTS.sendFailed);
    }
  }

  /** A context from another page may bring the problem and its topic; a context without them keeps the user's. */
  function takeContext(next: HelpContext | null) {
    if (next?.problem) setProblem(next.problem);
    const known = topicOf(next?.topic);
    if (known) setTopic(known);
  }

  return { topic, setTopic, problem, setProblem, contact, setContact, sendState, error, send, takeContext };
}

export type SupportRequest = ReturnType<typeof useSupportRequest>;
