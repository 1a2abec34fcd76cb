import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useNow } from "../../../src/app/useNow";

let visibility: DocumentVisibilityState = "visible";

function setVisibility(state: DocumentVisibilityState) {
  visibility = state;
  document.dispatchEvent(new Event("visibilitychange"));
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete (document as { visibilityState?: unknown }).visibilityState;
});

describe("the page's clock", () => {
  it("advances while shown, stands still while hidden and catches up when shown again", () => {
    visibility = "visible";
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
    vi.useFakeTimers({ now: 1_000_000 });
    let renders = 0;
    const { result } = renderHook(() => {
      renders += 1;
      return useNow(1_000);
    });
    expect(result.current).toBe(1_000_000);

    act(() => vi.advanceTimersByTime(3_000));
    expect(result.current).toBe(1_003_000);

    act(() => setVisibility("hidden"));
    const rendersWhenHidden = renders;
    act(() => vi.advanceTimersByTime(60_000));
    expect(vi.getTimerCount()).toBe(0);
    expect(renders).toBe(rendersWhenHidden);
    expect(result.current).toBe(1_003_000);

    act(() => setVisibility("visible"));
    expect(result.current).toBe(1_063_000);
    act(() => vi.advanceTimersByTime(1_000));
    expect(result.current).toBe(1_064_000);
  });

  it("opened in a hidden window it starts at the time of opening and runs once shown", () => {
    visibility = "hidden";
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
    vi.useFakeTimers({ now: 5_000 });
    const { result, unmount } = renderHook(() => useNow(30_000));
    act(() => vi.advanceTimersByTime(90_000));
    expect(result.current).toBe(5_000);
    act(() => setVisibility("visible"));
    expect(result.current).toBe(95_000);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
