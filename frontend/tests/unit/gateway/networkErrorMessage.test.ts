import { describe, expect, it } from "vitest";
import { LlmApiError, networkErrorMessage } from "../../../src/gateway/errors";

const OFFLINE = "登录失败，无法连接服务器，请检查网络后重试";
const TIMEOUT = "登录失败，请求超时，请稍后重试";

describe("networkErrorMessage", () => {
  it.each([
    [new TypeError("Failed to fetch"), OFFLINE],
    [new TypeError("fetch failed"), OFFLINE],
    [new TypeError("Load failed"), OFFLINE],
    [new TypeError("NetworkError when attempting to fetch resource."), OFFLINE],
    [new Error("Network request failed"), OFFLINE],
    [new Error("a NETWORK ERROR occurred"), OFFLINE],
    [new TypeError("Failed to execute 'fetch' on 'Window': Illegal invocation"), OFFLINE],
    [new DOMException("The operation was aborted.", "AbortError"), TIMEOUT],
    [new DOMException("signal timed out", "TimeoutError"), TIMEOUT],
    [new LlmApiError("密码错误", 401), "密码错误"],
    [new Error(""), "登录失败"],
    ["后端拒绝", "登录失败"],
    [null, "登录失败"],
    [{ message: "plain object" }, "plain object"],
  ])("%o reads %j", (error, expected) => {
    expect(networkErrorMessage("登录失败", error)).toBe(expected);
  });
});
