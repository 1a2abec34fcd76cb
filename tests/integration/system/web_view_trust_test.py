#!/usr/bin/env python3
"""The web view's trust of the test servers' certificate, a test build's only allowance.

The page of the real program asks the fake gateway (over HTTPS, with a certificate of the world's
throwaway authority) for its state three times: without WRENLOW_TEST_TRUSTED_CERTIFICATE, with it
naming another certificate (the authority's own), and with the gateway's certificate. Only the last
reaches the gateway; the other two are refused as any unknown certificate is.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

FETCH = """
    const done = arguments[arguments.length - 1];
    fetch(arguments[0] + '/api/me/state').then(r => done(['answered', r.status]), e => done(['refused', String(e)]));
"""


def ask_gateway(opts, log, world, name, trusted):
    env = {k: v for k, v in world.env.items() if k != "WRENLOW_TEST_TRUSTED_CERTIFICATE"}
    if trusted is not None:
        env["WRENLOW_TEST_TRUSTED_CERTIFICATE"] = trusted
    desktop = harness.Desktop(opts.driver, opts.run_dir, log, world_env=env)
    try:
        session = desktop.session(opts.program)
        answer = session.async_script(FETCH, world["gateway"])
        log.line(f"{name}: {answer}")
        session.exit_from_page()
        return answer[0] if answer else None
    finally:
        desktop.close(spare=[world.proc.pid])


def main():
    ap = argparse.ArgumentParser()
    for name in ("program", "world", "gateway-script", "fake-powershell", "driver", "artifacts", "gateway-origin",
                 "gateway-base-url", "mirror-origin", "ilink-origin", "legacy-gateway-base-url", "model",
                 "app-identifier"):
        ap.add_argument("--" + name, required=True)
    opts = ap.parse_args()
    os.makedirs(opts.artifacts, exist_ok=True)
    opts.run_dir = os.path.join(opts.artifacts, f"run-{os.getpid()}")
    os.makedirs(opts.run_dir, exist_ok=True)
    log = harness.Log(os.path.join(opts.run_dir, "steps.log"))
    origins = {"gateway": opts.gateway_origin, "mirror": opts.mirror_origin, "ilink": opts.ilink_origin,
               "legacy_gateway": opts.legacy_gateway_base_url}
    world = None
    try:
        world = harness.World(opts.world, opts.gateway_script, opts.fake_powershell, origins,
                              os.path.join(opts.run_dir, "world.log"))
        log.check("no certificate named: refused", ask_gateway(opts, log, world, "none", None), "refused")
        log.check("another certificate named: refused",
                  ask_gateway(opts, log, world, "another", world["ca_file"]), "refused")
        log.check("the gateway's certificate named: answered",
                  ask_gateway(opts, log, world, "the gateway's", world["server_certificate"]), "answered")
    except Exception as e:
        log.failures.append("aborted")
        log.line(f"ABORTED: {type(e).__name__}: {e}")
    finally:
        if world is not None:
            if log.failures:
                log.line("--- end of the world's log:")
                for line in world.tail().splitlines():
                    log.line("  " + line)
            world.close()
        log.close()
        harness.keep_artifacts(opts.artifacts, opts.run_dir, failed=bool(log.failures))
    if log.failures:
        print(f"{len(log.failures)} check(s) failed: {', '.join(log.failures)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
