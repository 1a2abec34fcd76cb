#!/usr/bin/env python3
"""Drives the real window through WebKitWebDriver under the test display.

The desktop program runs with its own data folder and single-instance scope. Through the page it
checks the IPC (an own command and its answer, a refused and an unknown command, an event reaching
a listener), that the content-security policy refuses an inline script, that local storage survives
a restart, that a second start hands over (exit code 0) and brings the hidden window back, and
saves a screenshot.
"""

import argparse
import base64
import http.server
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request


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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, driver_path, env, log_path):
        self.port = free_port()
        self.log_path = log_path
        os.makedirs(os.path.dirname(log_path), exist_ok=True)
        # The program's own output (it is the driver's child) lands here too.
        self.log = open(log_path, "wb")
        self.proc = subprocess.Popen([driver_path, f"--port={self.port}"], env=env,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.time() + 30
        while time.time() < deadline:
            try:
                self.request("GET", "/status")
                return
            except (urllib.error.URLError, ConnectionError):
                time.sleep(0.1)
        raise RuntimeError("WebKitWebDriver did not start")

    def request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return json.loads(r.read() or b"null")
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.code} {e.read()[:400]!r}")

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.log.close()

    def tail(self, lines=80):
        with open(self.log_path, "rb") as f:
            return b"\n".join(f.read().splitlines()[-lines:]).decode(errors="replace")


class Session:
    def __init__(self, driver, host):
        self.driver = driver
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": host, "args": []}}}}
        self.id = driver.request("POST", "/session", caps)["value"]["sessionId"]
        self.wait_for("return document.readyState === 'complete' && !!window.__WRENLOW_IPC__")

    def script(self, body, *args):
        return self.driver.request("POST", f"/session/{self.id}/execute/sync",
                                   {"script": body, "args": list(args)})["value"]

    def async_script(self, body, *args):
        return self.driver.request("POST", f"/session/{self.id}/execute/async",
                                   {"script": body, "args": list(args)})["value"]

    def invoke(self, cmd, args=None):
        """The page's invoke; answers ("ok", value) or ("err", reason)."""
        return tuple(self.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__WRENLOW_IPC__.invoke(arguments[0], arguments[1] === null ? undefined : arguments[1])"
            ".then(v => done(['ok', v]), e => done(['err', e]));", cmd, args))

    def wait_for(self, condition, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                if self.script(condition):
                    return
            except RuntimeError:
                pass
            time.sleep(0.1)
        raise AssertionError(f"timed out waiting for: {condition}")

    def screenshot(self, path):
        # A snapshot can fail while the web process is busy (a loaded machine, a sanitizer build).
        for attempt in range(10):
            try:
                png = base64.b64decode(self.driver.request("GET", f"/session/{self.id}/screenshot")["value"])
                break
            except RuntimeError:
                if attempt == 9:
                    raise
                time.sleep(1)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(png)
        return png

    def end(self):
        self.driver.request("DELETE", f"/session/{self.id}")


def wait_gone(pid, timeout=30):
    deadline = time.time() + timeout
    while os.path.exists(f"/proc/{pid}") and time.time() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().split(")")[-1].split()[0] == "Z":
                    return
        except OSError:
            return
        time.sleep(0.1)
    if os.path.exists(f"/proc/{pid}"):
        raise AssertionError(f"the program (pid {pid}) did not end with its session")


failures = []


def check(name, got, expected):
    if got != expected:
        failures.append(f"{name}: expected {expected!r}, got {got!r}")
        print(f"FAIL {name}: expected {expected!r}, got {got!r}")
    else:
        print(f"ok   {name}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--driver", required=True)
    ap.add_argument("--artifacts", required=True)
    opts = ap.parse_args()
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: run under scripts/with-test-services")
        return 1

    scratch = tempfile.mkdtemp(prefix="wrenlow-e2e-")
    updates = UpdateServer()
    package = os.urandom(300_000)
    key, signature = signed_update(scratch, package)
    stand_in = os.path.join(scratch, "installed-program")
    with open(stand_in, "wb") as f:
        f.write(b"the program before the update")
    env = dict(os.environ)
    env["WRENLOW_TEST_UPDATER_ENDPOINT"] = updates.base + "/api/app-updates/{{target}}/{{arch}}/{{current_version}}"
    env["WRENLOW_TEST_UPDATER_PUBKEY"] = key
    env["WRENLOW_TEST_UPDATER_EXECUTABLE"] = stand_in
    env["LOCALAPPDATA"] = os.path.join(scratch, "local")
    env["WRENLOW_TEST_INSTANCE_SCOPE"] = f"e2e-{os.getpid()}"
    env["NO_AT_BRIDGE"] = "1"  # its bus services would outlive the test
    driver = Driver(opts.driver, env, os.path.join(opts.artifacts, "webdriver.log"))
    try:
        first = Session(driver, opts.host)

        check("page origin", first.script("return location.origin"), "wrenlow://localhost")
        check("window size", first.script("return [window.innerWidth, window.innerHeight]"), [1200, 800])
        check("own command answers", first.invoke("echo", {"a": 1, "text": "中文"}), ("ok", {"a": 1, "text": "中文"}))
        check("own command without arguments", first.invoke("echo"), ("ok", {}))
        check("own command failure", first.invoke("fail", {}), ("err", "失败了"))
        check("unknown own command", first.invoke("no_such_command", {}),
              ("err", "Command no_such_command not found"))
        check("refused plugin command", first.invoke("plugin:window|close", {}),
              ("err", "Command plugin:window|close not allowed by ACL"))
        check("admitted plugin command the shell does not serve", first.invoke("plugin:window|is_visible", {}),
              ("err", "Command plugin:window|is_visible not found"))
        check("app version", first.invoke("plugin:app|version")[0], "ok")
        check("set theme", first.invoke("plugin:window|set_theme", {"label": "main", "value": "light"}),
              ("ok", None))

        # An event reaches the listener the page registered, with its id and payload.
        got = first.async_script("""
            const done = arguments[arguments.length - 1];
            const ipc = window.__WRENLOW_IPC__;
            const seen = [];
            const handler = ipc.transformCallback(e => seen.push(e));
            ipc.invoke('plugin:event|listen', {event: 'codex-install-progress', target: {kind: 'Any'}, handler})
              .then(id => ipc.invoke('emit_progress', {requestId: 'r1', step: 2})
                .then(() => new Promise(r => setTimeout(r, 300)))
                .then(() => ipc.invoke('plugin:event|unlisten', {event: 'codex-install-progress', eventId: id}))
                .then(() => ipc.invoke('emit_progress', {requestId: 'r1', step: 3}))
                .then(() => new Promise(r => setTimeout(r, 300)))
                .then(() => done({id, seen})));
        """)
        check("event delivered once, not after unlisten",
              [(e["event"], e["id"] == got["id"], e["payload"]) for e in got["seen"]],
              [("codex-install-progress", True, {"requestId": "r1", "step": 2})])

        # The policy: the page's own script runs, an inline one is refused.
        got = first.async_script("""
            const done = arguments[arguments.length - 1];
            const violations = [];
            document.addEventListener('securitypolicyviolation', e => violations.push([e.violatedDirective, e.originalPolicy]));
            const s = document.createElement('script');
            s.textContent = 'window.__inlineRan = true;';
            document.body.appendChild(s);
            setTimeout(() => done({ran: window.__inlineRan === true, violations}), 300);
        """)
        check("inline script refused", got["ran"], False)
        check("violation reported", [v[0].startswith("script-src"), "script-src 'self' 'sha256-" in v[1]]
              if (v := (got["violations"] or [None])[0]) else None, [True, True])
        check("navigation elsewhere refused",
              first.async_script("""
                const done = arguments[arguments.length - 1];
                location.href = 'https://example.invalid/';
                setTimeout(() => done(location.origin), 500);
              """), "wrenlow://localhost")

        # The updater through the page: check, then download and install with the progress channel.
        version = first.invoke("plugin:app|version")[1]
        check_path = f"/api/app-updates/linux/x86_64/{version}"
        updates.routes[check_path] = (204, b"", "")
        check("no update (204)", first.invoke("plugin:updater|check", {"timeout": 15000}), ("ok", None))
        manifest = {"version": "99.0.0", "notes": "新版本", "pub_date": "2026-01-02T03:04:05Z",
                    "platforms": {"linux-x86_64": {"url": updates.base + "/pkg", "signature": signature}}}
        updates.routes[check_path] = (200, json.dumps(manifest).encode(), "application/json")
        updates.routes["/pkg"] = (200, package, "application/octet-stream")
        got = first.async_script("""
            const done = arguments[arguments.length - 1];
            const ipc = window.__WRENLOW_IPC__;
            const events = [];
            const channel = ipc.transformCallback(m => events.push(m));
            ipc.invoke('plugin:updater|check', {timeout: 15000}).then(update =>
              ipc.invoke('plugin:updater|download_and_install', {rid: update.rid, onEvent: {__channel__: channel}})
                .then(result => ipc.invoke('plugin:resources|close', {rid: update.rid})
                  .then(() => done({update, result, events})))
            ).catch(e => done({error: e}));
        """)
        update = got.get("update") or {}
        check("update found", [update.get(k) for k in ("version", "body", "date")],
              ["99.0.0", "新版本", "2026-01-02T03:04:05Z"])
        check("update raw answer", update.get("rawJson"), manifest)
        check("update installed", (got.get("error"), got.get("result")), (None, None))
        events = got.get("events") or []
        check("progress channel", [events[0].get("event"), events[0]["data"].get("contentLength"),
                                   sum(e["data"]["chunkLength"] for e in events if e.get("event") == "Progress"),
                                   events[-1]] if events else None,
              ["Started", len(package), len(package), {"event": "Finished"}])
        with open(stand_in, "rb") as f:
            check("the program file holds exactly the signed bytes", f.read() == package, True)
        updates.routes["/pkg"] = (200, package[:-1] + bytes([package[-1] ^ 1]), "application/octet-stream")
        with open(stand_in, "wb") as f:
            f.write(b"the program before the update")
        got = first.async_script("""
            const done = arguments[arguments.length - 1];
            const ipc = window.__WRENLOW_IPC__;
            const channel = ipc.transformCallback(() => {});
            ipc.invoke('plugin:updater|check', {}).then(update =>
              ipc.invoke('plugin:updater|download_and_install', {rid: update.rid, onEvent: {__channel__: channel}}))
              .then(r => done(['ok', r]), e => done(['err', e]));
        """)
        check("tampered package refused", got, ["err", "the signature does not match the data"])
        with open(stand_in, "rb") as f:
            check("nothing installed from it", f.read(), b"the program before the update")

        first.script("localStorage.setItem('wl-e2e-marker', arguments[0]);", "kept-" + str(os.getpid()))
        png = first.screenshot(os.path.join(opts.artifacts, "main-window.png"))
        check("screenshot is a PNG", png[:8], b"\x89PNG\r\n\x1a\n")

        # A second start hands over to the running instance, which shows its hidden window again.
        check("hide", first.invoke("hide_window", {}), ("ok", None))
        check("hidden", first.invoke("window_state", {}), ("ok", "hidden"))
        second = subprocess.run([opts.host], env=env, timeout=60,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check("second start exit code", second.returncode, 0)
        first.wait_for("return document.visibilityState === 'visible'")
        check("shown again", first.invoke("window_state", {}), ("ok", "visible"))
        pid = first.invoke("pid", {})[1]
        first.end()
        wait_gone(pid)

        # The next run of the program finds the page's storage again.
        again = Session(driver, opts.host)
        check("local storage survives a restart",
              again.script("return localStorage.getItem('wl-e2e-marker')"), "kept-" + str(os.getpid()))
        again.end()
    except Exception:
        print("--- end of the driver's and the program's output:")
        print(driver.tail())
        raise
    finally:
        driver.close()
        updates.close()
        subprocess.run(["rm", "-rf", scratch])

    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
