import type { FetchFn } from "../../src/gateway/client";

export interface SentRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
  signal?: AbortSignal;
}

export type Responder = (request: SentRequest) => Response | Promise<Response>;

export function jsonResponse(status: number, body: unknown): Response {
  return new Response(typeof body === "string" ? body : JSON.stringify(body), {
    status,
    headers: { "content-type": "application/json" },
  });
}

/** A fetch that records every request and answers from the responder. */
export function recordingFetch(responder: Responder = () => jsonResponse(200, {})) {
  const requests: SentRequest[] = [];
  const fetch: FetchFn = async (input, init = {}) => {
    const request: SentRequest = {
      url: input,
      method: init.method ?? "GET",
      headers: { ...(init.headers as Record<string, string>) },
      body: typeof init.body === "string" ? JSON.parse(init.body) : undefined,
      signal: init.signal ?? undefined,
    };
    requests.push(request);
    return responder(request);
  };
  return { fetch, requests };
}

/**
 * A response whose body arrives as the given chunks, then ends (or stays open when told). Text
 * chunks are sent as their UTF-8 bytes; byte chunks as they are, so a test can cut a character.
 */
export function streamResponse(chunks: (string | Uint8Array)[], { keepOpen = false } = {}) {
  const encoder = new TextEncoder();
  let cancelled = false;
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(typeof chunk === "string" ? encoder.encode(chunk) : chunk);
      if (!keepOpen) controller.close();
    },
    cancel() {
      cancelled = true;
    },
  });
  return { response: new Response(body, { status: 200 }), wasCancelled: () => cancelled };
}
