import { describe, expect, it } from "vitest";
import { detectAtEntry } from "../../../src/app/entry";
import { FakeShell } from "../../fakes/fakeShell";

type Try = "installed" | "missing" | "fails";

const answers: Record<Exclude<Try, "fails">, object> = {
  installed: { installed: true, downloadRequired: false, currentVersion: "1.0", currentBuild: 100, installPath: "C:\\ChatGPT" },
  missing: { installed: false, downloadRequired: true, currentVersion: null, currentBuild: null, installPath: null },
};

async function detect(tries: Try[]) {
  const shell = new FakeShell();
  let n = 0;
  shell.on("detect_codex_installation", () => {
    const t = tries[n++];
    if (t === "fails") throw new Error("busy");
    return answers[t];
  });
  const waits: number[] = [];
  const status = await detectAtEntry(shell, async (ms) => void waits.push(ms));
  return { status, calls: shell.callsOf("detect_codex_installation").length, waits };
}

describe("the entry detection", () => {
  it.each<[string, Try[], { calls: number; installed: boolean; downloadRequired: boolean; detectionFailed: boolean }]>([
    ["an installed answer ends the tries at once", ["installed"], { calls: 1, installed: true, downloadRequired: false, detectionFailed: false }],
    ["a failure and a not-installed answer lead to the next try", ["fails", "missing", "installed"], { calls: 3, installed: true, downloadRequired: false, detectionFailed: false }],
    ["the third answer is taken whatever it says", ["missing", "fails", "missing"], { calls: 3, installed: false, downloadRequired: true, detectionFailed: false }],
    ["three failures read as a failed detection that needs the download", ["fails", "fails", "fails"], { calls: 3, installed: false, downloadRequired: true, detectionFailed: true }],
    ["a third failure after not-installed answers is a failed detection too", ["missing", "missing", "fails"], { calls: 3, installed: false, downloadRequired: true, detectionFailed: true }],
  ])("%s", async (_name, tries, expected) => {
    const { status, calls, waits } = await detect(tries);
    expect({ calls, installed: status?.installed, downloadRequired: status?.downloadRequired, detectionFailed: status?.detectionFailed }).toEqual(expected);
    expect(waits).toEqual(Array(calls - 1).fill(150));
    expect(status).toMatchObject({ updateAvailable: false, latestVersion: null, latestBuild: null, downloadSize: null });
  });

  it("a failed detection carries no versions or path", async () => {
    const { status } = await detect(["fails", "fails", "fails"]);
    expect(status).toMatchObject({ currentVersion: null, currentBuild: null, installPath: null });
  });

  it("outside the program there is nothing to detect", async () => {
    expect(await detectAtEntry(new FakeShell(false), async () => undefined)).toBeNull();
  });
});
