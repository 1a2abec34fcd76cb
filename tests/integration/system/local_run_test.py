#!/usr/bin/env python3
"""`scripts/run --local` as a person meets it.

Runs local_run.py on a display of the test's own: it must print the seeded account, show the
program's window, and on Ctrl-C end with exit code 0 and leave none of the processes it started.
Then the printed account signs in, through the page, to the ready home screen of the program in
the world local_run.py starts (the world does not outlive a run, so this is a second one, driven).
Screenshots of the login window and the ready screen are kept in the artifacts folder.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import local_run  # noqa: E402

START_SECONDS = 180


def window_shown(display, title):
    tree = subprocess.run(["xwininfo", "-display", display, "-root", "-tree"], capture_output=True, text=True)
    return f'"{title}"' in tree.stdout


def program_home(pid):
    """The HOME the program `pid` runs with, or None for another process."""
    try:
        if os.path.basename(os.readlink(f"/proc/{pid}/exe")) != "wrenlow":
            return None
        with open(f"/proc/{pid}/environ", "rb") as f:
            env = dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)
    except OSError:
        return None
    home = env.get(b"HOME")
    return home.decode() if home else None


def run_local(opts, log):
    """The person's run: answers the email and password it printed."""
    display = harness.PrivateDisplay()
    # What local_run.py leaves behind becomes ours, so that a failing run leaves nothing either.
    harness.become_subreaper()
    proc = None
    started = []
    try:
        env = dict(os.environ, DISPLAY=display.name)
        env.pop("WAYLAND_DISPLAY", None)
        proc = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "local_run.py"),
                                 "--build", opts.build, "--output", os.path.join(opts.run_dir, "local-run")],
                                env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        printed = ""
        deadline = time.time() + START_SECONDS
        while "press Ctrl-C" not in printed:
            line = harness.read_line_from(proc.stdout.fileno(), max(1, deadline - time.time()))
            if not line and proc.poll() is not None:
                raise AssertionError(f"local_run.py ended ({proc.returncode}) before the program started")
            log.line(f"local_run: {line}")
            printed += line + "\n"
        email = re.search(r"email +(\S+)", printed)
        password = re.search(r"password +(\S+)", printed)
        log.check("the seeded account is printed", bool(email and password), True)
        while not window_shown(display.name, "Wrenlow") and time.time() < deadline:
            time.sleep(0.5)
        log.check("the program's window is shown", window_shown(display.name, "Wrenlow"), True)
        time.sleep(5)  # the page drawn
        shot = os.path.join(opts.run_dir, "01-login.png")
        subprocess.run(["import", "-display", display.name, "-window", "root", shot], check=True)
        log.line(f"screenshot {os.path.basename(shot)}")
        started = harness.descendants(proc.pid)
        log.line(f"local_run started {len(started)} processes")
        homes = [program_home(p) for p in started]
        homes = [h for h in homes if h]
        log.check("the program runs with a HOME of the run's own", len(homes), 1)
        # Ctrl-C in a terminal reaches the whole foreground process group, not only local_run.py.
        os.killpg(proc.pid, signal.SIGINT)
        log.check("Ctrl-C ends it with exit code 0", proc.wait(timeout=120), 0)
        harness.reap_children()
        log.check("none of its processes is left", [(p, harness.command_line(p)) for p in started if not harness.gone(p)],
                  [])
        # Ctrl-C reaches the bus and the keyring too, so what local_run.py itself ends shows in
        # the folder it made for the run: HOME and its keyring go with it.
        log.check("the run's HOME is removed", [h for h in homes if os.path.exists(h)], [])
        return (email.group(1), password.group(1)) if email and password else (None, None)
    finally:
        if proc and proc.poll() is None:
            harness.end_process(proc)
        for pid in started:
            if not harness.gone(pid):
                os.kill(pid, signal.SIGKILL)
        harness.reap_children()
        display.close()


def sign_in(opts, log, email, password):
    world_opts = local_run.world_options(opts.build, opts.run_dir)
    world = desktop = None
    try:
        world = local_run.start_world(world_opts)
        desktop = harness.Desktop(world_opts.driver, opts.run_dir, log, world_env=world.env,
                                  extra_env={"PATH": local_run.codex_path()})
        session = local_run.sign_in_to_ready(desktop, world_opts.program, email, password, log)
        session.settled()
        session.screenshot(os.path.join(opts.run_dir, "02-ready.png"))
        log.line("screenshot 02-ready.png")
        log.check("the home screen shows the account", email in session.text(), True)
        session.exit_from_page()
    except Exception:
        if desktop is not None and getattr(desktop, "current", None) is not None:
            try:
                desktop.current.screenshot(os.path.join(opts.run_dir, "failure.png"))
                log.line("failure screenshot: failure.png; page text: " + repr(desktop.current.text()[:1500]))
            except Exception as shot_error:  # the window may be gone
                log.line(f"no failure screenshot: {shot_error}")
        raise
    finally:
        left = desktop.close(spare=[world.proc.pid] if world else []) if desktop else []
        if left:
            log.line(f"ended processes left behind: {left}")
        if world:
            world.close(log)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--artifacts", required=True)
    opts = ap.parse_args()
    os.makedirs(opts.artifacts, exist_ok=True)
    opts.run_dir = os.path.join(opts.artifacts, f"run-{os.getpid()}")
    os.makedirs(opts.run_dir, exist_ok=True)
    log = harness.Log(os.path.join(opts.run_dir, "steps.log"))
    try:
        email, password = run_local(opts, log)
        if email:
            sign_in(opts, log, email, password)
    except Exception as e:
        log.failures.append("aborted")
        log.line(f"ABORTED: {type(e).__name__}: {e}")
    finally:
        if log.failures:
            for name in ("local-run/program.log", "local-run/world.log", "program.log"):
                path = os.path.join(opts.run_dir, name)
                if os.path.exists(path):
                    with open(path, "rb") as f:
                        tail = f.read().splitlines()[-40:]
                    log.line(f"--- end of {name}:")
                    for line in tail:
                        log.line("  " + line.decode(errors="replace"))
        # The local run's own logs are a folder, which a file move cannot put over an earlier one.
        shutil.rmtree(os.path.join(opts.artifacts, "local-run"), ignore_errors=True)
    return harness.finish(log, opts.artifacts, opts.run_dir)


if __name__ == "__main__":
    sys.exit(main())
