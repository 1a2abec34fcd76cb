#!/usr/bin/env python3
"""scripts/own-network, which the tests on fixed loopback ports run in: what is bound outside is free
inside and unreachable from there, loopback works, arguments and exit codes pass through, it nests,
and an ordinary user gets no capability that would let it past a permission check."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "own-network")
NOBODY = 65534

# Run inside: takes the port and the abstract name that are held outside, and reports what it saw.
INSIDE = r"""
import json, os, socket, sys
port, name, secret = int(sys.argv[1]), sys.argv[2], sys.argv[3]
seen = {"uid": os.getuid()}
try:
    socket.create_connection(("127.0.0.1", port), timeout=5).close()
    seen["outside listener reached"] = True
except OSError:
    seen["outside listener reached"] = False
with socket.socket() as s:
    s.bind(("127.0.0.1", port))
    s.listen()
    with socket.create_connection(("127.0.0.1", port), timeout=5):
        seen["own port taken and reached"] = True
with socket.socket(socket.AF_UNIX) as u:
    u.bind("\0" + name)
    seen["abstract name taken"] = True
with open("/proc/self/status") as f:
    seen["effective capabilities"] = [l.split()[1] for l in f if l.startswith("CapEff:")][0]
try:
    with open(secret):
        seen["unreadable file read"] = True
except PermissionError:
    seen["unreadable file read"] = False
print(json.dumps(seen))
"""

failures = []


def check(label, got, expected):
    if got == expected:
        print(f"ok   {label}")
    else:
        print(f"FAIL {label}: got {got!r}, expected {expected!r}")
        failures.append(label)


def as_user(uid):
    """preexec for a child that runs as `uid` (itself when it is already ours)."""
    if uid == os.getuid():
        return None

    def drop():
        os.setgroups([])
        os.setgid(uid)
        os.setuid(uid)
    return drop


def run(uid, *command):
    return subprocess.run(["bash", SCRIPT, *command], preexec_fn=as_user(uid), capture_output=True, text=True,
                          timeout=60)


def inside_checks(who, uid, scratch):
    # Another user may not reach this Python (a home of its own): Debian's serves it.
    python = sys.executable if uid == os.getuid() else shutil.which("python3", path="/usr/bin:/bin")
    secret = os.path.join(scratch, f"secret-{uid}")
    with open(secret, "w") as f:
        f.write("not for reading")
    if os.getuid() == 0:
        os.chown(secret, uid, uid)
    os.chmod(secret, 0o000)
    with socket.socket() as held, socket.socket(socket.AF_UNIX) as abstract:
        held.bind(("127.0.0.1", 0))
        held.listen()
        port = held.getsockname()[1]
        name = f"wrenlow-own-network-{os.getpid()}-{uid}"
        abstract.bind("\0" + name)
        for depth, prefix in (("", []), (" nested", ["bash", SCRIPT])):
            done = run(uid, *prefix, python, "-c", INSIDE, str(port), name, secret)
            check(f"{who}{depth}: the check ran inside", (done.returncode, done.stderr), (0, ""))
            if done.returncode != 0:
                continue
            seen = json.loads(done.stdout)
            check(f"{who}{depth}: the same user inside", seen["uid"], uid)
            check(f"{who}{depth}: a listener outside is not reached", seen["outside listener reached"], False)
            check(f"{who}{depth}: the port held outside is taken and reached inside",
                  seen["own port taken and reached"], True)
            check(f"{who}{depth}: the abstract name held outside is free inside", seen["abstract name taken"], True)
            if uid != 0:
                check(f"{who}{depth}: no capability inside", seen["effective capabilities"], "0000000000000000")
                check(f"{who}{depth}: a file of its own without permissions stays unreadable",
                      seen["unreadable file read"], False)
    done = run(uid, "sh", "-c", 'printf "%s|" "$@"; exit 7', "sh", "two words", "", "*")
    check(f"{who}: arguments arrive as given and the exit code comes back", (done.stdout, done.returncode),
          ("two words||*|", 7))


def main():
    check("a namespace can be made here", run(os.getuid(), "--probe").returncode, 0)
    with tempfile.TemporaryDirectory() as scratch:
        os.chmod(scratch, 0o755)
        if os.getuid() == 0:
            inside_checks("root", 0, scratch)
            inside_checks("an ordinary user", NOBODY, scratch)
        else:
            inside_checks("this user", os.getuid(), scratch)
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
