#!/usr/bin/python3
"""Idle CPU of the login page: the desktop program beside a bare WebKitGTK window on the same page.

Each subject starts with a fresh data folder, sits on the login page for a settling time, and then
its whole process tree (the program and every WebKit helper under it) is measured over the idle
time with the window shown, and again after the window was hidden. Figures are in cores: CPU
seconds used per second of wall time.

  scripts/with-test-services tests/bench/frontend/idle_cpu_bench.py \
      [--program build/ci/src/wrenlow] [--page DIR] [--idle-seconds 10] [--settle-seconds 6]
      [--only program|bare] [--screenshot DIR]

--page is a built front end (the output folder of the front end's build); without it the page is
built once into a temporary folder from the working tree. The bare window serves that folder on
loopback; the program shows its own embedded copy of the same sources.
"""
import argparse
import ctypes
import ctypes.util
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
TICKS = os.sysconf("SC_CLK_TCK")


# ---------------------------------------------------------------- the bare window (child process)

def run_bare_host(page_dir, width, height, ready_file):
    import http.server
    import threading

    import gi

    gi.require_version("Gtk", "3.0")
    gi.require_version("WebKit2", "4.1")
    from gi.repository import GLib, Gtk, WebKit2

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **k):
            super().__init__(*a, directory=page_dir, **k)

        def send_head(self):
            path = self.translate_path(self.path)
            if not os.path.isfile(path):
                self.path = "/index.html"
            return super().send_head()

        def log_message(self, *_):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    window = Gtk.Window(title="bare")
    window.set_default_size(width, height)
    view = WebKit2.WebView()
    window.add(view)
    window.connect("destroy", Gtk.main_quit)

    def loaded(_view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            with open(ready_file, "w") as f:
                f.write(str(window.get_window().get_xid()))

    view.connect("load-changed", loaded)
    view.load_uri(f"http://127.0.0.1:{server.server_address[1]}/")
    window.show_all()

    def hide():
        window.hide()
        return GLib.SOURCE_CONTINUE

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, hide)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: Gtk.main_quit() or GLib.SOURCE_REMOVE)
    Gtk.main()


# ---------------------------------------------------------------- measuring

def process_table():
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        # fields[0] is the state; ppid, utime and stime are fields 4, 14 and 15 of the whole line.
        table[int(name)] = (int(fields[1]), int(fields[11]) + int(fields[12]), fields[0])
    return table


def tree_ticks(root):
    """CPU ticks of root and all its living descendants, and how many processes that is."""
    table = process_table()
    children = {}
    for pid, (ppid, _, _) in table.items():
        children.setdefault(ppid, []).append(pid)
    total, count, todo = 0, 0, [root]
    while todo:
        pid = todo.pop()
        if pid not in table or table[pid][2] == "Z":
            continue
        total += table[pid][1]
        count += 1
        todo.extend(children.get(pid, []))
    return total, count


def cores_over(root, seconds):
    start_ticks, _ = tree_ticks(root)
    start = time.monotonic()
    time.sleep(seconds)
    end_ticks, count = tree_ticks(root)
    return (end_ticks - start_ticks) / TICKS / (time.monotonic() - start), count


# ---------------------------------------------------------------- X11: find, close and capture windows

class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def send_close_request(xid):
    """What a window manager does when the user closes the window: WM_DELETE_WINDOW."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display")
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = xid
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, xid, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def toplevel_of(pid):
    """The mapped top-level window whose _NET_WM_PID is pid, or None."""
    listing = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    for line in listing.splitlines():
        line = line.strip()
        if not line.startswith("0x"):
            continue
        xid = line.split()[0]
        props = subprocess.run(["xprop", "-id", xid, "_NET_WM_PID"], capture_output=True, text=True).stdout
        if props.strip().endswith(f"= {pid}"):
            state = subprocess.run(["xwininfo", "-id", xid], capture_output=True, text=True).stdout
            if "IsViewable" in state:
                return int(xid, 16)
    return None


def screenshot(xid, path):
    subprocess.run(["import", "-window", hex(xid), path], check=False, capture_output=True)


# ---------------------------------------------------------------- the two subjects

def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    raise RuntimeError(f"timed out waiting for {what}")


def measure(name, process, xid, hide, args):
    time.sleep(args.settle_seconds)
    if args.screenshot:
        screenshot(xid, os.path.join(args.screenshot, f"{name}.png"))
    visible, count = cores_over(process.pid, args.idle_seconds)
    hide()
    time.sleep(2)
    hidden, _ = cores_over(process.pid, args.idle_seconds)
    return visible, hidden, count


def bench_program(args, scratch):
    env = dict(os.environ)
    env["LOCALAPPDATA"] = os.path.join(scratch, "program-data")
    env["WRENLOW_TEST_SETTINGS"] = os.path.join(scratch, "test-settings.json")
    with open(env["WRENLOW_TEST_SETTINGS"], "w", encoding="utf-8") as f:
        json.dump({"instanceScope": f"cpu-bench-{os.getpid()}"}, f)
    env["NO_AT_BRIDGE"] = "1"
    os.makedirs(env["LOCALAPPDATA"])
    process = subprocess.Popen([args.program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        xid = wait_for(lambda: toplevel_of(process.pid), 30, "the program's window")
        return measure("program", process, xid, lambda: send_close_request(xid), args)
    finally:
        process.terminate()
        process.wait(10)


def bench_bare(args, scratch, page_dir):
    ready = os.path.join(scratch, "bare-ready")
    env = dict(os.environ, NO_AT_BRIDGE="1")
    process = subprocess.Popen(
        [sys.executable, os.path.abspath(__file__), "--bare-host", page_dir, "--ready-file", ready], env=env
    )
    try:
        wait_for(lambda: os.path.exists(ready) and os.path.getsize(ready) > 0, 30, "the bare window's page")
        with open(ready) as f:
            xid = int(f.read())
        return measure("bare", process, xid, lambda: process.send_signal(signal.SIGUSR1), args)
    finally:
        process.terminate()
        process.wait(10)


def build_page(scratch):
    out = os.path.join(scratch, "page")
    env = dict(os.environ, WRENLOW_FRONTEND_OUT_DIR=out)
    subprocess.run(["npm", "--prefix", os.path.join(REPO, "frontend"), "run", "--silent", "build"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=os.path.join(REPO, "build", "ci", "src", "wrenlow"))
    parser.add_argument("--page")
    parser.add_argument("--idle-seconds", type=float, default=10)
    parser.add_argument("--settle-seconds", type=float, default=6)
    parser.add_argument("--only", choices=["program", "bare"])
    parser.add_argument("--screenshot", help="folder for a screenshot of each window at rest")
    parser.add_argument("--bare-host", help=argparse.SUPPRESS)
    parser.add_argument("--ready-file", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.bare_host:
        run_bare_host(args.bare_host, 1200, 800, args.ready_file)
        return 0
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: run under scripts/with-test-services", file=sys.stderr)
        return 1
    if args.screenshot:
        os.makedirs(args.screenshot, exist_ok=True)

    scratch = tempfile.mkdtemp(prefix="wrenlow-cpu-bench-")
    try:
        rows = []
        if args.only != "bare":
            if not os.access(args.program, os.X_OK):
                print(f"{args.program} not found: build it with cmake --build --preset ci", file=sys.stderr)
                return 1
            rows.append(("desktop program", *bench_program(args, scratch)))
        if args.only != "program":
            page_dir = args.page or build_page(scratch)
            rows.append(("bare WebKitGTK window", *bench_bare(args, scratch, page_dir)))
        print(f"idle CPU on the login page, 1200x800, {args.idle_seconds:g} s each (cores = CPU s per s)")
        for name, visible, hidden, count in rows:
            print(f"  {name:<22} visible {visible:6.2f} cores   hidden {hidden:6.2f} cores   ({count} processes)")
        return 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
