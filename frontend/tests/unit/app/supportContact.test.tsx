import { cleanup, render, screen } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { AppServicesProvider } from "../../../src/app/appServices";
import { SupportWechatCard } from "../../../src/app/SupportWechatCard";
import { FailureFeedbackPanel } from "../../../src/pages/home/FailureFeedbackPanel";

afterEach(cleanup);

// The settings a build without a deployment's own values gets; the program's build writes the same keys.
const settings = JSON.parse(readFileSync(resolve(__dirname, "../../../build-settings.default.json"), "utf8"));

describe("the support contact", () => {
  it("the card shows no code and no scanning steps until a code is configured", () => {
    expect(settings.supportWechatQr).toBe("");
    render(<SupportWechatCard />);
    const card = screen.getByRole("region", { name: "微信联系客服" });
    expect(card.querySelector("img")).toBeNull();
    expect(card.textContent).not.toContain("打开微信扫一扫，添加好友");
    expect(screen.getByRole("heading", { name: "微信联系客服" })).toBeTruthy();
    expect(card.querySelector(".wl-wechat-support-name")?.textContent).toBe(settings.supportWechatName);
    cleanup();

    render(
      <AppServicesProvider services={{ supportWechatCode: "/assets/support-code.jpg" }}>
        <SupportWechatCard />
      </AppServicesProvider>,
    );
    expect(screen.getByRole("img", { name: "微信联系客服" }).getAttribute("src")).toBe("/assets/support-code.jpg");
    expect(screen.getByText("打开微信扫一扫，添加好友")).toBeTruthy();
    expect(screen.getByText("请备注「Wrenlow」")).toBeTruthy();
  });

  it("the failure panel gives the e-mail address of the build settings", () => {
    render(<FailureFeedbackPanel kind="install" diagnostic="" onStepBack={() => undefined} submit={async () => undefined} />);
    const line = screen.getByText("也可以邮件联系：", { exact: false });
    expect(line.textContent).toBe(`也可以邮件联系：${settings.supportEmail}`);
    expect(line.querySelector("a")?.getAttribute("href")).toBe(`mailto:${settings.supportEmail}`);
  });
});
