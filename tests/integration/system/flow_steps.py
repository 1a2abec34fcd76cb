"""Steps the flows after the first day share: a returning user logging in to the seeded account,
ChatGPT installing until the ready home screen, numbered screenshots, and one run of a flow with
its world and desktop, ended and reported the same way for every flow."""

import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# The peers of tests/peers (the real Codex CLI) are installed in the source tree.
SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))

SEEDED_EMAIL = "returning-user@wrenlow.test"
SEEDED_PASSWORD = "returning-user-pass-1"


def arguments(description):
    ap = argparse.ArgumentParser(description=description)
    for name in ("program", "world", "gateway-script", "fake-powershell", "driver", "artifacts", "gateway-origin", "gateway-base-url",
                 "mirror-origin", "ilink-origin", "legacy-gateway-base-url", "model", "app-identifier"):
        ap.add_argument("--" + name, required=True)
    return ap.parse_args()


class Shots:
    """Numbered screenshots of the run, kept with its log."""

    def __init__(self, run_dir, log):
        self.run_dir, self.log, self.count = run_dir, log, 0
        self.session = None

    def __call__(self, name, settle=True):
        if settle:
            self.session.settled()
        self.count += 1
        path = os.path.join(self.run_dir, f"{self.count:02d}-{name}.png")
        self.session.screenshot(path)
        self.log.line(f"screenshot {os.path.basename(path)}")
        return path


def log_in(s, email=SEEDED_EMAIL, password=SEEDED_PASSWORD):
    s.type_into(s.find("#wl-auth-email"), email)
    s.type_into(s.find("#wl-auth-password"), password)
    s.click(s.find("button.auth-submit"))


def until_ready(s, log, timeout=300, on_dialog=None):
    """Waits through the install and the configuring for the ready home screen. The account
    question, when the page asks it, goes to `on_dialog` (once). Answers whether ready came."""
    deadline = time.time() + timeout
    asked = False
    while time.time() < deadline:
        state = s.script("""
            const text = document.body.innerText;
            return {ready: text.includes('ChatGPT 已准备就绪') && !text.includes('正在配置'),
                    dialog: !!document.querySelector('[role="dialog"]') &&
                            text.includes('选择 ChatGPT 使用的账号'),
                    failed: text.includes('安装被中断了')};
        """)
        if state["dialog"] and not asked:
            asked = True
            log.line("the page asks which account ChatGPT uses")
            if on_dialog is None:
                return False
            on_dialog()
            continue
        if state["ready"] or state["failed"]:
            if not state["ready"]:
                log.line("the page says: " + repr(s.text()[:1500]))
                log.line("its text fields hold: " + repr(s.script(
                    "return [...document.querySelectorAll('textarea')].map(t => t.value)")))
            return state["ready"]
        time.sleep(0.2)
    log.line("the page says: " + repr(s.text()[:1500]))
    return False


def remembered_token(desktop, app_identifier):
    """The device token of the login the credential store remembers, or None."""
    entry = desktop.keyring.entries(app_identifier).get("remembered-session")
    return json.loads(entry)["session"]["deviceToken"] if entry else None


def log_out(s):
    s.click(s.find("button.wl-account-button"))
    s.click(s.find_button("退出登录"))
    s.click(s.find("button.wl-confirm-danger"))
    s.wait_for("return !!document.querySelector('#wl-auth-email')", 90)


def quit_program(s, desktop, opts, log):
    """Quits from the page; answers the exit code (None when it could not be read)."""
    helpers = harness.descendants(s.pid) if s.pid else []
    ours = s.pid in harness.children_running(desktop.driver.proc.pid, opts.program)
    s.script("window.__WRENLOW_IPC__.invoke('plugin:process|exit', {code: 0}); return true;")
    code = harness.wait_exit_code(s.pid, 60) if ours else None
    s.wait_ended(helpers, 60)
    s.forget()
    log.line(f"exit code {code}")
    return code


def chatgpt_app_pids(desktop, log):
    """The fake ChatGPT app's processes still running: it runs on after Wrenlow quits, as a
    user's app does."""
    record = os.path.join(desktop.app_data, "windows-chatgpt-install.json")
    if not os.path.exists(record):
        return []
    with open(record, encoding="utf-8") as f:
        launches = os.path.join(json.load(f).get("path", ""), "launches.jsonl")
    if not os.path.exists(launches):
        return []
    with open(launches, encoding="utf-8") as f:
        pids = [json.loads(line)["pid"] for line in f if line.strip()]
    log.line(f"the ChatGPT app was started {len(pids)} time(s)")
    return [p for p in pids if not harness.gone(p)]


def run(opts, flow, world_options=None):
    """Runs `flow(opts, log, desktop, world, shots)` with a world and a desktop of its own; every
    process ends, a failure leaves a screenshot and both logs in the output. Answers the exit code."""
    os.makedirs(opts.artifacts, exist_ok=True)
    opts.run_dir = os.path.join(opts.artifacts, f"run-{os.getpid()}")
    os.makedirs(opts.run_dir, exist_ok=True)
    log = harness.Log(os.path.join(opts.run_dir, "steps.log"))
    origins = {"gateway": opts.gateway_origin, "mirror": opts.mirror_origin, "ilink": opts.ilink_origin,
               "legacy_gateway": opts.legacy_gateway_base_url}
    world = desktop = None
    shots = Shots(opts.run_dir, log)
    try:
        world = harness.World(opts.world, opts.gateway_script, opts.fake_powershell, origins, os.path.join(opts.run_dir, "world.log"),
                              seed_accounts=[f"{SEEDED_EMAIL}:{SEEDED_PASSWORD}"], **(world_options or {}))
        log.line(f"world ready: gateway {world['gateway']}, mirror {world['mirror']}, ilink {world['ilink']}")
        desktop = harness.Desktop(opts.driver, opts.run_dir, log, world_env=world.env)
        flow(opts, log, desktop, world, shots)
    except Exception as e:
        log.failures.append("aborted")
        log.line(f"ABORTED: {type(e).__name__}: {e}")
        if shots.session is not None:
            try:
                for entry in shots.session.traced_commands():
                    log.line(f"  command {entry}")
            except Exception as trace_error:  # the window may be gone
                log.line(f"no command trace: {trace_error}")
            try:
                shots.session.screenshot(os.path.join(opts.run_dir, "failure.png"))
                log.line("failure screenshot: failure.png")
                log.line("page text: " + repr(shots.session.text()[:1500]))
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
