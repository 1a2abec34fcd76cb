#!/usr/bin/env python3
"""The page's calls answered late: the real program answers a few hundred calls from its page,
quick ones (answered on the UI thread at once) interleaved with slow ones (the update check, whose
mirror drips the manifest so that each answer comes seconds later, after the page has been quiet
long enough for the web view to let go of what it gave with the call), and stays alive with every
call answered exactly once, each with its own command's answer.

Rounds are what a user's slow network makes of a session: a burst of calls, a quiet while the slow
answers are on their way, then calls again while they come in, again and again.

The install case (--case install) is a user clicking install (a repair) again and again in one
session: each install tells the page its progress at once, then its last step (the Start-menu
shortcut) keeps it quiet for longer than the web view's ten idle seconds, and it is answered with
no other call of the page in between. Each round is one more answer given after the web view has
let go of what came with its call; a reply that kept it and built the answer there tore the
engine down within a few such rounds.
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# The page's side: every call gets an id; each settlement of its promise is counted under it, so
# that an answer given twice, or never, shows.
PAGE_CALLS = r"""
  const run = window.__bridgeRun || (window.__bridgeRun = { next: 1, calls: {}, settled: {} });
  const [kinds] = arguments;
  for (const kind of kinds) {
    const id = run.next++;
    const cmd = kind === 'slow' ? 'check_codex_update' : 'windows_chatgpt_locale_proxy_enabled';
    run.calls[id] = kind;
    const keep = (how, value) => {
      const seen = run.settled[id] || (run.settled[id] = []);
      seen.push([how, JSON.stringify(value === undefined ? null : value)]);
    };
    window.__WRENLOW_IPC__.invoke(cmd, {}).then(v => keep('ok', v), e => keep('err', e));
  }
  return run.next - 1;
"""

PENDING = r"""
  const run = window.__bridgeRun;
  return Object.keys(run.calls).filter(id => !run.settled[id]).length;
"""

PENDING_SLOW = r"""
  const run = window.__bridgeRun;
  return Object.keys(run.calls).filter(id => run.calls[id] === 'slow' && !run.settled[id]).length;
"""

RESULTS = "return window.__bridgeRun;"


def options(ap):
    ap.add_argument("--case", choices=("interleaved", "install"), default="interleaved")
    ap.add_argument("--rounds", type=int, default=10)
    ap.add_argument("--slow-per-round", type=int, default=8)
    ap.add_argument("--quick-per-round", type=int, default=8)
    # The page's quiet after a round's first calls: just longer than the ten idle seconds after
    # which the web view lets go of the context it gave with them, shorter than a slow answer takes.
    ap.add_argument("--quiet-seconds", type=float, default=12)
    # After the quiet the page calls again and again, so that the web view makes a new context and
    # keeps using it while the slow answers of the retired one come in.
    ap.add_argument("--trickle-calls", type=int, default=2)
    ap.add_argument("--trickle-seconds", type=float, default=0.5)
    # How the mirror drips the manifest: each slow answer takes about (its size / bytes) * interval.
    ap.add_argument("--drip-bytes", type=int, default=2)
    ap.add_argument("--drip-interval-ms", type=int, default=250)
    # The install case: how long the Start-menu shortcut takes.
    ap.add_argument("--shortcut-delay-ms", type=int, default=11500)


def program_ended(log, desktop, session, number, error):
    """A round's request failed because the program ended: said so, with how it ended."""
    log.line(f"round {number}: the program ended ({error})")
    log.check("the program is still running after the late answers", False, True)
    session.forget()
    log.check("the program's exit code", desktop.exit_code(), 0)


def flow_interleaved(opts, log, world, desktops):
    desktop = desktops.open()
    session = desktop.session(opts.program)
    # The manifest a few bytes at a time: each update check answers some eighteen seconds after its
    # call, after the quiet.
    world.control("POST", "/mirror/fault", {"path": "/latest/manifest", "kind": "drip",
                                            "drip_bytes": opts.drip_bytes, "interval_ms": opts.drip_interval_ms})
    expected_version = world["release"]["app_version"]
    burst = opts.slow_per_round + opts.quick_per_round
    every = burst // opts.slow_per_round
    kinds = ["slow" if i % every == 0 and i // every < opts.slow_per_round else "quick" for i in range(burst)]
    sent = 0
    for number in range(1, opts.rounds + 1):
        started = time.monotonic()
        # A burst, quick calls between slow ones; the quiet, so that the context they came with is
        # let go; then quick calls every half second while the slow answers come in, until every
        # call is answered. Nothing else is asked of the page meanwhile but how many calls wait
        # (an evaluation, not a call of the page's).
        try:
            session.script(PAGE_CALLS, kinds)
            time.sleep(opts.quiet_seconds)
            slow_late = session.script(PENDING_SLOW)
            deadline = time.monotonic() + 120
            while session.script(PENDING_SLOW) > 0 and time.monotonic() < deadline:
                sent = session.script(PAGE_CALLS, ["quick"] * opts.trickle_calls)
                time.sleep(opts.trickle_seconds)
            answered = harness.wait_until(lambda: session.script(PENDING) == 0, 60, poll=0.5)
        except RuntimeError as e:
            if not harness.gone(session.pid):
                raise
            program_ended(log, desktop, session, number, e)
            return
        log.line(f"round {number}: {sent} calls made, all answered: {answered}, "
                 f"round took {time.monotonic() - started:.1f}s")
        # Else the round gave no slow answer in a context let go of.
        log.check(f"round {number}: slow calls still waiting after the quiet", slow_late, opts.slow_per_round)
        if not answered:
            break

    log.check("the program is still running after the late answers", harness.gone(session.pid), False)
    run = session.script(RESULTS)
    calls, settled = run["calls"], run["settled"]
    log.check("calls made", len(calls), sent)
    log.check("slow calls made", sum(kind == "slow" for kind in calls.values()), opts.rounds * opts.slow_per_round)
    log.check("calls answered not exactly once", sorted(i for i in calls if len(settled.get(i, [])) != 1), [])
    wrong = []
    for call_id, kind in calls.items():
        answers = settled.get(call_id, [])
        if len(answers) != 1:
            continue
        how, value = answers[0]
        if kind == "quick":
            good = how == "ok" and value in ("true", "false")
        else:
            good = how == "ok" and f'"latestVersion":"{expected_version}"' in value
        if not good:
            wrong.append((call_id, kind, how, value[:200]))
    log.check("every call got its own command's answer", wrong[:5], [])
    log.check("no sanitizer report", desktop.driver.sanitizer_reports(), [])
    session.exit_from_page()
    log.check("the program's exit code", desktop.exit_code(), 0)


# The install's side of the page: it listens to the install's progress as the home screen does,
# keeping when each event came; every call keeps when it was made and when it was answered.
LISTEN_INSTALLS = r"""
  const done = arguments[arguments.length - 1];
  const ipc = window.__WRENLOW_IPC__;
  const run = window.__bridgeInstalls = { calls: {}, settled: {}, heard: {} };
  const handler = ipc.transformCallback(({ payload }) => {
    (run.heard[payload.requestId] || (run.heard[payload.requestId] = [])).push([performance.now(), payload.phase]);
  });
  ipc.invoke('plugin:event|listen', { event: 'codex-install-progress', target: { kind: 'Any' }, handler: handler })
    .then(() => done(true), e => done(String(e)));
"""

# calls: [[id, command, args]]
ROUND_CALLS = r"""
  const run = window.__bridgeInstalls;
  for (const [id, cmd, args] of arguments[0]) {
    run.calls[id] = performance.now();
    const keep = (how, value) => (run.settled[id] || (run.settled[id] = []))
        .push([how, JSON.stringify(value === undefined ? null : value), performance.now()]);
    window.__WRENLOW_IPC__.invoke(cmd, args).then(v => keep('ok', v), e => keep('err', e));
  }
  return true;
"""

UNSETTLED = "const run = window.__bridgeInstalls; return arguments[0].filter(id => !run.settled[id]).length;"
INSTALL_RESULTS = "return window.__bridgeInstalls;"

# What a finished install answers.
INSTALLED = "ChatGPT 已安装"


def flow_install(opts, log, world, desktops):
    desktop = desktops.open()
    session = desktop.session(opts.program)
    log.check("the page listens to the install's progress", session.async_script(LISTEN_INSTALLS), True)
    quick = ["windows_chatgpt_locale_proxy_enabled", {}]
    kinds, quiets = {}, []
    for number in range(1, opts.rounds + 1):
        started = time.monotonic()
        install = f"install-{number}"
        calls = [[install, "install_codex_app", {"requestId": install, "forceRepair": True}]]
        calls += [[f"{install}-quick-{i}", *quick] for i in range(1, opts.quick_per_round + 1)]
        kinds.update({c[0]: c[1] for c in calls})
        ids = [c[0] for c in calls]
        # Only evaluations (not calls of the page) ask the page meanwhile whether it was answered.
        try:
            session.script(ROUND_CALLS, calls)
            answered = harness.wait_until(lambda: session.script(UNSETTLED, ids) == 0, 90, poll=0.5)
        except RuntimeError as e:
            if not harness.gone(session.pid):
                raise
            program_ended(log, desktop, session, number, e)
            return
        run = session.script(INSTALL_RESULTS)
        heard = run["heard"].get(install, [])
        quiet = None
        if install in run["settled"]:
            answer_at = run["settled"][install][0][2]
            last_sign = max([run["calls"][i] for i in ids] + [at for at, _ in heard if at < answer_at])
            quiet = round((answer_at - last_sign) / 1000, 2)
        quiets.append(quiet)
        log.line(f"round {number}: all answered: {answered}, progress heard: {[phase for _, phase in heard]}, "
                 f"quiet before the install's answer: {quiet}s, round took {time.monotonic() - started:.1f}s")
        if not answered:
            break

    log.check("the program is still running after the late answers", harness.gone(session.pid), False)
    run = session.script(INSTALL_RESULTS)
    calls, settled = run["calls"], run["settled"]
    log.check("calls made", len(calls), opts.rounds * (1 + opts.quick_per_round))
    log.check("calls answered not exactly once", sorted(i for i in calls if len(settled.get(i, [])) != 1), [])
    wrong = []
    for call_id in calls:
        answers = settled.get(call_id, [])
        if len(answers) != 1:
            continue
        how, value, _ = answers[0]
        if kinds.get(call_id) == "install_codex_app":
            good = how == "ok" and json.loads(value).get("message") == INSTALLED
        else:
            good = how == "ok" and value in ("true", "false")
        if not good:
            wrong.append((call_id, how, value[:200]))
    log.check("every call got its own command's answer", wrong[:5], [])
    log.check("every install told the page of its progress before its answer",
              [i for i in calls if kinds.get(i) == "install_codex_app" and not run["heard"].get(i)], [])
    # Else a round gave no answer in a context the web view had let go of.
    log.check("rounds whose install was answered before ten quiet seconds",
              [n for n, q in enumerate(quiets, 1) if q is None or q < 10], [])
    log.check("no sanitizer report", desktop.driver.sanitizer_reports(), [])
    session.exit_from_page()
    log.check("the program's exit code", desktop.exit_code(), 0)


def main():
    opts = harness.system_test_options(options)
    if opts.case != "install":
        return harness.run_with_world(opts, flow_interleaved)
    # Each install ends with its shortcuts, the Start-menu one answered only after a wait longer
    # than the web view's ten idle seconds: the page hears the install's progress, then nothing
    # until its answer.
    scenario = os.path.join(opts.run_dir, "powershell-scenario.json")
    with open(scenario, "w", encoding="utf-8") as f:
        json.dump({"start_menu_shortcut": {"stdout": "", "delayMs": opts.shortcut_delay_ms},
                   "desktop_shortcut": {"stdout": ""}}, f)
    return harness.run_with_world(opts, flow_install, extra_env={"WRENLOW_FAKE_POWERSHELL_SCENARIO": scenario})


if __name__ == "__main__":
    sys.exit(main())
