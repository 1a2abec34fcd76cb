import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { PreferenceState } from "../../../src/app/preferences";
import { toUsageSummary } from "../../../src/gateway/records";
import type { SelfUpdateState } from "../../../src/chatgpt/selfUpdate";
import { SettingsView, type SettingsViewProps } from "../../../src/pages/settings/SettingsView";

afterEach(cleanup);

function preferences(state: PreferenceState) {
  return { current: state, setReduceMotion: vi.fn(), setLanguage: vi.fn(), subscribe: () => () => undefined };
}

function settingsPage(fields: Partial<SettingsViewProps> = {}) {
  const props: SettingsViewProps = {
    usage: toUsageSummary({ monthly_remaining_calls: 5000 }),
    onQuota: vi.fn(),
    preferences: preferences({ reduceMotion: false, language: "ja" }),
    reminderOn: true,
    toggleReminder: vi.fn(),
    accountEmail: "",
    onLogout: vi.fn(),
    loggingOut: false,
    ...fields,
  };
  const page = render(<SettingsView {...props} />);
  return { props, page };
}

describe("the settings page", () => {
  it("offers the five languages in order, each in its own language and never translated", () => {
    const { props } = settingsPage();
    const options = screen.getAllByRole("radio");
    expect(options.map((o) => [o.textContent, o.getAttribute("lang"), o.getAttribute("translate"), o.getAttribute("aria-checked")])).toEqual([
      ["简体中文", "zh-CN", "no", "false"],
      ["繁體中文", "zh-TW", "no", "false"],
      ["English", "en", "no", "false"],
      ["日本語", "ja", "no", "true"],
      ["한국어", "ko", "no", "false"],
    ]);
    fireEvent.click(screen.getByRole("radio", { name: "繁體中文" }));
    expect(props.preferences.setLanguage).toHaveBeenCalledWith("zh-TW");
  });

  it("the switches show their state and ask for the opposite", () => {
    const { props } = settingsPage({ reminderOn: false });
    const motion = screen.getByRole("switch", { name: "减少动态效果" });
    expect(motion.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(motion);
    expect(props.preferences.setReduceMotion).toHaveBeenCalledWith(true);
    expect(screen.getByRole("switch", { name: "额度不足提醒" }).getAttribute("aria-checked")).toBe("false");
    fireEvent.click(screen.getByRole("switch", { name: "额度不足提醒" }));
    expect(props.toggleReminder).toHaveBeenCalledTimes(1);
  });

  it.each<[string, SelfUpdateState, string, boolean, string]>([
    ["current", { status: "current", currentVersion: "1.4.0" }, "v1.4.0 · 已是最新版", true, "检查更新"],
    ["checking", { status: "checking", currentVersion: "1.4.0" }, "v1.4.0", false, "正在检查…"],
    ["idle", { status: "idle", currentVersion: "1.4.0" }, "v1.4.0", false, "检查更新"],
    ["no version", { status: "idle" }, "当前版本", false, "检查更新"],
  ])("version row %s", (_name, selfUpdate, line, current, button) => {
    const { page } = settingsPage({ selfUpdate, checkUpdate: vi.fn() });
    const shown = page.container.querySelector(".wl-settings-version");
    expect(shown?.textContent).toBe(line);
    expect(shown?.classList.contains("is-current")).toBe(current);
    const check = screen.getByRole("button", { name: button }) as HTMLButtonElement;
    expect(check.disabled).toBe(selfUpdate.status === "checking");
  });

  it.each([
    ["  me@wrenlow.test  ", "me@wrenlow.test"],
    ["   ", "重新登录后即可显示账号"],
  ])("account e-mail %j reads %j", (accountEmail, shown) => {
    settingsPage({ accountEmail });
    expect(screen.getByText(shown)).toBeTruthy();
  });

  it("logout asks first and is disabled while it runs", () => {
    const { props } = settingsPage();
    fireEvent.click(screen.getByRole("button", { name: "退出登录" }));
    expect(screen.getByText("确定退出登录吗？")).toBeTruthy();
    expect(props.onLogout).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector(".wl-confirm-danger")!);
    expect(props.onLogout).toHaveBeenCalledTimes(1);
    expect(screen.queryByText("确定退出登录吗？")).toBeNull();
    cleanup();
    settingsPage({ loggingOut: true });
    expect((screen.getByRole("button", { name: "正在退出…" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
