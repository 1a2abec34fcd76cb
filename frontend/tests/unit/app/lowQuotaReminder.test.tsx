import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { MainShell } from "../../../src/app/MainShell";
import { createGatewayClient } from "../../../src/gateway/client";
import { toReferralInfo, toUsageSummary } from "../../../src/gateway/records";
import { jsonResponse, recordingFetch } from "../../fakes/fakeFetch";

afterEach(cleanup);

function frameWith(remaining: number) {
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
  const view = render(shell(remaining));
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
});
