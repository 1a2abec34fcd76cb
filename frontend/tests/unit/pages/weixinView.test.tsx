import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { toUsageSummary } from "../../../src/gateway/records";
import { STOPPED_STATUS } from "../../../src/pages/weixin/weixinConnection";
import { WeixinView } from "../../../src/pages/weixin/WeixinView";
import { FakeShell } from "../../fakes/fakeShell";

afterEach(cleanup);

it("a rejected stop leaves a status that still says stopping: the stopped stage reads as stopping until a poll says otherwise", async () => {
  const shell = new FakeShell()
    .on("weixin_connect_settings", () => ({ enabled: true, hasToken: true, baseUrl: "https://ilink.test", routeTag: "" }))
    .on("weixin_connect_status", () => ({ ...STOPPED_STATUS, state: "running" }))
    .on("weixin_connect_stop", () => Promise.reject(new Error("后台没有回应")));
  render(
    <WeixinView
      usage={toUsageSummary({ monthly_remaining_calls: 5000 })}
      deviceToken={null}
      shell={shell}
      onQuota={() => undefined}
      onRuntimeMissing={() => undefined}
      timing={{ statusPollMs: 60_000, stoppingPollMs: 60_000 }}
    />,
  );
  fireEvent.click(await screen.findByRole("button", { name: "停止连接" }));
  await act(async () => undefined);
  expect(screen.getByRole("status").textContent).toBe("后台没有回应");
  expect(screen.getByRole("heading", { name: "正在停止连接" })).toBeTruthy();
  const start = screen.getByRole("button", { name: "正在停止…" }) as HTMLButtonElement;
  expect(start.disabled).toBe(true);
  expect((screen.getByRole("button", { name: "重新扫码" }) as HTMLButtonElement).disabled).toBe(true);
});
