#!/usr/bin/env python3
"""The web view's trust of the test servers' certificate, a test build's only allowance.

The page of the real program asks the fake gateway (over HTTPS, with a certificate of the world's
throwaway authority) for its state three times: with test settings that name no trusted certificate,
that name another certificate (the authority's own), and that name the gateway's certificate. Only the last
reaches the gateway; the other two are refused as any unknown certificate is.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

FETCH = """
    const done = arguments[arguments.length - 1];
    fetch(arguments[0] + '/api/me/state').then(r => done(['answered', r.status]), e => done(['refused', String(e)]));
"""


def ask_gateway(opts, log, world, desktops, name, trusted):
    with open(world.env["WRENLOW_TEST_SETTINGS"], encoding="utf-8") as f:
        settings = json.load(f)
    settings.pop("trustedCertificate", None)
    if trusted is not None:
        settings["trustedCertificate"] = trusted
    own = os.path.join(opts.run_dir, f"test-settings-{name}.json")
    with open(own, "w", encoding="utf-8") as f:
        json.dump(settings, f)
    env = dict(world.env, WRENLOW_TEST_SETTINGS=own)
    desktop = desktops.open(world_env=env, name=name)
    session = desktop.session(opts.program)
    answer = session.async_script(FETCH, world["gateway"])
    log.line(f"{name}: {answer}")
    session.screenshot(os.path.join(opts.run_dir, f"{name}.png"))
    session.exit_from_page()
    log.check(f"{name}: no sanitizer report in the program's output", desktop.driver.sanitizer_reports(), [])
    log.check(f"{name}: every process of the program ended", desktops.close(desktop), [])
    return answer[0] if answer else None


def check_trust(opts, log, world, desktops):
    log.check("no certificate named: refused", ask_gateway(opts, log, world, desktops, "none", None), "refused")
    log.check("another certificate named: refused",
              ask_gateway(opts, log, world, desktops, "another", world["ca_file"]), "refused")
    log.check("the gateway's certificate named: answered",
              ask_gateway(opts, log, world, desktops, "gateway", world["server_certificate"]), "answered")


def main():
    return harness.run_with_world(harness.system_test_options(), check_trust)


if __name__ == "__main__":
    sys.exit(main())
