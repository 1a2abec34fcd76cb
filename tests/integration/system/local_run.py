#!/usr/bin/env python3
"""`scripts/run --local`: the whole program on this machine, without the vendor's servers.

Starts the fake world the whole-program tests use (gateway over HTTPS, package mirror with the
test-built ChatGPT package, iLink, Responses API) with one seeded account, and the test build of the
program against it on this display, with the real Codex CLI of tests/peers first on its PATH, so
that one can click through logging in, the install, opening ChatGPT, the account switch and WeChat.

The program gets a private session bus with a throwaway keyring and a temporary HOME (with its
LOCALAPPDATA and XDG folders), made fresh at every run and removed at its end: the world's
accounts live only as long as the world, so a session kept from an earlier run would be refused
anyway, and nothing reaches this machine's own keyring or Codex home. Closing the window hides it,
as on Windows; Ctrl-C here (or the program ending) ends the program and everything started for it.
The world's and the program's output are kept in <build>/local-run/ for a look afterwards.

The world's arguments come from <build>/tests/integration/system/world.args, which the build
writes with the values it was configured with.
"""

import argparse
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

EMAIL = "newcomer@wrenlow.test"
PASSWORD = "wrenlow-newcomer-1"
# The fake gateway's code for every registration and password reset.
FIXED_CODE = "123456"

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS_BIN = os.path.join(HERE, "..", "..", "peers", "node_modules", ".bin")


def world_options(build, run_dir):
    """The world's and the program's arguments this build was configured with; the world's log
    goes to `run_dir`."""
    ap = argparse.ArgumentParser()
    for name in ("program", "world", "gateway-script", "fake-powershell", "driver", "gateway-origin", "mirror-origin",
                 "ilink-origin", "legacy-gateway-base-url"):
        ap.add_argument(f"--{name}", required=True)
    with open(os.path.join(build, "tests", "integration", "system", "world.args"), encoding="utf-8") as f:
        written = [line for line in f.read().splitlines() if line]
    opts, _ = ap.parse_known_args(written)
    opts.run_dir = run_dir
    opts.origins = {"gateway": opts.gateway_origin, "mirror": opts.mirror_origin, "ilink": opts.ilink_origin,
                    "legacy_gateway": opts.legacy_gateway_base_url}
    return opts


def start_world(opts):
    """The world with the seeded account."""
    return harness.start_world(opts, seed_accounts=[f"{EMAIL}:{PASSWORD}"])


def log_in(session, email, password):
    """Signs in through the login page, as a user types it."""
    session.type_into(session.find("#wl-auth-email"), email)
    session.type_into(session.find("#wl-auth-password"), password)
    session.click(session.find("button.auth-submit"))


def sign_in_to_ready(desktop, program, email, password, log, timeout=600):
    """Starts the program through the desktop's driver and signs in through the login page; answers
    the driver's session once the home screen says ChatGPT is ready (installed, Codex configured)."""
    session = desktop.session(program)
    desktop.current = session  # for a failure's screenshot
    session.settled()
    log.line(f"signing in as {email}")
    log_in(session, email, password)
    session.wait_for("return document.body.innerText.includes('ChatGPT 已准备就绪')", timeout)
    log.line("the home screen is ready")
    return session


def display_env():
    """What the program needs of this desktop's display, once its HOME and XDG_RUNTIME_DIR are
    its own: the X authority file is looked up under HOME, the Wayland socket under
    XDG_RUNTIME_DIR."""
    env = {}
    if os.environ.get("DISPLAY") and not os.environ.get("XAUTHORITY"):
        own = os.path.join(os.path.expanduser("~"), ".Xauthority")
        if os.path.exists(own):
            env["XAUTHORITY"] = own
    wayland = os.environ.get("WAYLAND_DISPLAY")
    if wayland and not os.path.isabs(wayland) and os.environ.get("XDG_RUNTIME_DIR"):
        env["WAYLAND_DISPLAY"] = os.path.join(os.environ["XDG_RUNTIME_DIR"], wayland)
    return env


def codex_path():
    """PATH with the Codex CLI of tests/peers first."""
    return os.path.realpath(PEERS_BIN) + os.pathsep + os.environ.get("PATH", "")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", required=True, help="the test build folder (build/ci)")
    ap.add_argument("--output", help="where the logs go (default: BUILD/local-run)")
    opts = ap.parse_args()
    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        print("scripts/run --local: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset)",
              file=sys.stderr)
        return 1
    run_dir = os.path.abspath(opts.output or os.path.join(opts.build, "local-run"))
    os.makedirs(run_dir, exist_ok=True)
    world_opts = world_options(opts.build, run_dir)
    log = harness.Log(os.path.join(run_dir, "local-run.log"))
    if not os.path.exists(os.path.join(PEERS_BIN, "codex")):
        log.line("the Codex CLI of tests/peers is missing: run scripts/bootstrap")
        return 1

    world = desktop = program = None
    ending = []

    def end(signum, _frame):
        ending.append(signum)
        if program and program.poll() is None:
            program.terminate()

    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, end)
    try:
        log.line("starting the fake world (gateway, package mirror, iLink, Responses API)")
        try:
            world = start_world(world_opts)
        except RuntimeError as e:
            # Most often its fixed ports are taken: another local run, or the whole-program tests.
            log.line(f"{e}\nIs another scripts/run --local or a whole-program test running?")
            return 1
        desktop = harness.Desktop(world_opts.driver, run_dir, log, world_env=world.env,
                                  extra_env=dict(display_env(), PATH=codex_path()), own_display=True,
                                  with_driver=False)
        if ending:  # Ctrl-C while the world started
            return 0
        with open(os.path.join(run_dir, "program.log"), "wb") as output:
            program = subprocess.Popen([world_opts.program], env=desktop.env, stdout=output, stderr=subprocess.STDOUT)
            print(f"""
Wrenlow runs against the fake servers on this machine (gateway {world['gateway']}).
Log in with the seeded account:
    email     {EMAIL}
    password  {PASSWORD}
or register a new one: every verification code is {FIXED_CODE}.
Its HOME, LOCALAPPDATA and keyring are made fresh for this run and removed when it ends.
Closing the window hides it to the tray; press Ctrl-C here to end everything.
Output: {run_dir}/program.log and world.log
""", flush=True)
            code = program.wait()
        log.line(f"the program ended ({code})" if not ending else "ended by a signal")
        return 0
    finally:
        if program and program.poll() is None:
            harness.end_process(program)
        left = desktop.close(spare=[world.proc.pid] if world else []) if desktop else []
        for pid, cmd in left:
            log.line(f"ended {pid} that the program left running: {' '.join(cmd)}")
        if world:
            world.close()
        log.close()


if __name__ == "__main__":
    sys.exit(main())
