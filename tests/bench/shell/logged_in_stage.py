#!/usr/bin/env python3
"""The memory benchmark's stage: the program signed in on its home screen, ready to be started
again on its own.

Starts the fake world with a seeded account and a desktop of its own (display, session bus,
keyring, temporary HOME), writes to DATA
  program.env    the program's environment, NUL-separated NAME=VALUE texts
and prints "desktop": nothing is signed in yet, so a program started now opens on its login page.
On the line "sign in" from standard input it signs the account in through the program's login
page as a user does, waits until the home screen says ChatGPT is ready (installed from the mirror,
Codex configured), and ends the program from its page: the program has then stored its session in
the keyring, where it looks at its next start. It writes
  session.json   the stored session as the page remembers it (for the bare window's local storage)
and prints "ready". From then on each line "count PATH" is answered with the number of requests
the fake gateway has had for PATH (its query left aside), until standard input closes; then the
world and the desktop end. Its own log goes to standard error.

  logged_in_stage.py --build BUILD --data DATA [--program PATH]
"""

import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "integration", "system"))
import harness  # noqa: E402
import local_run  # noqa: E402


def answer(out, line):
    out.write(line + "\n")
    out.flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--program", help="the program to sign in with (default: the build's)")
    opts = ap.parse_args()
    world_opts = local_run.world_options(opts.build, opts.data)
    program = opts.program or world_opts.program
    ready_out = os.fdopen(os.dup(1), "w")
    os.dup2(2, 1)  # the harness logs to standard output: send it where the bench's user sees it
    log = harness.Log(os.path.join(opts.data, "stage.log"))
    world = desktop = session = None
    try:
        world = local_run.start_world(world_opts)
        desktop = harness.Desktop(world_opts.driver, opts.data, log, world_env=world.env,
                                  extra_env={"PATH": local_run.codex_path()})
        with open(os.path.join(opts.data, "program.env"), "wb") as f:
            for name, value in desktop.env.items():
                f.write(f"{name}={value}".encode() + b"\0")
        answer(ready_out, "desktop")
        if sys.stdin.readline().strip() != "sign in":
            return 0
        session = local_run.sign_in_to_ready(desktop, program, local_run.EMAIL, local_run.PASSWORD, log)
        stored = session.invoke("load_persisted_session")
        if stored[0] != "ok" or not stored[1]:
            raise RuntimeError(f"no stored session after signing in: {stored!r}")
        with open(os.path.join(opts.data, "session.json"), "w", encoding="utf-8") as f:
            json.dump(stored[1], f)
        session.exit_from_page()
        session = None
        answer(ready_out, "ready")
        for line in sys.stdin:
            words = line.split()
            if len(words) == 2 and words[0] == "count":
                answer(ready_out, str(sum(1 for r in world.gateway_log() if r["path"].split("?")[0] == words[1])))
            else:
                answer(ready_out, "unknown request")
        return 0
    except Exception as e:
        log.line(f"ABORTED: {type(e).__name__}: {e}")
        session = session or (getattr(desktop, "current", None) if desktop else None)
        if session:
            try:
                session.screenshot(os.path.join(opts.data, "failure.png"))
                log.line("page text: " + repr(session.text()[:1500]))
            except Exception as shot_error:  # the window may be gone
                log.line(f"no failure screenshot: {shot_error}")
        if world:
            log.line("--- the world's log:\n" + world.tail())
        return 1
    finally:
        ready_out.close()
        if desktop:
            desktop.close(spare=[world.proc.pid] if world else [])
        if world:
            world.close()
        log.close()


if __name__ == "__main__":
    sys.exit(main())
