import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { createShellAdapter, NOT_HOSTED_TEXT, type PageInterface } from "../../../src/shell/adapter";
import type { OwnCommands } from "../../../src/shell/commands";

// Every declared name, held to the declaration by the compiler: a name missing here or one too
// many is a type error, so this list is the declaration's own at run time.
const DECLARED = Object.keys({
  detect_codex_installation: true,
  check_codex_update: true,
  install_codex_app: true,
  update_codex_app: true,
  open_codex_app: true,
  repair_codex_localization: true,
  finalize_msix_migration: true,
  prepare_msix_migration_shortcuts: true,
  set_windows_chatgpt_locale_proxy: true,
  windows_chatgpt_locale_proxy_enabled: true,
  open_codex_download: true,
  codex_dmg_url: true,
  default_gateway_base_url: true,
  codex_account_status: true,
  is_real_codex_configured: true,
  write_real_codex_config: true,
  switch_codex_to_own_account: true,
  save_saved_login: true,
  load_saved_login_password: true,
  delete_saved_login: true,
  stable_device_id: true,
  load_persisted_session: true,
  save_persisted_session: true,
  clear_persisted_session: true,
  weixin_connect_start: true,
  weixin_connect_stop: true,
  weixin_connect_status: true,
  weixin_connect_settings: true,
  weixin_connect_save_settings: true,
  weixin_connect_qr_start: true,
  weixin_connect_qr_status: true,
  weixin_connect_logout_stop: true,
  weixin_connect_runtime_status: true,
  set_self_update_active: true,
  prepare_app_relaunch: true,
  window_close_pending: true,
  window_close_decision: true,
} satisfies Record<keyof OwnCommands, true>);

function nativeCommandNames(): string[] {
  const table = readFileSync(resolve(__dirname, "../../../../src/app/command_table.cpp"), "utf8");
  return [...table.matchAll(/\{\s*"([a-z_]+)",\s*K::/g)].map((m) => m[1]);
}

function recordingPage() {
  const calls: { cmd: string; args: unknown }[] = [];
  const ipc: PageInterface = {
    invoke: async (cmd, args) => {
      calls.push({ cmd, args });
      return cmd === "plugin:event|listen" ? 7 : null;
    },
    transformCallback: () => 3,
    unregisterCallback: () => undefined,
  };
  return { calls, win: { __WRENLOW_IPC__: ipc } as unknown as Window };
}

describe("command declarations", () => {
  it("name exactly the commands of the program's table", () => {
    const native = nativeCommandNames();
    expect(native).toHaveLength(37);
    expect([...DECLARED].sort()).toEqual([...native].sort());
  });

  it("a misspelt command or a missing argument does not compile", () => {
    const shell = createShellAdapter(recordingPage().win);
    const never = () => {
      // @ts-expect-error: no such command
      void shell.invoke("load_persisted_sesion");
      // @ts-expect-error: the identifier is required
      void shell.invoke("delete_saved_login", {});
      // @ts-expect-error: the answer is a text or null, not a record
      void shell.invoke("load_saved_login_password", { identifier: "a" }).then((p) => p?.session);
    };
    expect(typeof never).toBe("function");
  });
});

describe("shell adapter", () => {
  it("sends an empty object to a command without arguments and the arguments as given otherwise", async () => {
    const { calls, win } = recordingPage();
    const shell = createShellAdapter(win);
    await shell.invoke("clear_persisted_session");
    await shell.invoke("delete_saved_login", { identifier: "me@x.cn" });
    const unlisten = await shell.listen("codex-install-progress", () => undefined);
    await unlisten();
    expect(calls).toEqual([
      { cmd: "clear_persisted_session", args: {} },
      { cmd: "delete_saved_login", args: { identifier: "me@x.cn" } },
      { cmd: "plugin:event|listen", args: { event: "codex-install-progress", target: { kind: "Any" }, handler: 3 } },
      { cmd: "plugin:event|unlisten", args: { event: "codex-install-progress", eventId: 7 } },
    ]);
  });

  it("outside the program every call fails with one sentence for the page", async () => {
    const shell = createShellAdapter({} as Window);
    expect(shell.hosted).toBe(false);
    await expect(shell.invoke("stable_device_id")).rejects.toThrow(new Error(NOT_HOSTED_TEXT));
    await expect(shell.listen("codex-update-progress", () => undefined)).rejects.toThrow(new Error(NOT_HOSTED_TEXT));
    expect(NOT_HOSTED_TEXT).toBe("请在 Wrenlow 中使用此功能");
  });
});
