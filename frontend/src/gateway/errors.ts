export class LlmApiError extends Error {
  readonly status: number;

  constructor(message: string, status: number) {
    super(message);
    this.name = "LlmApiError";
    this.status = status;
  }
}

export function isAuthError(error: unknown): boolean {
  return error instanceof LlmApiError && (error.status === 401 || error.status === 403);
}

const NETWORK_FAILURE_MARKERS = [
  "failed to fetch",
  "fetch failed",
  "load failed",
  "networkerror",
  "network request failed",
  "network error",
];
const FAILED_TO_EXECUTE_FETCH = /failed to execute\s+['"‘“]fetch['"’”]/i;

function messageOf(error: unknown): string {
  if (error && typeof error === "object" && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  return "";
}

function nameOf(error: unknown): string {
  if (error && typeof error === "object" && "name" in error) {
    const name = (error as { name: unknown }).name;
    if (typeof name === "string") return name;
  }
  return "";
}

/** One sentence for a failure of the login, registration and reset flows. */
export function networkErrorMessage(prefix: string, error: unknown): string {
  const message = messageOf(error);
  const lower = message.toLowerCase();
  if (NETWORK_FAILURE_MARKERS.some((marker) => lower.includes(marker)) || FAILED_TO_EXECUTE_FETCH.test(message)) {
    return `${prefix}，无法连接服务器，请检查网络后重试`;
  }
  const name = nameOf(error);
  if (name === "AbortError" || name === "TimeoutError") {
    return `${prefix}，请求超时，请稍后重试`;
  }
  return message || prefix;
}
