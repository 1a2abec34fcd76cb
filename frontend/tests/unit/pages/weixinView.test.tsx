import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { toUsageSummary } from "../../../src/gateway/records";
import { STOPPED_STATUS } from "../../../src/pages/weixin/weixinConnection";
import { WeixinView } from "../../../src/pages/weixin/WeixinView";
import { FakeShell } from "../../fakes/fakeShell";
import { pacedBy } from "../../fakes/pagePace";

afterEach(cleanup);

/** The page with its polls slowed down so that only the test's own steps run. */
function renderPage(shell: FakeShell) {
  render(
    <WeixinView
      usage={toUsageSummary({ monthly_remaining_calls: 5000 })}
      deviceToken={null}
      shell={shell}
      onQuota={() => undefined}
      onRuntimeMissing={() => undefined}
    />,
    { wrapper: pacedBy({ weixin: { statusPollMs: 60_000, stoppingPollMs: 60_000, codePollMs: 60_000 } }) },
  );
}

it("a rejected stop leaves a status that still says stopping: the stopped stage reads as stopping until a poll says otherwise", async () => {
  const shell = new FakeShell()
    .on("weixin_connect_settings", () => ({ enabled: true, hasToken: true, baseUrl: "https://ilink.test", routeTag: "" }))
    .on("weixin_connect_status", () => ({ ...STOPPED_STATUS, state: "running" }))
    .on("weixin_connect_stop", () => Promise.reject(new Error("后台没有回应")));
  renderPage(shell);
  fireEvent.click(await screen.findByRole("button", { name: "停止连接" }));
  await act(async () => undefined);
  expect(screen.getByRole("status").textContent).toBe("后台没有回应");
  expect(screen.getByRole("heading", { name: "正在停止连接" })).toBeTruthy();
  const start = screen.getByRole("button", { name: "正在停止…" }) as HTMLButtonElement;
  expect(start.disabled).toBe(true);
  expect((screen.getByRole("button", { name: "重新扫码" }) as HTMLButtonElement).disabled).toBe(true);
});

it.each([
  ["an error object", () => Promise.reject(new Error("设置文件损坏")), "设置文件损坏"],
  ["a plain rejection", () => Promise.reject("plain text"), "微信连接暂时不可用"],
  ["a runtime error", () => Promise.reject("weixin_runtime_error:spawn_failed:进程无法启动"), "进程无法启动"],
])("a first load that fails with %s shows the failure and a retry, not the preparing line", async (_name, failing, shown) => {
  const shell = new FakeShell()
    .on("weixin_connect_settings", failing)
    .on("weixin_connect_status", () => ({ ...STOPPED_STATUS }))
    .on("weixin_connect_qr_start", () => ({ status: "wait", qrContent: "c1", qrSvg: "<svg/>", accountId: "", hasToken: false }));
  renderPage(shell);
  expect((await screen.findByRole("alert")).textContent).toBe(shown);
  expect(screen.queryByText("正在准备二维码…")).toBeNull();
  shell.on("weixin_connect_settings", () => ({ enabled: false, hasToken: false, baseUrl: "https://ilink.test", routeTag: "" }));
  fireEvent.click(screen.getByRole("button", { name: "重试" }));
  expect(await screen.findByRole("heading", { name: "打开微信扫一扫" })).toBeTruthy();
  expect(screen.queryByRole("alert")).toBeNull();
});
