"""What the tests of the real Wrenlow window share: a log of timed steps and checks, a private
display, session bus and keyring, WebKitWebDriver and its sessions, the process table, and for the
whole-program tests the fake world and one run of the program in folders of its own.

The shell's end-to-end test (tests/integration/shell) and the whole-program flows
(tests/integration/system) import it from here.
"""

import argparse
import base64
import ctypes
import fcntl
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

# Generous: under a full parallel test run, and in the sanitizer build, the web process takes long
# to start and to answer.
PAGE_LOAD_SECONDS = 180
REQUEST_SECONDS = 180

# How the sanitizer build reports a fault or a leak on standard error.
SANITIZER_MARKS = (b"ERROR: AddressSanitizer", b"ERROR: LeakSanitizer", b"runtime error:")


class Log:
    """Every step and check, with the seconds since the start, on stdout and in a file."""

    def __init__(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.file = open(path, "w", encoding="utf-8")
        self.start = time.monotonic()
        self.failures = []
        # Called with the check's name when a check fails (a test keeps the window as it was then).
        self.on_failure = None

    def line(self, text):
        text = f"[{time.monotonic() - self.start:7.2f}s] {text}"
        print(text, flush=True)
        self.file.write(text + "\n")
        self.file.flush()

    def check(self, name, got, expected):
        if got != expected:
            self.failures.append(name)
            self.line(f"FAIL {name}: expected {expected!r}, got {got!r}")
            if self.on_failure is not None:
                self.on_failure(name)
        else:
            self.line(f"ok   {name}")
        return got == expected

    def close(self):
        self.file.close()


def read_line_from(fd, timeout):
    """One line from a pipe, within `timeout` seconds."""
    data = b""
    deadline = time.time() + timeout
    while not data.endswith(b"\n"):
        left = deadline - time.time()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise RuntimeError(f"no line within {timeout}s (got {data!r})")
        chunk = os.read(fd, 1)
        if not chunk:
            break
        data += chunk
    return data.decode().strip()


def end_process(proc, timeout=10):
    """Ends a child we started: SIGTERM, then SIGKILL when it does not go."""
    if proc.poll() is None:
        proc.terminate()
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class PrivateDisplay:
    """An Xvfb display of this test's own: what the tray's menus and the window manager's hands do
    on it never meets another test.

    Tests running side by side each in a network and process namespace of their own cannot see each
    other's X servers (the abstract socket is per namespace, a lock file's process looks dead), so an
    Xvfb left to pick its own number can take one that another world uses and replace its socket file.
    The number is therefore claimed first with a lock on a file every namespace shares, held while the
    display lives; an X server started elsewhere on that number only makes us try the next."""

    FIRST = 1000
    LAST = 1999

    def __init__(self):
        self.proc = None
        self.claim = None
        for number in range(self.FIRST, self.LAST + 1):
            claim = open(f"/tmp/.wrenlow-test-display-{number}.lock", "a")
            try:
                fcntl.flock(claim, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                claim.close()
                continue
            proc, name = self._start(number)
            if proc is not None:
                self.proc, self.name, self.claim = proc, name, claim
                return
            claim.close()
        raise RuntimeError(f"no free X display between :{self.FIRST} and :{self.LAST}")

    @staticmethod
    def _start(number):
        """Xvfb on `number` once it answers, or (None, None) when it cannot take the number."""
        r, w = os.pipe()
        proc = subprocess.Popen(["Xvfb", f":{number}", "-displayfd", str(w), "-screen", "0", "1600x1000x24",
                                 "-nolisten", "tcp"], pass_fds=[w], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        os.close(w)
        try:
            # Xvfb writes the number once it listens, and closes the pipe unwritten when it gives up.
            answer = read_line_from(r, 30)
        except RuntimeError:
            end_process(proc)
            raise
        finally:
            os.close(r)
        if answer != str(number):
            end_process(proc)
            return None, None
        return proc, f":{number}"

    def close(self):
        end_process(self.proc)
        self.claim.close()


class PrivateBus:
    """A session bus of this test's own (the services it starts on demand get `env`)."""

    def __init__(self, env=None):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--print-address={w}"],
                                     pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        os.close(w)
        try:
            self.address = read_line_from(r, 30)
        finally:
            os.close(r)

    def close(self):
        end_process(self.proc)


class PrivateKeyring:
    """A throwaway gnome-keyring on `bus`, its login keyring unlocked, its files under `home`: no
    saved login reaches another test."""

    def __init__(self, bus, home, runtime_dir):
        self.env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime_dir, DBUS_SESSION_BUS_ADDRESS=bus.address,
                        XDG_DATA_HOME=os.path.join(home, ".local", "share"))
        self.proc = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                     env=self.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.proc.stdin.write(b"wrenlow-test")
        self.proc.stdin.close()
        deadline = time.time() + 30
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"gnome-keyring-daemon ended with {self.proc.returncode}")
            probe = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                    "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                    "org.freedesktop.secrets"], env=self.env, capture_output=True, text=True)
            if "true" in probe.stdout:
                return
            time.sleep(0.1)
        raise RuntimeError("the keyring did not take its bus name")

    def entries(self, service):
        """{user: secret} of the generic credentials stored under `service`."""
        found = subprocess.run(["secret-tool", "search", "--all", "--unlock", "service", service], env=self.env,
                               capture_output=True, text=True, timeout=30)
        users = [line.split(" = ", 1)[1] for line in (found.stdout + "\n" + found.stderr).splitlines()
                 if line.startswith("attribute.user = ")]
        return {user: subprocess.run(["secret-tool", "lookup", "service", service, "user", user], env=self.env,
                                     capture_output=True, text=True, timeout=30).stdout for user in users}

    def close(self):
        end_process(self.proc)


def become_subreaper():
    """Orphans among our descendants (a program started again by a restart, a detached helper)
    become our children, so that their exit codes can be read and none is left behind."""
    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_child_subreaper = 36
    if libc.prctl(pr_set_child_subreaper, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def wait_exit_code(pid, timeout):
    """The exit code of our child `pid`, or None when it is still running after `timeout`."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.1)
    return None


def wait_until(predicate, timeout, poll=0.01):
    """The first true answer of `predicate`, asked every `poll` seconds for `timeout` seconds;
    after that its last answer."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(poll)
    return predicate()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def process_table():
    """{pid: (parent pid, state)} of the processes now running."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            table[int(name)] = (int(fields[1]), fields[0])
        except (OSError, IndexError, ValueError):
            continue
    return table


def children_running(parent_pid, program):
    """Pids of the live children of `parent_pid` that run `program`."""
    want = os.path.realpath(program)
    found = []
    for pid, (ppid, state) in process_table().items():
        if ppid != parent_pid or state == "Z":
            continue
        try:
            if os.path.realpath(f"/proc/{pid}/exe") == want:
                found.append(pid)
        except OSError:
            continue
    return found


def exe_of(pid):
    try:
        return os.path.realpath(f"/proc/{pid}/exe")
    except OSError:
        return None


def descendants(root, table=None):
    """Live descendants of `root` (zombies left out), in `table` or the processes now running."""
    table = process_table() if table is None else table
    found, todo = [], [root]
    while todo:
        parent = todo.pop()
        for pid, (ppid, state) in table.items():
            if ppid == parent:
                if state != "Z":
                    found.append(pid)
                todo.append(pid)
    return found


def gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return [part.decode(errors="replace") for part in f.read().split(b"\0")[:-1]]
    except OSError:
        return []


def json_request(url, method, body=None, timeout=REQUEST_SECONDS):
    """One JSON request; an answer other than 2xx is a RuntimeError naming it."""
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return json.loads(r.read() or b"null")
    except urllib.error.HTTPError as e:
        raise RuntimeError(f"{method} {url}: {e.code} {e.read()[:400]!r}")


def is_accessibility_service(argv):
    """The session's accessibility bus, which a toolkit starts on demand and which lives as long
    as the session: the desktop's, not the program's."""
    name = os.path.basename(argv[0]) if argv else ""
    return name in ("at-spi-bus-launcher", "at-spi2-registryd") or (
        name == "dbus-daemon" and any("at-spi2" in a for a in argv))


def kill_all(processes):
    """SIGKILL to each of `processes` ((pid, argv) pairs), then their exits collected."""
    for pid, _ in processes:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    reap_children()


def reap_children():
    """Collects the exit of every child that has ended (orphans adopted as a subreaper)."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


class Driver:
    def __init__(self, driver_path, env, log_path):
        self.log_path = log_path
        self.env = env
        # The programs' own output (they are the driver's children) lands here too.
        self.output = open(log_path, "wb")
        # The driver's port is picked by us, so another run may take it first: try a few.
        for _ in range(5):
            self.port = free_port()
            self.proc = subprocess.Popen([driver_path, f"--port={self.port}"], env=env,
                                         stdout=self.output, stderr=subprocess.STDOUT)
            deadline = time.time() + 60
            while time.time() < deadline and self.proc.poll() is None:
                try:
                    self.request("GET", "/status", timeout=5)
                    return
                except (urllib.error.URLError, ConnectionError, OSError):
                    time.sleep(0.1)
            self.stop()
        raise RuntimeError("WebKitWebDriver did not start")

    def request(self, method, path, body=None, timeout=REQUEST_SECONDS):
        return json_request(f"http://127.0.0.1:{self.port}{path}", method, body, timeout)

    def stop(self):
        end_process(self.proc)

    def close(self):
        self.stop()
        self.output.close()

    def sanitizer_reports(self):
        """Lines of the programs' output where a sanitizer build reported a fault or a leak."""
        with open(self.log_path, "rb") as f:
            return [line.decode(errors="replace") for line in f.read().splitlines()
                    if any(mark in line for mark in SANITIZER_MARKS)]

    def tail(self, lines=80):
        with open(self.log_path, "rb") as f:
            return b"\n".join(f.read().splitlines()[-lines:]).decode(errors="replace")


class Session:
    """One start of `program` by the driver (through `binary` when given: a wrapper that starts
    the program, as the exit-code recorder of Desktop does)."""

    def __init__(self, driver, program, log, binary=None):
        self.driver = driver
        self.program = program
        self.log = log
        # Set once the program is known to have ended (its window is gone).
        self.ended = False
        # The X display it is shown on, when the test knows it (a stand-in for a failed snapshot).
        self.display = None
        log.line(f"starting {os.path.basename(program)} through the driver")
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary or program,
                                                                              "args": []}}}}
        self.id = driver.request("POST", "/session", caps)["value"]["sessionId"]
        want = os.path.realpath(program)
        pids = [pid for pid in descendants(driver.proc.pid) if exe_of(pid) == want]
        self.pid = pids[0] if len(pids) == 1 else None
        log.line(f"session {self.id}, program pid {self.pid}")
        self.wait_for("return document.readyState === 'complete' && !!window.__WRENLOW_IPC__", PAGE_LOAD_SECONDS)
        log.line("page loaded")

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

    def wait_for(self, condition, timeout=60, *args):
        """Waits until the script `condition` answers something true; answers that."""
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            try:
                value = self.script(condition, *args)
                if value:
                    return value
                last = repr(value)
            except RuntimeError as e:
                last = str(e)
            time.sleep(0.2)
        raise AssertionError(f"timed out after {timeout}s waiting for: {condition} (last: {last})")

    def text(self):
        return self.script("return document.body.innerText")

    def trace_commands(self):
        """From now on the page's command calls and their answers are kept, to be read with
        traced_commands (a failure's output shows what the program answered)."""
        self.script("""
            const ipc = window.__WRENLOW_IPC__;
            if (ipc.__traced) return;
            const invoke = ipc.invoke.bind(ipc);
            window.__wrenlowTrace = [];
            const keep = (entry) => { window.__wrenlowTrace.push(entry); window.__wrenlowTrace.splice(0, window.__wrenlowTrace.length - 300); };
            ipc.invoke = (cmd, args, ...rest) => invoke(cmd, args, ...rest).then(
              (v) => { keep([Date.now(), cmd, 'ok', JSON.stringify(v ?? null).slice(0, 600)]); return v; },
              (e) => { keep([Date.now(), cmd, 'err', JSON.stringify(e ?? null).slice(0, 1200)]); throw e; });
            ipc.__traced = true;
        """)

    def traced_commands(self, timeout=20):
        return self.driver.request("POST", f"/session/{self.id}/execute/sync",
                                   {"script": "return window.__wrenlowTrace || []", "args": []}, timeout=timeout)["value"]

    ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

    def find(self, css, timeout=60):
        """The first element `css` finds, as a user would see it (waits until there is one)."""
        deadline = time.time() + timeout
        while True:
            try:
                found = self.driver.request("POST", f"/session/{self.id}/element",
                                            {"using": "css selector", "value": css}, timeout=30)["value"]
                return found[self.ELEMENT]
            except RuntimeError:
                if time.time() > deadline:
                    raise AssertionError(f"no element {css!r} within {timeout}s")
                time.sleep(0.2)

    def find_button(self, text, timeout=60):
        """The enabled button whose text is `text`."""
        deadline = time.time() + timeout
        while True:
            found = self.script("""
                return [...document.querySelectorAll('button')].find(b => b.innerText.trim() === arguments[0] &&
                                                                     !b.disabled) || null;""", text)
            if found:
                return found[self.ELEMENT]
            if time.time() > deadline:
                raise AssertionError(f"no enabled button {text!r} within {timeout}s")
            time.sleep(0.2)

    def click(self, element):
        self.driver.request("POST", f"/session/{self.id}/element/{element}/click", {})

    def type_into(self, element, text):
        self.driver.request("POST", f"/session/{self.id}/element/{element}/clear", {})
        self.driver.request("POST", f"/session/{self.id}/element/{element}/value", {"text": text})

    def settled(self, timeout=60):
        """Waits until the view is drawn: every font face the text asked for loaded (the page's
        font comes in slices fetched as characters need them), text shown, no entrance animation
        running (endless ones, like a breathing logo, do not count)."""
        self.wait_for("""
            return document.fonts.status === 'loaded' && document.body.innerText.trim() !== '' &&
              [...document.fonts].every(f => f.status !== 'loading') &&
              document.getAnimations().every(a => a.playState !== 'running' ||
                                                  a.effect.getComputedTiming().iterations === Infinity);
        """, timeout)
        # Faces asked for by the last layout start loading on the next frames: look once more then.
        self.async_script("""
            const done = arguments[arguments.length - 1];
            requestAnimationFrame(() => requestAnimationFrame(() =>
              setTimeout(() => document.fonts.ready.then(() => done(true)), 300)));
        """)

    def screenshot(self, path):
        """The window's picture in `path`, answered as PNG bytes. A snapshot can fail while the web
        process is busy (a loaded machine, a sanitizer build): it is asked again. It may not come
        at all while the page waits on a network that does not answer: the display's picture of
        the screen then stands in, when the session knows its display (answered as None)."""
        for attempt in range(10):
            try:
                # With a stand-in, a snapshot that does not come soon is not waited for long.
                png = base64.b64decode(self.driver.request("GET", f"/session/{self.id}/screenshot",
                                                           timeout=REQUEST_SECONDS if self.display is None else 30)["value"])
                with open(path, "wb") as f:
                    f.write(png)
                return png
            except RuntimeError as e:
                self.log.line(f"screenshot attempt {attempt + 1} failed: {e}")
                if attempt == 9 and self.display is None:
                    raise
                time.sleep(1)
            except OSError as e:
                self.log.line(f"the web view gave no snapshot ({e})")
                if self.display is None:
                    raise
                break
        self.log.line("taking the display's picture instead")
        subprocess.run(["import", "-display", self.display, "-window", "root", path], check=True, timeout=30)
        return None

    def end(self, timeout=60):
        """Ends the session, which closes the window and so ends the program.

        Waits for the web view's helper processes too: a next start must not find the storage
        still held by the network process of this one.
        """
        helpers = descendants(self.pid) if self.pid is not None else []
        self.driver.request("DELETE", f"/session/{self.id}")
        self.wait_ended(helpers, timeout)

    def exit_from_page(self, timeout=60):
        """Asks for the exit the way the page can ("plugin:process|exit"); with nothing holding it
        back the exit policy lets it through and the program ends, its helpers with it."""
        helpers = descendants(self.pid) if self.pid is not None else []
        try:
            self.script("window.__WRENLOW_IPC__.invoke('plugin:process|exit', {code: 0}); return true;")
        except RuntimeError as e:
            self.log.line(f"the exit call did not come back, as the program ended: {e}")
        self.wait_ended(helpers, timeout)
        self.forget()

    def forget(self):
        """Drops the driver's session of a program that has ended."""
        self.ended = True
        try:
            self.driver.request("DELETE", f"/session/{self.id}", timeout=30)
        except (RuntimeError, OSError):
            pass  # its program is gone

    def wait_ended(self, helpers, timeout):
        if self.pid is None:
            return
        deadline = time.time() + timeout
        while not gone(self.pid) and time.time() < deadline:
            time.sleep(0.1)
        if not gone(self.pid):
            raise AssertionError(f"the program (pid {self.pid}) did not end")
        while not all(gone(p) for p in helpers) and time.time() < deadline:
            time.sleep(0.1)
        left = [p for p in helpers if not gone(p)]
        if left:
            raise AssertionError(f"the program's helper processes {left} did not end after it")
        self.ended = True
        self.log.line(f"program pid {self.pid} and its helpers {helpers} ended")


class World:
    """The fake world (tests/fakes/world): its ready line as attributes, its log in a file, and
    its control requests. Ends when closed (its standard input closes)."""

    def __init__(self, program, gateway_script, fake_powershell, origins, log_path, seed_accounts=(),
                 package_padding=0, codex_cli=None):
        self.log_path = log_path
        self.log_file = open(log_path, "wb")
        args = [program, "--gateway-script", gateway_script, "--fake-powershell", fake_powershell,
                "--gateway-origin", origins["gateway"], "--mirror-origin", origins["mirror"],
                "--ilink-origin", origins["ilink"], "--legacy-gateway-base-url", origins["legacy_gateway"],
                "--package-padding", str(package_padding)]
        for account in seed_accounts:
            args += ["--seed-account", account]
        if codex_cli:
            args += ["--codex-cli", codex_cli]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log_file)
        try:
            line = read_line_from(self.proc.stdout.fileno(), 120)
            self.ready = json.loads(line)
        except (RuntimeError, ValueError) as e:
            tail = self.tail()  # before close, which closes the log
            self.close()
            raise RuntimeError(f"the fake world did not start: {e}\n{tail}")
        self.env = self.ready["env"]
        self.control_url = self.ready["control"]

    def __getitem__(self, name):
        return self.ready[name]

    def control(self, method, path, body=None, timeout=60):
        return json_request(self.control_url + path, method, body, timeout)

    def gateway_log(self):
        return self.control("GET", "/gateway/log")["log"]

    def tail(self, lines=60):
        self.log_file.flush()
        with open(self.log_path, "rb") as f:
            return b"\n".join(f.read().splitlines()[-lines:]).decode(errors="replace")

    def close(self, log=None):
        """Ends the world; with a `log` that holds failures, its log's end goes there first."""
        if log is not None and log.failures:
            log.line("--- end of the world's log (all of it in world.log):")
            for line in self.tail().splitlines():
                log.line("  " + line)
        if self.proc.stdin and not self.proc.stdin.closed:
            self.proc.stdin.close()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.terminate()
            end_process(self.proc)
        self.log_file.close()


class Desktop:
    """One user's desktop for one test: a private display, session bus and keyring, a temporary
    HOME with its XDG folders, LOCALAPPDATA and APPDATA, and WebKitWebDriver, which starts the
    program (the environment `env` plus the world's). Every process it started ends on close,
    and so does every descendant left behind (checked)."""

    def __init__(self, driver_path, run_dir, log, world_env=None, extra_env=None, own_display=False,
                 with_driver=True, log_name="program.log"):
        self.log = log
        self.run_dir = run_dir
        # The session of the program now running, the one a failure is shown from.
        self.current = None
        self.closed = False
        self.scratch = tempfile.mkdtemp(prefix="wrenlow-system-")
        become_subreaper()
        self.started = []
        self.display = self.bus = self.keyring = self.driver = self.env = None
        try:
            # own_display: the program shows on the display this process was given (a person's).
            self.display = None if own_display else PrivateDisplay()
            self.home = os.path.join(self.scratch, "home")
            runtime = os.path.join(self.scratch, "run")
            for folder in (self.home, runtime):
                os.makedirs(folder, mode=0o700)
            self.bus = PrivateBus(dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=runtime))
            self.keyring = PrivateKeyring(self.bus, self.home, runtime)
            env = {k: v for k, v in os.environ.items()
                   if not k.startswith(("WRENLOW_", "XDG_", "CODEX_", "GNOME_KEYRING")) and
                   k.lower() not in ("https_proxy", "http_proxy", "all_proxy", "no_proxy", "ssl_cert_file",
                                     "ssl_cert_dir", "curl_ca_bundle")}
            env.update(HOME=self.home, USERPROFILE=self.home, XDG_RUNTIME_DIR=runtime,
                       XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                       XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                       XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                       LOCALAPPDATA=os.path.join(self.home, "AppData", "Local"),
                       APPDATA=os.path.join(self.home, "AppData", "Roaming"),
                       DISPLAY=self.display.name if self.display else os.environ.get("DISPLAY", ""),
                       DBUS_SESSION_BUS_ADDRESS=self.bus.address,
                       NO_AT_BRIDGE="1", CURL_HOME=self.home)
            for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "LOCALAPPDATA", "APPDATA"):
                os.makedirs(env[name], exist_ok=True)
            env.update(world_env or {})
            env.update(extra_env or {})
            env["WRENLOW_TEST_SETTINGS"] = self.own_test_settings(env.get("WRENLOW_TEST_SETTINGS"))
            self.env = env
            if with_driver:
                self.driver = Driver(driver_path, env, os.path.join(run_dir, log_name))
        except BaseException:
            self.close()
            raise

    def own_test_settings(self, named):
        """The test settings the world's environment names (if any), with a single-instance scope of
        this desktop's own, in a file of its own; answers the file."""
        settings = {}
        if named:
            with open(named, encoding="utf-8") as f:
                settings = json.load(f)
        settings["instanceScope"] = f"system-{os.getpid()}-{time.time_ns()}"
        path = os.path.join(self.scratch, "test-settings.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(settings, f)
        return path

    @property
    def local_app_data(self):
        return self.env["LOCALAPPDATA"]

    @property
    def app_data(self):
        return os.path.join(self.env["LOCALAPPDATA"], "Wrenlow")

    @property
    def codex_home(self):
        return os.path.join(self.home, ".codex")

    def session(self, program):
        """The program started by the driver through a wrapper that keeps its exit code, read
        with exit_code once it has ended."""
        self.starts = getattr(self, "starts", 0) + 1
        self.exit_file = os.path.join(self.scratch, f"exit-code-{self.starts}")
        wrapper = os.path.join(self.scratch, f"start-{self.starts}.sh")
        with open(wrapper, "w") as f:
            f.write(f'#!/bin/sh\n"{program}" "$@"\necho $? > "{self.exit_file}"\n')
        os.chmod(wrapper, 0o755)
        self.current = Session(self.driver, program, self.log, binary=wrapper)
        self.current.display = self.display.name if self.display else None
        return self.current

    def exit_code(self, timeout=30):
        """The exit code of the program of the last session, once it has ended."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                with open(self.exit_file) as f:
                    text = f.read().strip()
                if text:
                    return int(text)
            except OSError:
                pass
            time.sleep(0.1)
        return None

    def services(self, table=None):
        """Pids of the desktop's own processes (display, bus and what each of the two starts on
        demand, such as the X server's keymap compiler or the accessibility bus, keyring, driver)."""
        own = [p.proc.pid for p in (self.display, self.bus, self.keyring, self.driver) if p]
        return own + [pid for service in (self.display, self.bus) if service
                      for pid in descendants(service.proc.pid, table)]

    def strays(self, also_expected=()):
        """Our descendants still running that are neither the desktop's services nor one of
        `also_expected` (pids, with their own descendants): what a program left behind."""
        reap_children()
        # One look at the process table for all of it: a keymap compiler the X server starts between
        # two looks would otherwise be ours but not yet the display's.
        table = process_table()
        expected = {os.getpid()} | set(self.services(table))
        for pid in also_expected:
            expected.add(pid)
            expected.update(descendants(pid, table))
        return [(pid, argv) for pid, argv in ((p, command_line(p)) for p in descendants(os.getpid(), table))
                if pid not in expected and not is_accessibility_service(argv)]

    def close(self, spare=()):
        """Ends the driver, then every descendant of ours left running but `spare` (pids, with
        their own descendants), then the services. Answers what had to be ended that way."""
        self.closed = True
        self.current = None
        if self.driver:
            self.driver.close()
        left = self.strays(spare) if self.env else []
        kill_all(left)
        for service in (self.keyring, self.bus, self.display):
            if service:
                service.close()
        reap_children()
        shutil.rmtree(self.scratch, ignore_errors=True)
        return left


def keep_artifacts(artifacts, run_dir, failed):
    """A failing run keeps its own folder, failed-<time>-<pid>, so that repeated runs do not
    overwrite what went wrong; a passing one leaves its files in `artifacts`."""
    if failed:
        kept = os.path.join(artifacts, time.strftime("failed-%Y%m%d-%H%M%S-") + str(os.getpid()))
        os.rename(run_dir, kept)
        print(f"this run's log, output and screenshots: {kept}")
        return kept
    # The files of an earlier passing run go first: a step it had and this one has not would
    # otherwise stand among this run's screenshots.
    for name in os.listdir(artifacts):
        path = os.path.join(artifacts, name)
        if os.path.isfile(path):
            os.remove(path)
    for name in os.listdir(run_dir):
        os.replace(os.path.join(run_dir, name), os.path.join(artifacts, name))
    os.rmdir(run_dir)
    return artifacts


def finish(log, artifacts, run_dir):
    """Closes the log, keeps the artifacts and answers the test's exit code."""
    log.close()
    keep_artifacts(artifacts, run_dir, failed=bool(log.failures))
    if log.failures:
        print(f"{len(log.failures)} check(s) failed: {', '.join(log.failures)}")
        return 1
    return 0


# The options CMake gives every whole-program test (tests/integration/system/CMakeLists.txt).
SYSTEM_OPTIONS = ("program", "world", "gateway-script", "fake-powershell", "driver", "artifacts", "gateway-origin",
                  "gateway-base-url", "mirror-origin", "ilink-origin", "legacy-gateway-base-url", "model",
                  "app-identifier")


def system_test_options(add_arguments=None):
    """The options every whole-program test is given by CMake (`add_arguments(parser)` adds the
    test's own), with a run folder of its own under --artifacts."""
    ap = argparse.ArgumentParser()
    for name in SYSTEM_OPTIONS:
        ap.add_argument("--" + name, required=True)
    if add_arguments is not None:
        add_arguments(ap)
    opts = ap.parse_args()
    os.makedirs(opts.artifacts, exist_ok=True)
    opts.run_dir = os.path.join(opts.artifacts, f"run-{os.getpid()}")
    os.makedirs(opts.run_dir, exist_ok=True)
    opts.origins = {"gateway": opts.gateway_origin, "mirror": opts.mirror_origin, "ilink": opts.ilink_origin,
                    "legacy_gateway": opts.legacy_gateway_base_url}
    return opts


class Desktops:
    """The desktops of one test run, opened on its world; the last one opened is the one a
    failure is shown from, and every one's program log is kept under a name of its own."""

    def __init__(self, opts, log, world, extra_env=None):
        self.opts, self.log, self.world, self.extra_env = opts, log, world, extra_env or {}
        self.opened = []
        log.on_failure = lambda name: self.keep_window(f"failure-{len(log.failures):02d}.png")

    def live_session(self):
        """The session of the program now running on the last desktop, if any."""
        current = self.opened[-1].current if self.opened and not self.opened[-1].closed else None
        return current if current is not None and not current.ended else None

    def keep_window(self, file_name):
        """A screenshot of the window now and its text, in the run's folder and log."""
        current = self.live_session()
        if current is None:
            return
        try:
            current.screenshot(os.path.join(self.opts.run_dir, file_name))
            self.log.line(f"failure screenshot: {file_name}")
            self.log.line("page text: " + repr(current.text()[:1500]))
        except Exception as shot_error:  # the window may be gone
            self.log.line(f"no failure screenshot: {shot_error}")

    def open(self, world_env=None, name=None):
        """A desktop with the world's environment (or `world_env` instead) and the test's own."""
        log_name = "program.log" if name is None else f"program-{name}.log"
        desktop = Desktop(self.opts.driver, self.opts.run_dir, self.log,
                          world_env=self.world.env if world_env is None else world_env,
                          extra_env=self.extra_env, log_name=log_name)
        self.opened.append(desktop)
        return desktop

    def close(self, desktop):
        """Ends `desktop`'s processes (the world's spared); answers what had to be ended."""
        left = desktop.close(spare=[self.world.proc.pid]) if not desktop.closed else []
        if left:
            self.log.line(f"ended processes left behind: {left}")
        return left

    def show_failure(self):
        """The window as it was (the last desktop's program still running), the commands the page
        called and the end of every program log, in the test output."""
        self.keep_window("failure.png")
        current = self.live_session()
        if current is not None:
            try:
                for entry in current.traced_commands():
                    self.log.line(f"  command {entry}")
            except Exception as trace_error:  # the window may be gone
                self.log.line(f"no command trace: {trace_error}")
        for desktop in self.opened:
            name = os.path.basename(desktop.driver.log_path)
            self.log.line(f"--- end of the program's output (all of it in {name}):")
            for line in desktop.driver.tail().splitlines():
                self.log.line("  " + line)


def start_world(opts, **options):
    """The fake world on this build's origins, its log in the run folder."""
    return World(opts.world, opts.gateway_script, opts.fake_powershell, opts.origins,
                 os.path.join(opts.run_dir, "world.log"), **options)


def run_with_world(opts, flow, extra_env=None, **world_options):
    """Runs `flow(opts, log, world, desktops)` on a world of its own (`world_options` go to World)
    and the desktops it opens; a failure leaves a screenshot, the page's text, the programs' and
    the world's logs. Every process started ends. Answers the test's exit code."""
    log = Log(os.path.join(opts.run_dir, "steps.log"))
    world = desktops = None
    try:
        world = start_world(opts, **world_options)
        log.line(f"world ready: gateway {world['gateway']}, mirror {world['mirror']}, release {world['release']}")
        desktops = Desktops(opts, log, world, extra_env)
        flow(opts, log, world, desktops)
    except Exception as e:
        log.failures.append("aborted")
        log.line(f"ABORTED: {type(e).__name__}: {e}")
    finally:
        if desktops is not None:
            if log.failures:
                desktops.show_failure()
            for desktop in desktops.opened:
                desktops.close(desktop)
        if world is not None:
            world.close(log)
        reap_children()
        left = [(pid, command_line(pid)) for pid in descendants(os.getpid())]
        # The accessibility bus a toolkit may have started belongs to the ended session; it goes too.
        log.check("every process the test started ended, the world's too",
                  [p for p in left if not is_accessibility_service(p[1])], [])
        kill_all(left)
    return finish(log, opts.artifacts, opts.run_dir)
