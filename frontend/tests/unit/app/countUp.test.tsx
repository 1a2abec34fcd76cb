import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { motionAllowed, useCountUpValue } from "../../../src/app/countUp";

function stubMatchMedia(reduced: boolean | null) {
  if (reduced === null) {
    vi.stubGlobal("matchMedia", undefined);
    return;
  }
  vi.stubGlobal("matchMedia", (query: string) => ({ matches: reduced && query === "(prefers-reduced-motion: reduce)" }));
}

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
  document.documentElement.removeAttribute("data-motion");
});

describe("count-up motion", () => {
  it.each([
    { name: "no media queries", reduced: null, attr: null, allowed: false },
    { name: "the system asks for reduced motion", reduced: true, attr: null, allowed: false },
    { name: "the page asks for reduced motion", reduced: false, attr: "reduce", allowed: false },
    { name: "nothing asks for less", reduced: false, attr: null, allowed: true },
  ])("$name: motion allowed = $allowed", ({ reduced, attr, allowed }) => {
    stubMatchMedia(reduced);
    if (attr) document.documentElement.setAttribute("data-motion", attr);
    expect(motionAllowed()).toBe(allowed);
  });

  it("without motion the target shows at once; with it the figure starts at 0 and lands on the target after 700 ms", async () => {
    stubMatchMedia(true);
    expect(renderHook(() => useCountUpValue(1234)).result.current).toBe(1234);
    cleanup();

    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "performance"] });
    stubMatchMedia(false);
    const { result } = renderHook(() => useCountUpValue(1000));
    expect(result.current).toBe(0);
    await act(async () => vi.advanceTimersByTimeAsync(350));
    expect(result.current).toBeGreaterThan(0);
    expect(result.current).toBeLessThan(1000);
    await act(async () => vi.advanceTimersByTimeAsync(400));
    expect(result.current).toBe(1000);
  });
});
