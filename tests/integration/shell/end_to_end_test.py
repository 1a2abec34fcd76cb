#!/usr/bin/env python3
"""Drives the real Wrenlow window through WebKitWebDriver under the test display.

The program runs with its own data folders and single-instance scope, on a display and a session
bus of the test's own. Through its page the test checks the IPC (commands of the real command table
and their answers, a refused and an unknown command), that the content-security policy refuses an
inline script and other navigations, the updater against a loopback update server, that a second
start hands over (exit code 0) and brings the hidden window back, that local storage survives a
restart, and saves a screenshot. With a tray host on the bus (tests/fakes/status_notifier's tool,
which also closes windows as a window manager does and types keys) it checks the tray item, the
window's minimum size, that closing through the window manager hides the window and the tray's
left click shows it again, that a restart from the page starts the program again with the same
arguments, and that quitting from the tray menu ends the program with exit code 0.

Events are only emitted by work the program cannot yet be asked for from a test, so one short
session on the shell's test host checks that an event reaches the page's listener.

Every step and check is written, with the time since the start, to e2e.log; webdriver.log holds
the driver's and the programs' own output. A passing run leaves both and main-window.png in the
artifacts folder; a failing one keeps its own folder, failed-<time>-<pid>, so that repeated runs
do not overwrite what went wrong.
"""

import argparse
import base64
import http.server
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "system"))
from harness import (SANITIZER_MARKS, Driver, Log, PrivateBus, PrivateDisplay, Session,  # noqa: E402
                     become_subreaper, children_running, finish, gone, wait_exit_code)

SECOND_START_SECONDS = 120


class UpdateServer:
    """Loopback stand-in for the update endpoint and the package host; logs request paths."""

    def __init__(self):
        self.routes = {}
        self.log = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.log.append(self.path)
                status, body, kind = outer.routes.get(self.path, (404, b"", "text/plain"))
                self.send_response(status)
                if status != 204:
                    self.send_header("Content-Type", kind)
                    self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if status != 204:
                    self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()


def signed_update(scratch, package):
    """A minisign key pair made now, and the package's signature file signed with it."""
    pub, sec, pkg = (os.path.join(scratch, n) for n in ("update.pub", "update.sec", "package.bin"))
    subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True, capture_output=True)
    with open(pkg, "wb") as f:
        f.write(package)
    subprocess.run(["minisign", "-S", "-s", sec, "-m", pkg, "-t", "wrenlow update"], check=True, capture_output=True)
    with open(pub, "rb") as f:
        key = base64.b64encode(f.read()).decode()
    with open(pkg + ".minisig", "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    return key, signature


class TrayHost:
    """The desktop around the program: a tray host on the bus, and a window manager's and a user's
    hands on the display. One command per line, one answer per line."""

    def __init__(self, path, env, log):
        self.log = log
        self.proc = subprocess.Popen([path], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        ready = self._next(30)
        if ready != "ready":
            raise RuntimeError(f"the tray host did not start: {ready}")

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def _next(self, timeout):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise RuntimeError(f"the tray host gave no answer within {timeout}s")
        if line is None:
            raise RuntimeError("the tray host ended")
        return line

    def ask(self, command, timeout=150):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        answer = self._next(timeout)
        self.log.line(f"tray host: {command} -> {answer}")
        return answer

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def check_real_program(opts, env, log, driver, updates, package, signature, stand_in):
    program = opts.program
    marker = f"kept-{os.getpid()}-{time.time_ns()}"
    first = Session(driver, program, log)
    log.check("one program started by the driver", first.pid is not None, True)

    log.check("page origin", first.script("return location.origin"), "wrenlow://localhost")
    log.check("window size", first.script("return [window.innerWidth, window.innerHeight]"), [1200, 800])

    # Commands of the real table with built-in bodies.
    log.check("default_gateway_base_url", first.invoke("default_gateway_base_url"), ("ok", opts.gateway_base_url))
    log.check("codex_dmg_url", first.invoke("codex_dmg_url", {"arch": "arm64"}),
              ("ok", opts.package_mirror + "/latest/win-x64"))
    log.check("command with a missing argument", first.invoke("codex_dmg_url", {}),
              ("err", "invalid args `arch` for command `codex_dmg_url`: "
                      "command codex_dmg_url missing required key arch"))
    log.check("command that refuses", first.invoke("open_codex_download", {"arch": "x64"}),
              ("err", "请在 Wrenlow 中使用一键安装 ChatGPT"))
    log.check("unknown own command", first.invoke("no_such_command", {}),
              ("err", "Command no_such_command not found"))
    log.check("refused plugin command", first.invoke("plugin:window|close", {}),
              ("err", "Command plugin:window|close not allowed by ACL"))
    log.check("admitted plugin command the shell does not serve", first.invoke("plugin:window|is_visible", {}),
              ("err", "Command plugin:window|is_visible not found"))
    log.check("app version", first.invoke("plugin:app|version"), ("ok", opts.version))
    log.check("set theme", first.invoke("plugin:window|set_theme", {"label": "main", "value": "light"}),
              ("ok", None))

    # The policy: the page's own scripts ran (the bridge exists), an inline one is refused.
    got = first.async_script("""
        const done = arguments[arguments.length - 1];
        const violations = [];
        document.addEventListener('securitypolicyviolation', e => violations.push([e.violatedDirective, e.originalPolicy]));
        const s = document.createElement('script');
        s.textContent = 'window.__inlineRan = true;';
        document.body.appendChild(s);
        const wait = Date.now() + 5000;
        (function poll() {
          if (violations.length || Date.now() > wait) done({ran: window.__inlineRan === true, violations});
          else setTimeout(poll, 50);
        })();
    """)
    log.check("inline script refused", got["ran"], False)
    v = (got["violations"] or [None])[0]
    log.check("violation reported against the hashed script policy",
              [v[0].startswith("script-src"), "script-src 'self' 'sha256-" in v[1]] if v else None, [True, True])
    log.check("navigation elsewhere refused",
              first.async_script("""
                const done = arguments[arguments.length - 1];
                location.href = 'https://example.invalid/';
                setTimeout(() => done(location.origin), 1000);
              """), "wrenlow://localhost")

    # The updater through the page: none (204), then check, download and install with progress.
    check_path = f"/api/app-updates/linux/x86_64/{opts.version}"
    updates.routes[check_path] = (204, b"", "")
    log.check("no update (204)", first.invoke("plugin:updater|check", {"timeout": 30000}), ("ok", None))
    log.check("the endpoint was asked with this program's version", check_path in updates.log, True)
    manifest = {"version": "99.0.0", "notes": "新版本", "pub_date": "2026-01-02T03:04:05Z",
                "platforms": {"linux-x86_64": {"url": updates.base + "/pkg", "signature": signature}}}
    updates.routes[check_path] = (200, json.dumps(manifest).encode(), "application/json")
    updates.routes["/pkg"] = (200, package, "application/octet-stream")
    got = first.async_script("""
        const done = arguments[arguments.length - 1];
        const ipc = window.__WRENLOW_IPC__;
        const events = [];
        const channel = ipc.transformCallback(m => events.push(m));
        ipc.invoke('plugin:updater|check', {timeout: 30000}).then(update =>
          ipc.invoke('plugin:updater|download_and_install', {rid: update.rid, onEvent: {__channel__: channel}})
            .then(result => ipc.invoke('plugin:resources|close', {rid: update.rid})
              .then(() => done({update, result, events})))
        ).catch(e => done({error: e}));
    """)
    update = got.get("update") or {}
    log.check("update found", [update.get(k) for k in ("version", "currentVersion", "body", "date")],
              ["99.0.0", opts.version, "新版本", "2026-01-02T03:04:05Z"])
    log.check("update raw answer", update.get("rawJson"), manifest)
    log.check("update installed", (got.get("error"), got.get("result")), (None, None))
    events = got.get("events") or []
    log.check("progress channel", [events[0].get("event"), events[0]["data"].get("contentLength"),
                                   sum(e["data"]["chunkLength"] for e in events if e.get("event") == "Progress"),
                                   events[-1]] if events else None,
              ["Started", len(package), len(package), {"event": "Finished"}])
    with open(stand_in, "rb") as f:
        log.check("the program file holds exactly the signed bytes", f.read() == package, True)
    updates.routes["/pkg"] = (200, package[:-1] + bytes([package[-1] ^ 1]), "application/octet-stream")
    with open(stand_in, "wb") as f:
        f.write(b"the program before the update")
    got = first.async_script("""
        const done = arguments[arguments.length - 1];
        const ipc = window.__WRENLOW_IPC__;
        const channel = ipc.transformCallback(() => {});
        ipc.invoke('plugin:updater|check', {timeout: 30000}).then(update =>
          ipc.invoke('plugin:updater|download_and_install', {rid: update.rid, onEvent: {__channel__: channel}}))
          .then(r => done(['ok', r]), e => done(['err', e]));
    """)
    log.check("tampered package refused", got, ["err", "the signature does not match the data"])
    with open(stand_in, "rb") as f:
        log.check("nothing installed from it", f.read(), b"the program before the update")

    first.script("localStorage.setItem('wl-e2e-marker', arguments[0]);", marker)
    # The picture is of the first view once it is drawn: fonts loaded, text shown, no entrance
    # animation still running (endless ones, like a breathing logo, do not count).
    first.wait_for("""
        return document.fonts.status === 'loaded' && document.body.innerText.trim() !== '' &&
          document.getAnimations().every(a => a.playState !== 'running' ||
                                              a.effect.getComputedTiming().iterations === Infinity);
    """)
    log.line("page shows: " + repr(first.script("return document.body.innerText.slice(0, 300)")))
    png = first.screenshot(os.path.join(opts.run_dir, "main-window.png"))
    log.check("screenshot is a PNG", png[:8], b"\x89PNG\r\n\x1a\n")

    # The page sends the window to the background; a second start hands over to the running
    # program, which shows it again.
    log.check("window sent to the background", first.invoke("window_close_decision", {"action": "background"}),
              ("ok", None))
    first.wait_for("return document.visibilityState === 'hidden'")
    log.line("window hidden; second start")
    second = subprocess.run([program], env=env, timeout=SECOND_START_SECONDS, capture_output=True)
    output = second.stdout + second.stderr
    log.line(f"second start ended: {second.returncode}, output {output[-2000:]!r}")
    log.check("second start exit code", second.returncode, 0)
    log.check("second start: no sanitizer report", [m for m in SANITIZER_MARKS if m in output], [])
    first.wait_for("return document.visibilityState === 'visible'")
    log.check("window shown again", first.script("return document.visibilityState"), "visible")
    log.check("the first program still runs", gone(first.pid), False)
    first.end()

    # The next run of the program finds the page's storage again.
    again = Session(driver, program, log)
    kept = again.script("return localStorage.getItem('wl-e2e-marker')")
    log.check("local storage survives a restart", kept, marker)
    if kept != marker:
        log.line("local storage now holds: " + repr(again.script("return Object.keys(localStorage)")))
    again.exit_from_page()
    log.check("the exit from the page ended the program", gone(again.pid), True)


def program_children(program):
    """Our own live children that run `program` (a restarted program, once its parent is gone)."""
    return children_running(os.getpid(), program)


def quit_from_tray_menu(tray, item, pid, log):
    """Opens the tray's menu as the host does and chooses its last item, "退出 Wrenlow", with the
    keyboard. Answers the program's exit code. A menu opened while the program is still busy may
    miss the keys: then it is opened again."""
    for attempt in range(5):
        tray.ask(f"call {item} ContextMenu 200 200")
        time.sleep(0.5 + attempt)
        tray.ask("keys Up Return")
        code = wait_exit_code(pid, 10)
        if code is not None:
            return code
        log.line(f"the program still runs after choosing quit (attempt {attempt + 1})")
        tray.ask("keys Escape")
    return None


def check_window_and_tray(opts, log, driver, tray):
    program = opts.program
    first = Session(driver, program, log)
    answer = tray.ask("wait-item 150")
    log.check("the tray item registered with the host", answer.startswith("item "), True)
    item = answer.split(" ", 1)[1]
    log.check("the item's title", tray.ask(f"property {item} Title"), "value 'Wrenlow'")

    # The window cannot be made smaller than 900 x 600.
    first.driver.request("POST", f"/session/{first.id}/window/rect", {"width": 500, "height": 400})
    try:
        first.wait_for("return window.innerWidth === 900 && window.innerHeight === 600", 30)
    except AssertionError as e:
        log.line(str(e))
    log.check("the window stops at its minimum size", first.script("return [window.innerWidth, window.innerHeight]"),
              [900, 600])

    # Closing through the window manager hides the window; the program and its tray go on.
    log.check("window manager's close sent", tray.ask(f"close-window {first.pid}"), "ok 1")
    first.wait_for("return document.visibilityState === 'hidden'")
    log.check("closing hides the window", tray.ask(f"window-state {first.pid}"), "unmapped")
    log.check("the program still runs after a close", gone(first.pid), False)
    # The tray's left click (the host's Activate) shows it again.
    log.check("tray activate answered", tray.ask(f"call {item} Activate 0 0"), "ok")
    first.wait_for("return document.visibilityState === 'visible'")
    log.check("the tray's left click shows the window", tray.ask(f"window-state {first.pid}"), "mapped")

    # A restart from the page, as after an update: this program ends and starts again.
    log.check("relaunch prepared", first.invoke("prepare_app_relaunch"), ("ok", None))
    try:
        first.script("window.__WRENLOW_IPC__.invoke('plugin:process|restart', {}); return true;")
    except RuntimeError as e:
        log.line(f"the restart call did not come back, as the program ended: {e}")
    deadline = time.time() + SECOND_START_SECONDS
    while not gone(first.pid) and time.time() < deadline:
        time.sleep(0.1)
    log.check("the restarting program ended", gone(first.pid), True)
    restarted = []
    while not restarted and time.time() < deadline:
        restarted = program_children(program)
        time.sleep(0.1)
    log.check("the program started again", len(restarted), 1)
    if len(restarted) != 1:
        return
    again = restarted[0]
    with open(f"/proc/{again}/cmdline", "rb") as f:
        log.check("with the same arguments", f.read().split(b"\0")[:-1], [program.encode()])
    answer = tray.ask(f"wait-item 150 {item}")
    log.check("the restarted program's tray item registered", answer.startswith("item "), True)
    again_item = answer.split(" ", 1)[1]
    # The restarted program is the running instance: a further start hands over to it.
    second = subprocess.run([program], env=driver.env, timeout=SECOND_START_SECONDS, capture_output=True)
    log.check("a start after the restart hands over", second.returncode, 0)

    # Quitting from the tray's menu ends the program with exit code 0.
    log.check("quit from the tray exits 0", quit_from_tray_menu(tray, again_item, again, log), 0)
    try:
        driver.request("DELETE", f"/session/{first.id}", timeout=30)
    except (RuntimeError, OSError):
        pass  # its program is gone


def check_events_on_host(opts, log, driver):
    host = Session(driver, opts.host, log)
    got = host.async_script("""
        const done = arguments[arguments.length - 1];
        const ipc = window.__WRENLOW_IPC__;
        const seen = [];
        const handler = ipc.transformCallback(e => seen.push(e));
        const settle = () => new Promise(r => setTimeout(r, 500));
        ipc.invoke('plugin:event|listen', {event: 'codex-install-progress', target: {kind: 'Any'}, handler})
          .then(id => ipc.invoke('emit_progress', {requestId: 'r1', step: 2})
            .then(settle)
            .then(() => ipc.invoke('plugin:event|unlisten', {event: 'codex-install-progress', eventId: id}))
            .then(() => ipc.invoke('emit_progress', {requestId: 'r1', step: 3}))
            .then(settle)
            .then(() => done({id, seen})))
          .catch(e => done({error: e}));
    """)
    log.check("event delivered once, not after unlisten",
              [(e["event"], e["id"] == got.get("id"), e["payload"]) for e in got.get("seen", [])]
              if "error" not in got else got,
              [("codex-install-progress", True, {"requestId": "r1", "step": 2})])
    host.end()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True, help="the Wrenlow executable")
    ap.add_argument("--host", required=True, help="the shell's test host, for events on demand")
    ap.add_argument("--tray-host", required=True, help="the tray host and window manager stand-in")
    ap.add_argument("--driver", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--gateway-base-url", required=True)
    ap.add_argument("--package-mirror", required=True)
    ap.add_argument("--lsan-suppressions", required=True)
    ap.add_argument("--ubsan-suppressions", required=True)
    opts = ap.parse_args()
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: run under scripts/with-test-services")
        return 1

    opts.run_dir = os.path.join(opts.artifacts, f"run-{os.getpid()}")
    os.makedirs(opts.run_dir, exist_ok=True)
    log = Log(os.path.join(opts.run_dir, "e2e.log"))
    scratch = tempfile.mkdtemp(prefix="wrenlow-e2e-")
    updates = UpdateServer()
    package = os.urandom(300_000)
    key, signature = signed_update(scratch, package)
    stand_in = os.path.join(scratch, "installed-program")
    with open(stand_in, "wb") as f:
        f.write(b"the program before the update")

    display = PrivateDisplay()
    bus = PrivateBus()
    become_subreaper()
    env = dict(os.environ)
    env["DISPLAY"] = display.name
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    env["WRENLOW_TEST_SETTINGS"] = os.path.join(scratch, "test-settings.json")
    with open(env["WRENLOW_TEST_SETTINGS"], "w", encoding="utf-8") as f:
        json.dump({"updaterEndpoint": updates.base + "/api/app-updates/{{target}}/{{arch}}/{{current_version}}",
                   "updaterPubkey": key, "updaterExecutable": stand_in,
                   "instanceScope": f"e2e-{os.getpid()}-{time.time_ns()}"}, f)
    for name in ("LOCALAPPDATA", "APPDATA", "USERPROFILE"):
        env[name] = os.path.join(scratch, name.lower())
        os.makedirs(env[name])
    env["NO_AT_BRIDGE"] = "1"  # its bus services would outlive the test
    # The sanitizer build: process-wide caches of WebKit, JavaScriptCore and fontconfig live until
    # exit, and one vptr report is a false positive (see ubsan.supp). No effect in other builds.
    env["LSAN_OPTIONS"] = ":".join(filter(None, [env.get("LSAN_OPTIONS"), f"suppressions={opts.lsan_suppressions}"]))
    env["UBSAN_OPTIONS"] = ":".join(filter(None, [env.get("UBSAN_OPTIONS"), f"suppressions={opts.ubsan_suppressions}"]))

    driver = Driver(opts.driver, env, os.path.join(opts.run_dir, "webdriver.log"))
    tray = None
    try:
        check_real_program(opts, env, log, driver, updates, package, signature, stand_in)
        check_events_on_host(opts, log, driver)
        # From here on a tray host is on the bus: the program's tray is a StatusNotifierItem.
        tray = TrayHost(opts.tray_host, env, log)
        check_window_and_tray(opts, log, driver, tray)
        # Every program above has ended; a sanitizer build has written its reports by now.
        log.check("no sanitizer report in the programs' output", driver.sanitizer_reports(), [])
    except Exception as e:
        log.failures.append("aborted")
        log.line(f"ABORTED: {type(e).__name__}: {e}")
        raise
    finally:
        if log.failures:
            log.line("--- end of the driver's and the programs' output (all of it in webdriver.log):")
            for line in driver.tail().splitlines():
                log.line("  " + line)
        if tray:
            tray.close()
        driver.close()
        for orphan in program_children(opts.program):
            log.line(f"ending program {orphan} that was left running")
            os.kill(orphan, 9)
            os.waitpid(orphan, 0)
        bus.close()
        display.close()
        updates.close()
        shutil.rmtree(scratch, ignore_errors=True)
        code = finish(log, opts.artifacts, opts.run_dir)
    return code


if __name__ == "__main__":
    sys.exit(main())
