#!/usr/bin/env python3
"""The first day of a new user, on the real Wrenlow window against the fake world.

Registers through the login page, sees ChatGPT install from the mirror with its progress drawn from
the install events, the Codex home configured for the gateway, the ready home screen; opens ChatGPT
(the compiled fake app starts with the interface language switch); logs out (the remembered
session leaves the credential store); quits (exit code 0, every process of the program ended).

Each step is logged with its time and leaves a screenshot in the artifacts folder; a failure leaves
a screenshot, the program's log and the world's log in the test output.
"""

import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

EMAIL = "first-user@wrenlow.test"
PASSWORD = "first-user-pass-1"
FIXED_CODE = "123456"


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


def run_flow(opts, log, desktop, world):
    shots = []

    def shot(name):
        path = os.path.join(opts.run_dir, f"{len(shots) + 1:02d}-{name}.png")
        session.screenshot(path)
        shots.append(path)
        log.line(f"screenshot {os.path.basename(path)}")

    log.line("step: start the program")
    session = desktop.session(opts.program)
    desktop.current = session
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

    log.line("step: the Codex home is configured for the gateway")
    config_path = os.path.join(desktop.codex_home, "config.toml")
    config = open(config_path, encoding="utf-8").read() if os.path.exists(config_path) else ""
    log.check("config.toml names the gateway's API base", opts.gateway_base_url in config, True)
    log.check("config.toml names the model", f'"{opts.model}"' in config, True)
    log.line(f"the Codex home holds: {sorted(os.listdir(desktop.codex_home))}")
    record = os.path.join(desktop.app_data, "windows-chatgpt-install.json")
    installed = json.load(open(record, encoding="utf-8")) if os.path.exists(record) else {}
    log.check("the managed install record names the mirror's version", installed.get("version"),
              world["release"]["app_version"])
    remembered = desktop.keyring.entries(opts.app_identifier)
    log.check("the login is remembered in the credential store", "remembered-session" in remembered, True)

    log.line("step: open ChatGPT")
    session.click(session.find_button("打开 ChatGPT"))
    launches_file = os.path.join(installed.get("path", desktop.app_data), "launches.jsonl")
    deadline = time.time() + 60
    while time.time() < deadline and not os.path.exists(launches_file):
        time.sleep(0.2)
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
    session.click(session.find("button.wl-confirm-danger"))
    session.wait_for("return !!document.querySelector('#wl-auth-email')", 60)
    session.settled()
    shot("logged-out")
    remembered = desktop.keyring.entries(opts.app_identifier)
    log.check("the remembered session left the credential store", "remembered-session" in remembered, False)
    log.line(f"credential store entries left: {sorted(remembered)}")
    logouts = [r for r in world.gateway_log() if r["method"] == "POST" and r["path"] == "/api/auth/logout"]
    log.check("the gateway was told of the logout with the session's token",
              [bool(r["authorization"] and r["authorization"].startswith("Bearer wl-dev-key-")) for r in logouts],
              [True])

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
    desktop.current = None
    log.check("the program's exit code", code, 0)
    # What is meant to outlive the program: the ChatGPT app it opened (the user's own window) and
    # the locale-proxy keeper, which is started detached for as long as the user's session lasts.
    outliving = [pid for pid, argv in desktop.strays([world.proc.pid]) if pid == app_pid or outlives(argv)]
    log.line(f"still running by design: {[(p, harness.command_line(p)) for p in outliving]}")
    strays = desktop.strays([world.proc.pid] + outliving)
    log.check("every other process of the program ended", strays, [])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--world", required=True)
    ap.add_argument("--gateway-script", required=True)
    ap.add_argument("--fake-powershell", required=True)
    ap.add_argument("--driver", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--gateway-origin", required=True)
    ap.add_argument("--gateway-base-url", required=True)
    ap.add_argument("--mirror-origin", required=True)
    ap.add_argument("--ilink-origin", required=True)
    ap.add_argument("--legacy-gateway-base-url", required=True)
    ap.add_argument("--model", required=True)
    ap.add_argument("--app-identifier", required=True)
    opts = ap.parse_args()

    os.makedirs(opts.artifacts, exist_ok=True)
    opts.run_dir = os.path.join(opts.artifacts, f"run-{os.getpid()}")
    os.makedirs(opts.run_dir, exist_ok=True)
    log = harness.Log(os.path.join(opts.run_dir, "steps.log"))
    origins = {"gateway": opts.gateway_origin, "mirror": opts.mirror_origin, "ilink": opts.ilink_origin,
               "legacy_gateway": opts.legacy_gateway_base_url}
    world = desktop = None
    try:
        world = harness.World(opts.world, opts.gateway_script, opts.fake_powershell, origins, os.path.join(opts.run_dir, "world.log"))
        log.line(f"world ready: gateway {world['gateway']}, mirror {world['mirror']}")
        desktop = harness.Desktop(opts.driver, opts.run_dir, log, world_env=world.env)
        desktop.current = None
        run_flow(opts, log, desktop, world)
    except Exception as e:
        log.failures.append("aborted")
        log.line(f"ABORTED: {type(e).__name__}: {e}")
        if desktop is not None and desktop.current is not None:
            try:
                desktop.current.screenshot(os.path.join(opts.run_dir, "failure.png"))
                log.line("failure screenshot: failure.png")
                log.line("page text: " + repr(desktop.current.text()[:1500]))
            except Exception as shot_error:  # the window may be gone
                log.line(f"no failure screenshot: {shot_error}")
    finally:
        if log.failures and desktop is not None:
            log.line("--- end of the program's output (all of it in program.log):")
            for line in desktop.driver.tail().splitlines():
                log.line("  " + line)
        left = desktop.close(spare=[world.proc.pid] if world else []) if desktop else []
        if left:
            log.line(f"ended processes left behind: {left}")
        if world is not None:
            if log.failures:
                log.line("--- end of the world's log (all of it in world.log):")
                for line in world.tail().splitlines():
                    log.line("  " + line)
            world.close()
        log.close()
        harness.keep_artifacts(opts.artifacts, opts.run_dir, failed=bool(log.failures))
    if log.failures:
        print(f"{len(log.failures)} check(s) failed: {', '.join(log.failures)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
