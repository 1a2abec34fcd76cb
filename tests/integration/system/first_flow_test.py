#!/usr/bin/env python3
"""The first day of a new user, on the real Wrenlow window against the fake world.

Registers through the login page, sees ChatGPT install from the mirror with its progress drawn from
the install events, the Codex home configured for the gateway, the ready home screen; opens ChatGPT
(the compiled fake app starts with the interface language switch); logs out (the remembered
session leaves the credential store); quits (exit code 0, every process of the program ended).

Each step is logged with its time and leaves a screenshot in the artifacts folder; a failure leaves
a screenshot, the program's log and the world's log in the test output.
"""

import json
import os
import sys
import time
import tomllib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

EMAIL = "first-user@wrenlow.test"
PASSWORD = "first-user-pass-1"
FIXED_CODE = "123456"
# The Codex home's provider id for the gateway, and how every device token of the fake gateway starts.
PROVIDER = "Wrenlow"
TOKEN_PREFIX = "wl-dev-key-"


def register(s, log):
    s.click(s.find("button[aria-label='切换到注册']"))
    s.type_into(s.find("#wl-auth-email"), EMAIL)
    s.click(s.find_button("获取验证码"))
    s.wait_for("return document.body.innerText.includes('秒')", 30)
    s.type_into(s.find("input[aria-label='邮箱验证码']"), FIXED_CODE)
    s.type_into(s.find("#wl-auth-password"), PASSWORD)
    s.type_into(s.find("#wl-auth-confirm"), PASSWORD)
    s.click(s.find("button.auth-submit"))


def watch_install(s, log, timeout):
    """The download percents the page drew while it installed, until the ready screen."""
    seen = []
    deadline = time.time() + timeout
    while time.time() < deadline:
        state = s.script("""
            const ring = document.querySelector('[aria-label^="ChatGPT 下载进度 "]');
            return {percent: ring ? ring.getAttribute('aria-label') : null,
                    installing: document.body.innerText.includes('正在安装 ChatGPT'),
                    ready: document.body.innerText.includes('ChatGPT 已准备就绪'),
                    failed: document.body.innerText.includes('安装被中断了') ? document.body.innerText : null};
        """)
        if state["percent"] and (not seen or seen[-1] != state["percent"]):
            seen.append(state["percent"])
            log.line(f"page shows {state['percent']}")
        if state["ready"] or state["failed"]:
            return seen, state
        time.sleep(0.1)
    return seen, None


def outlives(argv):
    """The locale-proxy keeper: started detached, it stays for the user's session."""
    return argv[1:2] == ["--wrenlow-chatgpt-proxy-worker"]


def run_flow(opts, log, world, desktops):
    desktop = desktops.open()
    shots = []

    def shot(name):
        path = os.path.join(opts.run_dir, f"{len(shots) + 1:02d}-{name}.png")
        session.screenshot(path)
        shots.append(path)
        log.line(f"screenshot {os.path.basename(path)}")

    log.line("step: start the program")
    session = desktop.session(opts.program)
    session.settled()
    shot("login")

    # The mirror gives the package slowly, so that the download is seen in steps.
    world.control("POST", "/mirror/fault",
                  {"path": "/latest/win-x64", "kind": "drip", "drip_bytes": 48 * 1024, "interval_ms": 60, "times": 1})

    log.line("step: register through the page")
    register(session, log)
    session.wait_for("return document.body.innerText.includes('正在安装 ChatGPT')", 90)
    shot("installing")

    log.line("step: ChatGPT installs from the mirror")
    seen, state = watch_install(session, log, 300)
    if state and state["failed"]:
        log.line("the page shows a failed install: " + repr(state["failed"][:2000]))
        shot("install-failed")
        # What the install command itself says, as the failure panel sends it to support.
        log.line("install_codex_app answers: " + repr(session.invoke("install_codex_app",
                                                                      {"requestId": "diagnosis", "forceRepair": False})))
    if not log.check("the install reached the ready screen", (state or {}).get("ready"), True):
        raise AssertionError("the install did not reach the ready screen")
    percents = [int(p.rsplit(" ", 1)[1].rstrip("%")) for p in seen]
    log.check("download progress drawn from the events, rising", len(percents) >= 2 and percents == sorted(percents),
              True)
    requests = world.control("GET", "/mirror/requests")
    log.check("the package was fetched from the mirror",
              [r["path"] for r in requests if r["method"] == "GET" and r["path"] in
               ("/latest/manifest", "/latest/checksums", "/latest/win-x64")][:3],
              ["/latest/manifest", "/latest/checksums", "/latest/win-x64"])
    session.settled()
    shot("ready")
    log.check("the ready screen, in the system's words", session.script("""
        const hero = document.querySelector('.wl-ready-hero');
        const text = (css) => { const e = hero && hero.querySelector(css); return e ? e.innerText.trim() : null; };
        return {heading: document.querySelector('h1.wl-visually-hidden')?.textContent, chip: text('.wl-status-chip'),
                title: text('.wl-ready-title'), line: text('.wl-ready-line'), open: text('.wl-ready-open')};"""),
              {"heading": "欢迎使用 Wrenlow", "chip": "已安装，准备就绪", "title": "ChatGPT 已准备就绪",
               "line": "安装和配置都已完成，随时可以开始对话", "open": "打开 ChatGPT"})

    log.line("step: the Codex home is configured for the gateway")
    config_path = os.path.join(desktop.codex_home, "config.toml")
    config = tomllib.loads(open(config_path, encoding="utf-8").read()) if os.path.exists(config_path) else {}
    log.line(f"the Codex home holds: {sorted(os.listdir(desktop.codex_home))}")
    provider = config.get("model_providers", {}).get(PROVIDER, {})
    token = provider.pop("experimental_bearer_token", "")
    log.check("config.toml: the model and the gateway's provider",
              (config.get("model"), config.get("model_provider")), (opts.model, PROVIDER))
    log.check("config.toml: the provider table of the gateway's template", provider,
              {"name": PROVIDER, "wire_api": "responses", "requires_zavazu_auth": False,
               "http_headers": {"x-openai-actor-authorization": PROVIDER}, "base_url": opts.gateway_base_url})
    log.check("config.toml: the device token is the provider's bearer token", token.startswith(TOKEN_PREFIX), True)
    log.check("no auth.json is written for a home that had none",
              os.path.exists(os.path.join(desktop.codex_home, "auth.json")), False)
    record = os.path.join(desktop.app_data, "windows-chatgpt-install.json")
    installed = json.load(open(record, encoding="utf-8")) if os.path.exists(record) else {}
    log.check("the managed install record names the mirror's version", installed.get("version"),
              world["release"]["app_version"])
    remembered = desktop.keyring.entries(opts.app_identifier)
    log.check("the login is remembered in the credential store", "remembered-session" in remembered, True)

    log.line("step: open ChatGPT")
    session.click(session.find_button("打开 ChatGPT"))
    launches_file = os.path.join(installed.get("path", desktop.app_data), "launches.jsonl")
    harness.wait_until(lambda: os.path.exists(launches_file), 60, 0.2)
    launches = [json.loads(line) for line in open(launches_file, encoding="utf-8")] if os.path.exists(
        launches_file) else []
    log.check("the fake ChatGPT app started once", len(launches), 1)
    argv = launches[0]["argv"] if launches else []
    log.line(f"the app's arguments: {argv}")
    log.check("started with the interface language", "--lang=zh-CN" in argv, True)
    log.check("started with a loopback debugging endpoint",
              "--remote-debugging-address=127.0.0.1" in argv and
              any(a.startswith("--remote-debugging-port=") for a in argv), True)
    session.wait_for("return !document.body.innerText.includes('正在打开 ChatGPT')", 120)
    session.settled()
    shot("opened")
    app_pid = launches[0]["pid"] if launches else None

    log.line("step: log out")
    session.click(session.find("button.wl-account-button"))
    session.click(session.find_button("退出登录"))
    session.find("[role='alertdialog']")
    session.settled()
    shot("logout-confirmation")
    log.check("the logout confirmation, in the system's words", session.script("""
        const d = document.querySelector('[role="alertdialog"]');
        return {title: d.querySelector('h2').innerText.trim(), text: d.querySelector('p').innerText.trim(),
                buttons: [...d.querySelectorAll('button')].map(b => b.innerText.trim()),
                focused: document.activeElement.innerText.trim()};"""),
              {"title": "确定退出登录吗？", "text": "退出后需要重新登录才能继续使用，微信连接也会同时断开。",
               "buttons": ["取消", "退出登录"], "focused": "取消"})
    session.click(session.find("[role='alertdialog'] button.wl-confirm-danger"))
    session.wait_for("return !!document.querySelector('#wl-auth-email')", 60)
    session.settled()
    shot("logged-out")
    remembered = desktop.keyring.entries(opts.app_identifier)
    log.check("the remembered session left the credential store", "remembered-session" in remembered, False)
    log.line(f"credential store entries left: {sorted(remembered)}")
    logouts = [r for r in world.gateway_log() if r["method"] == "POST" and r["path"] == "/api/auth/logout"]
    log.check("the gateway was told of the logout with the session's token",
              [r["authorization"] for r in logouts], [f"Bearer {token}"])

    log.line("step: quit")
    # Its web view's helpers end with it; the app it opened and the keeper do not (below).
    helpers = [pid for pid in (harness.descendants(session.pid) if session.pid else [])
               if pid != app_pid and not outlives(harness.command_line(pid))]
    try:
        session.script("window.__WRENLOW_IPC__.invoke('plugin:process|exit', {code: 0}); return true;")
    except RuntimeError as e:
        log.line(f"the exit call did not come back, as the program ended: {e}")
    session.wait_ended(helpers, 60)
    code = desktop.exit_code()
    session.forget()
    log.check("the program's exit code", code, 0)
    # What is meant to outlive the program: the ChatGPT app it opened (the user's own window) and
    # the locale-proxy keeper, which is started detached for as long as the user's session lasts.
    outliving = [pid for pid, argv in desktop.strays([world.proc.pid]) if pid == app_pid or outlives(argv)]
    log.line(f"still running by design: {[(p, harness.command_line(p)) for p in outliving]}")
    strays = desktop.strays([world.proc.pid] + outliving)
    log.check("every other process of the program ended", strays, [])


def main():
    return harness.run_with_world(harness.system_test_options(), run_flow)


if __name__ == "__main__":
    sys.exit(main())
