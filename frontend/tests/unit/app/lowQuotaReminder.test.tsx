import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { AppServicesProvider } from "../../../src/app/appServices";
import { MainShell } from "../../../src/app/MainShell";
import { createGatewayClient } from "../../../src/gateway/client";
import { toReferralInfo, toUsageSummary } from "../../../src/gateway/records";
import { jsonResponse, recordingFetch } from "../../fakes/fakeFetch";
import { MemoryStorage } from "../../fakes/fakeShell";

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

function frameWith(remaining: number, storage = new MemoryStorage()) {
  const { fetch } = recordingFetch(() => jsonResponse(200, { data: [] }));
  const client = createGatewayClient({ baseUrl: "https://gw.test/v1", fetch });
  const shell = (n: number) => (
    <MainShell
      client={client}
      deviceToken="tok"
      accountEmail="me@x.cn"
      usage={toUsageSummary({ monthly_remaining_calls: n })}
      quotaDetails={null}
      creditGrants={[]}
      referralInfo={toReferralInfo({})}
      packages={[]}
      paymentOrder={null}
      setPaymentOrder={() => undefined}
      refreshAccountState={async () => undefined}
      homeState="ready"
      onLogout={() => undefined}
      loggingOut={false}
      logoutError=""
    />
  );
  const view = render(shell(remaining), {
    wrapper: ({ children }) => <AppServicesProvider services={{ storage }}>{children}</AppServicesProvider>,
  });
  return { setRemaining: (n: number) => view.rerender(shell(n)) };
}

const reminder = () => screen.queryByRole("status", { name: "额度提醒" })?.querySelector("strong")?.textContent ?? null;

describe("low-quota reminder", () => {
  it("a dismissal holds for its level only until the quota is moderate or more again", () => {
    const { setRemaining } = frameWith(50);
    expect(reminder()).toBe("额度不足，仅剩 50 次");
    fireEvent.click(screen.getByRole("button", { name: "关闭额度提醒" }));
    expect(reminder()).toBeNull();
    setRemaining(40);
    expect(reminder()).toBeNull();
    setRemaining(0);
    expect(reminder()).toBe("额度已用完");
    fireEvent.click(screen.getByRole("button", { name: "关闭额度提醒" }));
    setRemaining(50);
    expect(reminder()).toBe("额度不足，仅剩 50 次");
    fireEvent.click(screen.getByRole("button", { name: "关闭额度提醒" }));
    setRemaining(150);
    expect(reminder()).toBeNull();
    setRemaining(50);
    expect(reminder()).toBe("额度不足，仅剩 50 次");
  });

  it.each([
    ["switched off there, it stays hidden", "off", false],
    ["never switched, it shows", null, true],
  ])("the switch is read from the storage the services hand in: %s", (_name, stored, shown) => {
    const storage = new MemoryStorage();
    if (stored) storage.setItem("wrenlow_low_quota_reminder_v1", stored);
    // The page's own storage says the opposite: the frame must not read it.
    window.localStorage.setItem("wrenlow_low_quota_reminder_v1", stored ? "on" : "off");
    frameWith(50, storage);
    expect(reminder() !== null).toBe(shown);
  });
});
