import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SupportWechatCard } from "../../../src/app/SupportWechatCard";
import { toUsageSummary } from "../../../src/gateway/records";
import { HelpView } from "../../../src/pages/help/HelpView";
import { FailureFeedbackPanel } from "../../../src/pages/home/FailureFeedbackPanel";
import { pacedBy } from "../../fakes/pagePace";

// A deployment's own support contact, as its build settings would carry it. The built page holds
// every setting whether a view reads it or not, so only the views themselves show that they do.
vi.mock("../../../src/config/buildSettings", async (original) => ({
  ...(await original<typeof import("../../../src/config/buildSettings")>()),
  SUPPORT_EMAIL: "desk@example.test",
  SUPPORT_WECHAT_QR: "/assets/desk-code.jpg",
  SUPPORT_WECHAT_NAME: "Desk Contact",
}));

afterEach(cleanup);

describe("the support contact of the build settings", () => {
  it("the WeChat card shows the deployment's code and name with the scanning steps", () => {
    render(<SupportWechatCard />);
    const card = screen.getByRole("region", { name: "微信联系客服" });
    expect(card.querySelector("img")?.getAttribute("src")).toBe("/assets/desk-code.jpg");
    expect(card.querySelector(".wl-wechat-support-name")?.textContent).toBe("Desk Contact");
    expect(card.textContent).toContain("打开微信扫一扫，添加好友");
  });

  it("the failure panel and the help page give the deployment's e-mail address", () => {
    render(<FailureFeedbackPanel kind="update" diagnostic="" onStepBack={() => undefined} submit={async () => undefined} />);
    expect(screen.getByText("也可以邮件联系：", { exact: false }).textContent).toBe("也可以邮件联系：desk@example.test");
    cleanup();

    const operations = {
      submit: vi.fn(async () => ({})),
      list: vi.fn(async () => []),
      reply: vi.fn(async () => ({})),
      remove: vi.fn(async () => undefined),
      read: vi.fn(async () => undefined),
    };
    const usage = toUsageSummary({ monthly_remaining_calls: 5000 });
    render(<HelpView usage={usage} context={{ topic: "other", problem: "x" }} operations={operations} onQuota={() => undefined} />, { wrapper: pacedBy({ helpPollMs: 60_000 }) });
    expect(screen.getByText("也可以邮件联系：", { exact: false }).textContent).toBe("也可以邮件联系：desk@example.test");
  });
});
