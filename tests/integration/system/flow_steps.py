"""Steps the flows after the first day share: a returning user logging in to the seeded account,
ChatGPT installing until the ready home screen, numbered screenshots, and one run of a flow with
its world and desktop, ended and reported the same way for every flow."""

import base64
import json
import os
import subprocess
import sys
import time
import urllib.error

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# The peers of tests/peers (the real Codex CLI) are installed in the source tree.
SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))

SEEDED_EMAIL = "returning-user@wrenlow.test"
SEEDED_PASSWORD = "returning-user-pass-1"


class SteadySession(harness.Session):
    """A session whose script evaluations are asked again when the driver loses one: while the
    page's own command calls are answered at a high rate (the WeChat page polls every 250 ms while
    a connection stops), WebKitWebDriver at times never answers an evaluation, though it answers
    the next one at once."""

    SCRIPT_SECONDS = 20
    ATTEMPTS = 6

    def __init__(self, desktop, program, log):
        super().__init__(desktop.driver, program, log)
        self.display = desktop.display.name
        # The harness shows a failure from the desktop's current session.
        desktop.current = self

    def script(self, body, *args):
        for attempt in range(1, self.ATTEMPTS + 1):
            try:
                return self.driver.request("POST", f"/session/{self.id}/execute/sync",
                                           {"script": body, "args": list(args)}, timeout=self.SCRIPT_SECONDS)["value"]
            except (TimeoutError, urllib.error.URLError) as e:
                self.log.line(f"the driver did not answer a script evaluation (attempt {attempt}): {e}")
        raise AssertionError(f"the driver answered none of {self.ATTEMPTS} script evaluations")

    def click(self, element):
        # A lost answer to a click is not asked again: the click itself was given, and the wait
        # that follows it shows what it did.
        try:
            self.driver.request("POST", f"/session/{self.id}/element/{element}/click", {}, timeout=self.SCRIPT_SECONDS)
        except (TimeoutError, urllib.error.URLError) as e:
            self.log.line(f"the driver did not answer a click: {e}")

    def screenshot(self, path):
        """The driver's picture of the page; when the driver gives none (after the WeChat page
        stops a connection its snapshots stop answering), the display's picture of the window."""
        for attempt in range(1, 3):
            try:
                answer = self.driver.request("GET", f"/session/{self.id}/screenshot", timeout=self.SCRIPT_SECONDS)
                png = base64.b64decode(answer["value"])
                with open(path, "wb") as f:
                    f.write(png)
                return path
            except (TimeoutError, urllib.error.URLError, RuntimeError) as e:
                self.log.line(f"screenshot attempt {attempt} failed: {e}")
        subprocess.run(["import", "-display", self.display, "-window", "root", path], check=True, timeout=60,
                       capture_output=True)
        self.log.line("the display's picture taken instead")
        return path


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


def quit_program(s, log):
    """Quits from the page and waits until the program and its helpers have ended."""
    # The web view's helpers end with the program; the ChatGPT app and the locale-proxy keeper,
    # started detached, outlive it as they do for a user.
    helpers = [p for p in (harness.descendants(s.pid) if s.pid else [])
               if "webkit2gtk" in " ".join(harness.command_line(p)[:1])]
    try:
        s.script("window.__WRENLOW_IPC__.invoke('plugin:process|exit', {code: 0}); return true;")
    except (RuntimeError, AssertionError) as e:
        log.line(f"the exit call did not come back, as the program ended: {e}")
    s.wait_ended(helpers, 60)
    s.forget()


def chatgpt_app_pids(desktop, log):
    """The fake ChatGPT app's processes still running and the locale-proxy keeper: they run on
    after Wrenlow quits, as a user's do."""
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
    keepers = [p for p in harness.descendants(os.getpid())
               if "--wrenlow-chatgpt-proxy-worker" in harness.command_line(p)]
    return [p for p in pids if not harness.gone(p)] + keepers


def run(opts, flow, world_options=None):
    """Runs `flow(opts, log, desktop, world, shots)` through the harness's runner, on a world with
    the seeded account and one desktop. Answers the exit code."""
    def on_world(opts, log, world, desktops):
        flow(opts, log, desktops.open(), world, Shots(opts.run_dir, log))
    return harness.run_with_world(opts, on_world, seed_accounts=[f"{SEEDED_EMAIL}:{SEEDED_PASSWORD}"],
                                  **(world_options or {}))
