import { LlmApiError } from "./errors";

const ANNOUNCED = ["event: state.changed", "event: ready"];

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
}

/**
 * Reads the gateway's state announcements line by line and reports each event line. The stream
 * only ends by failure: a refusal, the server closing it, or the caller's abort.
 */
export async function readStateEvents(
  response: Response,
  onEvent: (line: string) => void,
  signal: AbortSignal,
): Promise<never> {
  if (!response.ok || !response.body) {
    throw new LlmApiError(`状态推送连接失败（${response.status}）`, response.status);
  }
  const reader = response.body.getReader();
  const decoder = new TextDecoder("utf-8");
  let buffer = "";
  try {
    while (!signal.aborted) {
      const { done, value } = await reader.read();
      if (done) break;
      buffer += decoder.decode(value, { stream: true });
      const lines = buffer.split(/\r?\n/);
      buffer = lines.pop() ?? "";
      for (const line of lines) {
        if (ANNOUNCED.some((prefix) => line.startsWith(prefix))) onEvent(line);
        if (signal.aborted) break;
      }
    }
    if (signal.aborted) throw abortError(signal);
    throw new Error("状态推送连接已断开");
  } finally {
    reader.cancel().catch(() => undefined);
  }
}
