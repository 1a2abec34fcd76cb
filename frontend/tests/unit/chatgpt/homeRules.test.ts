import { describe, expect, it } from "vitest";
import type { CodexStatus } from "../../../src/app/entry";
import {
  formatMegabytes,
  homeState,
  installPercent,
  installStepIndex,
  updatePercent,
  type HomeStateInputs,
} from "../../../src/chatgpt/homeRules";

const installed: CodexStatus = {
  installed: true,
  downloadRequired: false,
  detectionFailed: false,
  updateAvailable: false,
  currentVersion: "1.0",
  currentBuild: 1,
  latestVersion: "1.0",
  latestBuild: 1,
  downloadSize: null,
  installPath: "C:\\ChatGPT",
};

const calm: HomeStateInputs = {
  installing: false,
  updating: false,
  configError: "",
  openError: "",
  installError: "",
  updateError: "",
  updateCheckError: "",
  status: installed,
  updateDismissed: false,
  runtimeMissing: false,
};

describe("which home state shows", () => {
  it.each<[string, Partial<HomeStateInputs>, string]>([
    ["installing wins over everything", { installing: true, updating: true, configError: "x", installError: "y" }, "installing"],
    ["updating wins over errors", { updating: true, configError: "x", updateError: "y" }, "updating"],
    ["a configuration error wins over an install error", { configError: "x", installError: "y" }, "config-failed"],
    ["an open error reads as a configuration failure", { openError: "x", updateError: "y" }, "config-failed"],
    ["an open error wins over an install error", { openError: "x", installError: "y" }, "config-failed"],
    ["an install error wins over an update error", { installError: "x", updateError: "y" }, "install-failed"],
    ["an update error on an installed app", { updateError: "x" }, "update-failed"],
    ["an update-check error on an installed app", { updateCheckError: "x" }, "update-failed"],
    ["an update-check error without the app", { updateCheckError: "x", status: { ...installed, installed: false } }, "install-failed"],
    ["an update error wins over an offered update", { updateError: "x", status: { ...installed, updateAvailable: true } }, "update-failed"],
    ["an offered update", { status: { ...installed, updateAvailable: true } }, "update-available"],
    ["a dismissed update is ready", { updateDismissed: true, status: { ...installed, updateAvailable: true } }, "ready"],
    ["an offered update wins over a missing runtime", { runtimeMissing: true, status: { ...installed, updateAvailable: true } }, "update-available"],
    ["a missing runtime offers the install although installed", { runtimeMissing: true }, "not-installed"],
    ["installed", {}, "ready"],
    ["not installed", { status: { ...installed, installed: false } }, "not-installed"],
    ["nothing detected yet", { status: null }, "not-installed"],
  ])("%s", (_name, change, expected) => {
    expect(homeState({ ...calm, ...change })).toBe(expected);
  });
});

describe("progress figures", () => {
  it.each<[number, number | null, number | null]>([
    [50, 200, 25],
    [1, 3, 33],
    [2, 3, 67],
    [300, 200, 100],
    [5, 0, null],
    [5, null, null],
  ])("install percent of %s of %s is %s", (done, total, percent) => {
    expect(installPercent(done, total)).toBe(percent);
  });

  it.each([
    ["preparing", 0],
    ["downloading", 0],
    ["verifying", 1],
    ["installing", 1],
    ["installing-portable", 1],
    ["checking", 1],
    ["configuring", 2],
    ["something-new", 0],
  ])("install phase %s is step %s", (phase, step) => {
    expect(installStepIndex(phase)).toBe(step);
  });

  it.each<[string, { downloadedBytes: number; totalBytes: number; resumedBytes: number } | null, number | null]>([
    ["downloading", { downloadedBytes: 199, totalBytes: 200, resumedBytes: 0 }, 99],
    ["downloading", { downloadedBytes: 200, totalBytes: 200, resumedBytes: 0 }, 100],
    ["downloading", { downloadedBytes: 5, totalBytes: 0, resumedBytes: 0 }, null],
    ["downloading", null, null],
    ["installing", { downloadedBytes: 100, totalBytes: 200, resumedBytes: 0 }, null],
  ])("update percent while %s with %j is %s (rounded down)", (phase, figures, percent) => {
    expect(updatePercent(phase, figures)).toBe(percent);
  });

  it.each([
    [0, "0.0 MB"],
    [1_572_864, "1.5 MB"],
    [104_857_599, "100.0 MB"],
    [104_857_600, "100 MB"],
    [209_715_200, "200 MB"],
  ])("%s bytes read %s", (bytes, text) => {
    expect(formatMegabytes(bytes)).toBe(text);
  });
});
