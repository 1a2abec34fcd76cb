#!/usr/bin/env python3
"""Faults in the middle of the real program's day, against the fake world.

One case per run (--case):
  install-killed  the program is killed (SIGKILL) while it downloads ChatGPT: nothing keeps
                  writing the partial file, nothing half-installed is there; the next start
                  resumes the download with a byte range and the install completes.
  switch-killed   the program is killed inside the Codex-home switch of its first configuration
                  (held there by a write lock on Codex's thread database, as Codex itself may hold
                  it): the journal is left uncommitted; the next switch of the next start replays
                  it and the Codex home ends byte for byte as one whole switch leaves it.
  mirror-drop     the mirror drops every answer of the package in the middle: the install fails
                  with the system's own text, keeps the partial file, and the next install resumes
                  it with a byte range and completes.
  gateway-down    the gateway cannot be reached when a logged-in user starts the program: the page
                  says so in the system's own words, the login is kept, and "重新连接" brings the
                  home screen back once the gateway answers again.

Each step is logged with its time and leaves a screenshot; a failure leaves a screenshot, the
program's log and the world's log in the test output.
"""

import base64
import hashlib
import json
import os
import signal
import sqlite3
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

EMAIL = "fault-user@wrenlow.test"
PASSWORD = "fault-user-pass-1"
PACKAGE = "/latest/win-x64"
# A package of some megabytes, so that a throttled download is long enough to be caught midway.
PACKAGE_PADDING = 6 * 1024 * 1024


class Run:
    """One case's world, desktop, program session and screenshots."""

    def __init__(self, opts, log, desktop, world):
        self.opts, self.log, self.desktop, self.world = opts, log, desktop, world
        self.session = None
        self.shots = 0

    # --- the program ---------------------------------------------------------------------------

    def start(self, why):
        self.log.line(f"step: start the program ({why})")
        self.session = self.desktop.session(self.opts.program)
        self.session.settled()

    def shot(self, name):
        self.shots += 1
        path = os.path.join(self.opts.run_dir, f"{self.shots:02d}-{name}.png")
        self.session.screenshot(path)
        self.log.line(f"screenshot {os.path.basename(path)}")

    def kill(self):
        """SIGKILL to the program, then wait for its web helpers to go with it."""
        s = self.session
        # Only the web view's helpers end with it by their own; whatever else it started is
        # looked for afterwards (strays), not waited for here.
        helpers = [p for p in (harness.descendants(s.pid) if s.pid else [])
                   if "webkit2gtk" in "".join(harness.command_line(p)[:1])]
        self.log.line(f"step: SIGKILL the program (pid {s.pid}; helpers {helpers})")
        os.kill(s.pid, signal.SIGKILL)
        s.wait_ended(helpers, 60)
        s.forget()
        self.session = self.desktop.current = None

    def outliving(self, argv):
        """A process that is meant to outlive the program: the ChatGPT app it opened (from the
        portable copy) and the locale-proxy keeper, started detached."""
        return any(self.portable_root in part or part == "--wrenlow-chatgpt-proxy-worker" for part in argv)

    def quit(self):
        """Quit from the page; the program and its web view's helpers end."""
        s = self.session
        self.log.line("step: quit from the page")
        helpers = [p for p in (harness.descendants(s.pid) if s.pid else [])
                   if not self.outliving(harness.command_line(p))]
        try:
            s.script("window.__WRENLOW_IPC__.invoke('plugin:process|exit', {code: 0}); return true;")
        except RuntimeError as e:
            self.log.line(f"the exit call did not come back, as the program ended: {e}")
        s.wait_ended(helpers, 60)
        s.forget()
        self.session = self.desktop.current = None

    def strays(self):
        """Processes the program left running: the world, the desktop's services and what they
        start themselves (the display's keymap compiler) aside. The session's accessibility bus
        is the desktop's too, not the program's: started on demand for the web view, it is
        handed to us when the process that asked for it is killed."""
        left = [(pid, argv) for pid, argv in self.desktop.strays([self.world.proc.pid] + self.desktop.services())
                if not any("at-spi" in part for part in argv[:2])]
        for pid, argv in left:
            if self.outliving(argv):
                self.log.line(f"still running, as it is meant to after Wrenlow: {pid} {argv[:2]}")
        return [(pid, argv) for pid, argv in left if not self.outliving(argv)]

    def finish(self):
        """The case ends as a user's day does: quit, and nothing of the program is left."""
        if self.session is not None:
            self.quit()
        self.log.check("every process of the program ended", self.strays(), [])

    def login(self):
        s = self.session
        self.log.line("step: log in through the page")
        s.type_into(s.find("#wl-auth-email"), EMAIL)
        s.type_into(s.find("#wl-auth-password"), PASSWORD)
        s.click(s.find("button.auth-submit"))

    def page_has(self, text, timeout=60):
        return self.session.wait_for("return document.body.innerText.includes(arguments[0])", timeout, text)

    def wait_ready(self, timeout=300):
        """Until the ready home screen or the install failure shows; answers which."""
        state = self.session.wait_for("""
            const t = document.body.innerText;
            return t.includes('ChatGPT 已准备就绪') ? 'ready' : t.includes('安装被中断了') ? 'failed' : null;
        """, timeout)
        self.session.settled()
        return state

    # --- the world -----------------------------------------------------------------------------

    def mirror_fault(self, **fault):
        self.world.control("POST", "/mirror/fault", {"path": PACKAGE, **fault})

    def package_requests(self):
        return [r for r in self.world.control("GET", "/mirror/requests") if r["path"] == PACKAGE]

    # --- the disk ------------------------------------------------------------------------------

    @property
    def downloads(self):
        return os.path.join(self.desktop.app_data, "downloads")

    def partial_files(self):
        if not os.path.isdir(self.downloads):
            return []
        return [os.path.join(self.downloads, n) for n in sorted(os.listdir(self.downloads)) if n.endswith(".part")]

    def packages(self):
        if not os.path.isdir(self.downloads):
            return []
        return [os.path.join(self.downloads, n) for n in sorted(os.listdir(self.downloads)) if n.endswith(".msix")]

    @property
    def portable_root(self):
        return os.path.join(self.desktop.local_app_data, "Programs", "Wrenlow", "ChatGPT")

    @property
    def record_path(self):
        return os.path.join(self.desktop.app_data, "windows-chatgpt-install.json")

    def record(self):
        if not os.path.exists(self.record_path):
            return None
        with open(self.record_path, encoding="utf-8") as f:
            return json.load(f)

    def staging_leftovers(self):
        staging = os.path.join(os.path.dirname(self.portable_root), ".wrenlow-staging")
        if not os.path.isdir(staging):
            return []
        return [n for n in os.listdir(staging) if n.startswith("portable-")]

    def check_installed(self):
        """The install as a finished one leaves it: the copy, the record, the verified package."""
        log, release = self.log, self.world["release"]
        record = self.record() or {}
        log.check("the record names the portable copy", (record.get("path"), record.get("source")),
                  (self.portable_root, "portable"))
        log.check("the record names the mirror's version", record.get("version"), release["app_version"])
        log.check("the copy holds its entry executable", os.path.isfile(os.path.join(self.portable_root, "ChatGPT.exe")),
                  True)
        packages = self.packages()
        log.check("one package in the download folder, the mirror's bytes",
                  [sha256_file(p) for p in packages], [release["sha256"]])
        log.check("no partial file is left", self.partial_files(), [])
        log.check("no staging folder is left", self.staging_leftovers(), [])

    def check_nothing_installed(self):
        log = self.log
        log.check("no install folder", os.path.exists(self.portable_root), False)
        log.check("no install record", os.path.exists(self.record_path), False)
        log.check("no finished package", self.packages(), [])


def sha256_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def file_size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def settled_size(path, quiet=1.0):
    """The file's size once it has not changed for `quiet` seconds (up to 10 s)."""
    size, since = file_size(path), time.time()
    deadline = time.time() + 10
    while time.time() - since < quiet and time.time() < deadline:
        time.sleep(0.05)
        now = file_size(path)
        if now != size:
            size, since = now, time.time()
    return size


# --- install-killed ------------------------------------------------------------------------------

def install_killed(run):
    log = run.log
    # Slow for the first answer only: the download is caught midway, the resumed one runs at speed.
    run.mirror_fault(kind="drip", drip_bytes=16 * 1024, interval_ms=40, times=1)
    run.start("first")
    run.login()
    run.page_has("正在安装 ChatGPT", 120)
    partial = harness.wait_until(lambda: next((p for p in run.partial_files() if file_size(p) >= 512 * 1024), None), 120)
    log.check("the download is under way", bool(partial), True)
    run.shot("downloading")
    run.kill()

    log.line("step: look at what the killed program left")
    log.check("nothing the program started runs on (no curl writing on)", run.strays(), [])
    kept = settled_size(partial)
    log.line(f"partial file {os.path.basename(partial)}: {kept} bytes")
    total = run.world["release"]["size"]
    log.check("the partial file holds part of the package", 0 < kept < total, True)
    run.check_nothing_installed()

    run.start("again, after the kill")
    log.line("step: the restored session installs again")
    state = run.wait_ready(300)
    log.check("the install reached the ready screen", state, "ready")
    run.shot("ready-after-restart")
    requests = run.package_requests()
    log.line(f"package requests: {requests}")
    log.check("the next start resumed with a byte range from the kept bytes",
              requests[-1]["range"] if requests else None, f"bytes={kept}-")
    run.check_installed()


def write_powershell_scenario(opts, delay_start_menu_ms):
    """The PowerShell double's answers: the shortcut scripts succeed, the Start-menu one after a
    delay when asked (the install is then held after its swap, before its record)."""
    start_menu = {"stdout": ""}
    if delay_start_menu_ms:
        start_menu["delayMs"] = delay_start_menu_ms
    with open(opts.powershell_scenario, "w", encoding="utf-8") as f:
        json.dump({"start_menu_shortcut": start_menu, "desktop_shortcut": {"stdout": ""}}, f)


def powershell_calls(opts):
    path = os.path.join(os.path.dirname(opts.powershell_scenario), "powershell-calls.jsonl")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line)["script"] for line in f if line.strip()]


def install_killed_after_swap(run):
    log = run.log
    write_powershell_scenario(run.opts, delay_start_menu_ms=120_000)
    run.start("first")
    run.login()
    held = harness.wait_until(lambda: "start_menu_shortcut" in powershell_calls(run.opts), 300, 0.05)
    log.check("the install reached its shortcuts (the copy is in place, the record not yet written)", bool(held),
              True)
    run.shot("installing-shortcuts")
    run.kill()
    write_powershell_scenario(run.opts, delay_start_menu_ms=0)

    log.line("step: look at what the killed program left")
    log.check("nothing the program started runs on (no PowerShell waiting on)", run.strays(), [])
    log.check("the copy in place is whole: entry executable, manifest, launcher",
              [os.path.isfile(os.path.join(run.portable_root, n)) for n in
               ("ChatGPT.exe", "AppxManifest.xml", "LaunchCodex.exe", "codex-portable-launcher.txt")],
              [True] * 4)
    log.check("no record was written", os.path.exists(run.record_path), False)
    log.check("the Codex home was not configured yet",
              os.path.exists(os.path.join(run.desktop.codex_home, "config.toml")), False)

    run.start("again, after the kill")
    state = run.wait_ready(300)
    log.check("the whole copy is found: the home screen is ready", state, "ready")
    run.shot("ready-after-restart")
    log.line("step: open ChatGPT, which configures and records what the killed install did not")
    calls_before = len(powershell_calls(run.opts))
    run.session.click(run.session.find_button("打开 ChatGPT"))
    launches = os.path.join(run.portable_root, "launches.jsonl")
    log.check("the fake ChatGPT app started", bool(harness.wait_until(lambda: os.path.exists(launches), 120, 0.1)), True)
    run.session.wait_for("return !document.body.innerText.includes('正在打开 ChatGPT')", 120)
    run.session.settled()
    run.shot("opened")
    record = run.record() or {}
    log.check("the launch wrote the record", (record.get("path"), record.get("source"), record.get("version")),
              (run.portable_root, "portable", run.world["release"]["app_version"]))
    log.check("the launch repaired the shortcuts", "start_menu_shortcut" in powershell_calls(run.opts)[calls_before:],
              True)
    config = read_bytes(os.path.join(run.desktop.codex_home, "config.toml")) or b""
    log.check("the Codex home is configured for the gateway", run.opts.gateway_base_url.encode() in config, True)


# --- mirror-drop ---------------------------------------------------------------------------------

DROP_AFTER = 700 * 1024


def mirror_drop(run):
    log = run.log
    run.mirror_fault(kind="drop_after", after_bytes=DROP_AFTER, times=-1)
    run.start("first")
    run.login()
    log.line("step: the mirror drops the package in the middle, again and again")
    state = run.wait_ready(300)
    log.check("the install failed", state, "failed")
    run.shot("install-failed")
    log.line(f"page text: {run.session.text()[:600]!r}")
    log.check("the failed install, in the system's words", run.session.script("""
        const state = document.querySelector('.wl-state-install-failed');
        const text = (css) => { const e = state && state.querySelector(css); return e ? e.innerText.trim() : null; };
        return {heading: state && state.querySelector('h1').textContent, chip: text('.wl-status-chip'),
                button: text('.wl-state-hero button'), title: text('.wl-failure-title'),
                lead: text('.wl-failure-lead'), back: text('.wl-failure-back button')};"""),
              {"heading": "ChatGPT 安装没有完成", "chip": "安装被中断了", "button": "重新安装 ChatGPT",
               "title": "安装没有完成", "lead": "可能是网络不稳定或安装被中断，重新安装通常可以解决。", "back": "暂不安装"})
    partials = run.partial_files()
    log.check("the partial file is kept, with the bytes of the last try",
              [file_size(p) for p in partials], [DROP_AFTER])
    tries = run.package_requests()
    log.line(f"package requests while the mirror dropped: {tries}")
    log.check("curl tried six times (its own retries), each from the start",
              [r["range"] for r in tries], [None] * 6)
    run.check_nothing_installed()

    log.line("step: the mirror serves again; the user installs again")
    run.mirror_fault(kind="none")
    run.session.click(run.session.find_button("重新安装 ChatGPT"))
    state = run.wait_ready(300)
    log.check("the install reached the ready screen", state, "ready")
    run.shot("ready-after-resume")
    requests = run.package_requests()[len(tries):]
    log.check("the install resumed with a byte range from the kept bytes", [r["range"] for r in requests],
              [f"bytes={DROP_AFTER}-"])
    run.check_installed()


# --- switch-killed -------------------------------------------------------------------------------

OWN_CONFIG = (b"# my own Codex\nmodel = \"gpt-own\"\nmodel_provider = \"zavazu\"\n\n"
              b"[model_providers.zavazu]\nname = \"ZavaZU\"\nbase_url = \"https://api.zavazu.test/v1\"\n")
OWN_AUTH = b"{\n  \"ZAVAZU_API_KEY\": \"sk-my-own-key\"\n}\n"
THREAD_ID = "0199aaaa-bbbb-7ccc-8ddd-eeeeeeeeeeee"


def rollout_header(provider):
    return json.dumps({"timestamp": "2026-12-01T00:00:00.000Z", "type": "session_meta",
                       "payload": {"id": THREAD_ID, "cwd": "/work", "originator": "codex_exec",
                                   "cli_version": "0.169.0", "model_provider": provider}},
                      separators=(",", ":")).encode() + b"\n"


def seed_codex_home(home):
    """The user's own Codex home: their provider, their API key, one thread of their provider."""
    rollout = os.path.join(home, "sessions", "2026", "12", "01", f"rollout-2026-12-01T00-00-00-{THREAD_ID}.jsonl")
    os.makedirs(os.path.dirname(rollout))
    with open(os.path.join(home, "config.toml"), "wb") as f:
        f.write(OWN_CONFIG)
    with open(os.path.join(home, "auth.json"), "wb") as f:
        f.write(OWN_AUTH)
    with open(rollout, "wb") as f:
        f.write(rollout_header("zavazu") + b"{\"turn\":1}\n")
    db = sqlite3.connect(os.path.join(home, "state_5.sqlite"))
    db.executescript("PRAGMA journal_mode=WAL;"
                     "CREATE TABLE threads (id TEXT PRIMARY KEY, rollout_path TEXT NOT NULL,"
                     " created_at INTEGER NOT NULL DEFAULT 0, model_provider TEXT NOT NULL);")
    db.execute("INSERT INTO threads (id, rollout_path, model_provider) VALUES (?, ?, 'zavazu')", (THREAD_ID, rollout))
    db.commit()
    db.close()
    return rollout


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def thread_provider(home):
    db = sqlite3.connect(os.path.join(home, "state_5.sqlite"))
    try:
        return db.execute("SELECT model_provider FROM threads WHERE id=?", (THREAD_ID,)).fetchone()[0]
    finally:
        db.close()


def switch_killed(run):
    log, home = run.log, run.desktop.codex_home
    os.makedirs(home)
    rollout = seed_codex_home(home)
    journal = os.path.join(home, "wrenlow-config-transaction.json")
    config, auth = os.path.join(home, "config.toml"), os.path.join(home, "auth.json")

    # Codex (or anything else) writing its thread database holds the write lock: the switch then
    # waits for it (SQLite's 5 s busy wait), with config.toml and auth.json already switched and
    # the journal not yet committed. The program is killed in that wait.
    holder = sqlite3.connect(os.path.join(home, "state_5.sqlite"), isolation_level=None)
    holder.execute("BEGIN IMMEDIATE")
    log.line("the thread database's write lock is held")
    try:
        run.start("first")
        run.login()
        seen = harness.wait_until(lambda: os.path.exists(journal) and read_bytes(config) != OWN_CONFIG, 300)
        log.check("the switch reached its journalled part", bool(seen), True)
        switched_config, switched_auth = read_bytes(config), read_bytes(auth)
        written = json.loads(read_bytes(journal) or b"{}")
        run.shot("configuring")
        run.kill()
    finally:
        holder.rollback()
        holder.close()
        log.line("the thread database's write lock is released")

    log.line("step: look at the Codex home the killed switch left")
    log.check("the journal records the switch as not committed", written.get("committed"), False)
    log.check("the journal holds the original config.toml",
              base64.b64decode(written.get("original_config") or ""), OWN_CONFIG)
    # An API key alone is the user's own login: the switch leaves auth.json as it is.
    log.check("the journal records that auth.json is not written", (written.get("writes_auth"),
                                                                     written.get("original_auth")), (False, None))
    log.check("auth.json is the user's own", read_bytes(auth), OWN_AUTH)
    log.check("the journal is still there", os.path.exists(journal), True)
    log.check("config.toml was switched already", read_bytes(config), switched_config)
    log.check("the threads were not moved", thread_provider(home), "zavazu")
    log.check("nothing the program started runs on", run.strays(), [])

    run.start("again, after the kill")
    state = run.wait_ready(300)
    log.check("the home screen is ready (ChatGPT was installed before the switch)", state, "ready")
    run.shot("ready-after-restart")
    log.line(f"at the ready screen the journal is {'still there' if os.path.exists(journal) else 'gone'}")

    log.line("step: open ChatGPT, whose configuration check runs the next switch")
    run.session.click(run.session.find_button("打开 ChatGPT"))
    log.check("the journal was replayed and removed", bool(harness.wait_until(lambda: not os.path.exists(journal), 120, 0.1)),
              True)
    run.session.wait_for("return !document.body.innerText.includes('正在打开 ChatGPT')", 120)
    run.session.settled()
    run.shot("opened-after-replay")

    log.line("step: the Codex home, byte for byte")
    log.check("config.toml is what one whole switch writes", read_bytes(config), switched_config)
    log.check("auth.json is what one whole switch writes", read_bytes(auth), switched_auth)
    backups = os.path.join(home, "backups-llm")
    names = sorted(os.listdir(backups)) if os.path.isdir(backups) else []
    log.line(f"backups: {names}")
    config_backups = [read_bytes(os.path.join(backups, n)) for n in names if n.startswith("config.toml.")]
    auth_backups = [read_bytes(os.path.join(backups, n)) for n in names if n.startswith("auth.json.")]
    log.check("every config.toml backup holds the user's own file (the replay put it back first)",
              config_backups and all(b == OWN_CONFIG for b in config_backups), True)
    log.check("no auth.json backup holds anything but the user's own login",
              all(b == OWN_AUTH for b in auth_backups), True)
    log.check("the thread moved to the gateway's provider", thread_provider(home), "Wrenlow")
    log.check("its rollout names the gateway's provider",
              (read_bytes(rollout) or b"").split(b"\n", 1)[0] + b"\n", rollout_header("Wrenlow"))
    log.check("no thread journal is left", os.path.exists(os.path.join(home, "wrenlow-thread-provider.json")),
              False)


# --- gateway-down --------------------------------------------------------------------------------

def gateway_down(run):
    log = run.log
    run.start("first")
    run.login()
    log.check("the first day ends on the ready screen", run.wait_ready(300), "ready")
    remembered = run.desktop.keyring.entries(run.opts.app_identifier).get("remembered-session")
    log.check("the login is remembered", bool(remembered), True)
    run.quit()

    log.line("step: the gateway stops answering")
    run.world.control("POST", "/gateway/fail", {"pathPattern": "^/api/", "mode": "drop"})
    run.start("with the gateway down")
    run.session.wait_for("return document.body.innerText.includes('暂时连接不上')", 120)
    run.session.settled()
    run.shot("gateway-down")
    shown = run.session.script("""
        const card = document.querySelector('.auth-restore-card');
        return card ? {title: card.querySelector('h1').innerText, line: card.querySelector('p').innerText,
                       buttons: [...card.querySelectorAll('button')].map(b => b.innerText.trim())} : null;""")
    log.check("the page says the gateway cannot be reached, in the system's words", shown,
              {"title": "暂时连接不上", "line": "暂时无法连接，请检查网络后重试", "buttons": ["重新连接"]})
    log.check("the login is still remembered",
              bool(run.desktop.keyring.entries(run.opts.app_identifier).get("remembered-session")), True)
    attempts = [r["path"] for r in run.world.gateway_log() if r["path"].startswith("/api/")]
    log.line(f"gateway requests while down: {attempts[-6:]}")

    log.line("step: the gateway answers again; the user reconnects")
    run.world.control("POST", "/gateway/clear-failures", {})
    run.session.click(run.session.find_button("重新连接"))
    log.check("the home screen comes back", run.wait_ready(120), "ready")
    log.check("the account is the one logged in before", EMAIL in run.session.text(), True)
    run.shot("reconnected")
    log.check("the login is still remembered",
              bool(run.desktop.keyring.entries(run.opts.app_identifier).get("remembered-session")), True)


CASES = {"install-killed": install_killed, "install-killed-after-swap": install_killed_after_swap,
         "switch-killed": switch_killed, "mirror-drop": mirror_drop,
         "gateway-down": gateway_down}


def main():
    opts = harness.system_test_options(lambda ap: ap.add_argument("--case", required=True, choices=sorted(CASES)))
    # Beside the run's logs: the double writes the calls it answered next to it.
    opts.powershell_scenario = os.path.join(opts.run_dir, "powershell-scenario.json")
    write_powershell_scenario(opts, delay_start_menu_ms=0)

    def run_case(opts, log, world, desktops):
        run = Run(opts, log, desktops.open(), world)
        CASES[opts.case](run)
        run.finish()

    return harness.run_with_world(
        opts, run_case, extra_env={"WRENLOW_FAKE_POWERSHELL_SCENARIO": opts.powershell_scenario},
        seed_accounts=[f"{EMAIL}:{PASSWORD}"], package_padding=PACKAGE_PADDING)


if __name__ == "__main__":
    sys.exit(main())
