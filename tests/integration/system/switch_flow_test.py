#!/usr/bin/env python3
"""A Codex CLI user's own account and the gateway, switched both ways through the real window.

Before Wrenlow the user has an own Codex set-up (an own provider, a ChatGPT login in `auth.json`)
and a thread made with it. The user logs in, ChatGPT installs, and the page asks which account
ChatGPT uses: the user takes the Wrenlow quota. On the ready home screen the user switches to the
own account through the account menu and back. After every switch the Codex home is checked
file by file: the login comes back byte for byte with its mode, the configuration keeps the
user's text, the gateway documents come back exactly, backups hold what was replaced, no journal
is left, and the threads move between the two providers in the database and in their rollouts.
The real Codex CLI makes a thread on the gateway, and resumes it (`resume --last`, which lists
only the threads of the provider in force) after each switch, through the gateway or directly.
"""

import hashlib
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import codex_cli  # noqa: E402
import codex_home_state as home  # noqa: E402
import flow_steps  # noqa: E402
import harness  # noqa: E402

OWN_PROMPT = "a thread of my own, before Wrenlow"
GATEWAY_PROMPT = "a thread made on the Wrenlow gateway"
OWN_RESUME = "resumed on my own account"
GATEWAY_RESUME = "resumed on the gateway again"


def lines_kept(before, after):
    """Whether every line of `before` is in `after`, in the same order (text the switch did not
    touch keeps its text)."""
    rest = iter(after.decode().splitlines())
    return all(any(line == other for other in rest) for line in before.decode().splitlines())


def with_top_level(config, model, provider):
    """`config` with its top-level model and model_provider lines naming these values."""
    out = []
    for line in config.decode().splitlines(keepends=True):
        if line.startswith("model = "):
            line = f'model = "{model}"\n'
        elif line.startswith("model_provider = "):
            line = f'model_provider = "{provider}"\n'
        out.append(line)
    return "".join(out).encode()


def session_id(run):
    found = re.search(r"session id: ([0-9a-f-]{36})", run.text())
    return found.group(1) if found else None


class Flow:
    def __init__(self, opts, log, desktop, world, shots):
        self.opts, self.log, self.desktop, self.world, self.shot = opts, log, desktop, world, shots
        self.codex_home = desktop.codex_home
        self.cli = codex_cli.cli_path(flow_steps.SOURCE_DIR)
        self.workdir = os.path.join(desktop.home, "work")
        os.makedirs(self.workdir, exist_ok=True)

    # -- the page ---------------------------------------------------------------------------------

    def summary(self):
        return self.s.script("""
            const el = document.querySelector('.wl-chatgpt-account-summary strong');
            return el ? el.innerText.trim() : null;""")

    def switch(self, title, expected_summary, name):
        s = self.s
        self.log.line(f"step: switch to {title!r} through the account menu")
        s.click(s.find_button("切换账号"))
        s.find("[role='radiogroup'][aria-label='ChatGPT 使用的账号']")
        option = s.wait_for("""
            return [...document.querySelectorAll("button[role='radio']")].find(b => !b.disabled &&
              b.querySelector('.wl-account-option-title').innerText.trim() === arguments[0]) || null;""", 30, title)
        self.shot(f"{name}-menu")
        s.click(option[s.ELEMENT])
        done = s.wait_for("""
            const busy = document.querySelector('.wl-chatgpt-account-busy');
            const error = document.querySelector('.wl-chatgpt-account .wl-form-error');
            const summary = document.querySelector('.wl-chatgpt-account-summary strong');
            if (error) return {error: error.innerText};
            return !busy && summary && summary.innerText.trim() === arguments[0] &&
                   !document.querySelector('.wl-account-choice') ? {error: null} : null;""", 180, expected_summary)
        if not self.log.check(f"the switch to {title} ended without an error", done["error"], None):
            self.log.line(f"open_codex_app now answers: {s.invoke('open_codex_app')}")
            diagnostics = os.path.join(self.desktop.app_data, "chatgpt-launch-diagnostics.json")
            if os.path.exists(diagnostics):
                self.log.line("launch diagnostics: " + open(diagnostics, encoding="utf-8").read()[:3000])
        self.shot(name)

    # -- the Codex home ---------------------------------------------------------------------------

    def check_no_journal(self, when):
        for name in (home.CONFIG_JOURNAL, home.THREAD_JOURNAL):
            self.log.check(f"{when}: no {name} left", home.exists(self.codex_home, name), False)

    def check_threads(self, when, provider, ids):
        rows = home.threads(self.codex_home)
        for thread in ids:
            row = rows.get(thread)
            self.log.check(f"{when}: thread {thread} is recorded under {provider}", row and row[0], provider)
            if row:
                self.log.check(f"{when}: its rollout's first line names {provider}",
                               home.rollout_provider(row[1]), provider)

    def check_new_backup(self, when, before, expected):
        after = home.backups(self.codex_home, home.CONFIG)
        added = [n for n in after if n not in before]
        self.log.check(f"{when}: one new backup of config.toml", len(added), 1)
        if added:
            self.log.check(f"{when}: the backup holds the replaced config.toml",
                           home.read(self.codex_home, os.path.join("backups-llm", added[0])), expected)
        self.log.check(f"{when}: no backup of auth.json (the login moves whole)",
                       home.backups(self.codex_home, home.AUTH), [])
        return after

    def check_parked(self, when, login):
        h = self.codex_home
        self.log.check(f"{when}: auth.json is gone from the home", home.exists(h, home.AUTH), False)
        self.log.check(f"{when}: the own login is parked byte for byte", home.read(h, home.PERSONAL_AUTH), login)
        self.log.check(f"{when}: the parked login is private", home.mode(h, home.PERSONAL_AUTH), 0o600)
        record = json.loads(home.read(h, home.STAGING_RECORD) or b"{}")
        self.log.check(f"{when}: the staging record names the login's digest", record.get("hash"),
                       hashlib.sha256(login).hexdigest())

    def check_gateway_config(self, when, config, token):
        doc = home.toml(config)
        self.log.check(f"{when}: model", doc.get("model"), self.opts.model)
        self.log.check(f"{when}: model_provider", doc.get("model_provider"), home.GATEWAY_PROVIDER)
        table = doc.get("model_providers", {}).get(home.GATEWAY_PROVIDER, {})
        self.log.check(f"{when}: the gateway's API base", table.get("base_url"), self.opts.gateway_base_url)
        self.log.check(f"{when}: the device token as the provider's bearer", table.get("experimental_bearer_token"),
                       token)

    # -- the CLI ----------------------------------------------------------------------------------

    def cli_run(self, what, run_it, prompt):
        self.log.line(f"step: the Codex CLI: {what}")
        before = len(self.world.control("GET", "/responses/requests"))
        gateway_before = len([e for e in self.world.gateway_log() if e["path"].startswith("/v1/")])
        run = run_it(self.cli, self.codex_home, self.workdir, prompt, self.desktop.env)
        self.log.check(f"{what}: the CLI ends with 0", run.code, 0)
        if run.code != 0:
            self.log.line("the CLI said: " + run.text()[-3000:])
        requests = self.world.control("GET", "/responses/requests")[before:]
        bodies = [r["body"] for r in requests if r["method"] == "POST"]
        through_gateway = len([e for e in self.world.gateway_log() if e["path"].startswith("/v1/")]) - gateway_before
        return run, bodies, through_gateway

    # -- the flow ---------------------------------------------------------------------------------

    def run(self):
        log, h = self.log, self.codex_home
        if self.cli is None:
            raise AssertionError("the Codex CLI of tests/peers is missing (scripts/bootstrap installs it)")

        log.line("step: the user's own Codex set-up, and a thread made with it")
        home.seed_own_setup(h, self.world["responses_api"])
        config0, login0 = home.read(h, home.CONFIG), home.read(h, home.AUTH)
        run, bodies, _ = self.cli_run("a thread on the own account", codex_cli.new_thread, OWN_PROMPT)
        own_thread = session_id(run)
        log.check("the own thread reached the own provider", any(OWN_PROMPT in b for b in bodies), True)
        log.check("the own thread is recorded under the own provider",
                  (home.threads(h).get(own_thread) or [None])[0], home.OWN_PROVIDER)
        log.check("the CLI left the own login as it was", home.read(h, home.AUTH), login0)

        log.line("step: start the program and log in")
        self.s = flow_steps.SteadySession(self.desktop, self.opts.program, log)
        self.shot.session = self.s
        self.s.trace_commands()
        self.shot("login")
        flow_steps.log_in(self.s)

        def take_wrenlow():
            self.shot("account-question")
            self.s.click(self.s.find_button("使用 Wrenlow 额度"))

        log.line("step: ChatGPT installs; the page asks which account ChatGPT uses")
        log.check("the ready home screen", flow_steps.until_ready(self.s, log, on_dialog=take_wrenlow), True)
        self.shot("ready")
        token = flow_steps.remembered_token(self.desktop, self.opts.app_identifier)
        log.check("the login is remembered", token is not None, True)
        log.check("the page says the Wrenlow quota is used", self.summary(), "Wrenlow 额度")

        when = "on the gateway"
        gateway1 = home.read(h, home.CONFIG) or b""
        self.check_gateway_config(when, gateway1, token)
        log.check(f"{when}: the user's configuration text is kept",
                  lines_kept(with_top_level(config0, self.opts.model, home.GATEWAY_PROVIDER), gateway1), True)
        self.check_parked(when, login0)
        original = home.read(h, home.ORIGINAL_ACCOUNT)
        log.check(f"{when}: the own account is remembered", json.loads(original or b"{}"),
                  {"model": home.OWN_MODEL, "model_provider": home.OWN_PROVIDER, "zavazu_api_key": None})
        backups = self.check_new_backup(when, [], config0)
        self.check_no_journal(when)
        self.check_threads(when, home.GATEWAY_PROVIDER, [own_thread])

        run, bodies, through = self.cli_run("a thread on the gateway", codex_cli.new_thread, GATEWAY_PROMPT)
        gateway_thread = session_id(run)
        log.check("the gateway thread went through the gateway", through > 0, True)
        log.check("the gateway passed the turn on", any(GATEWAY_PROMPT in b for b in bodies), True)
        bearer = [e.get("authorization") for e in self.world.gateway_log() if e["path"].startswith("/v1/")]
        log.check("the CLI used the device token at the gateway", f"Bearer {token}" in bearer, True)
        self.check_threads("made on the gateway", home.GATEWAY_PROVIDER, [gateway_thread])

        self.switch(home.OWN_EMAIL, home.OWN_EMAIL, "own-account")
        when = "back on the own account"
        own1 = home.read(h, home.CONFIG) or b""
        log.check(f"{when}: the own login is back byte for byte", home.read(h, home.AUTH), login0)
        log.check(f"{when}: with the mode it had", home.mode(h, home.AUTH) if home.exists(h, home.AUTH) else None,
                  0o644)
        for name in (home.PERSONAL_AUTH, home.STAGING_RECORD):
            log.check(f"{when}: {name} is gone", home.exists(h, name), False)
        log.check(f"{when}: no login was set aside", home.preserved_logins(h), [])
        doc = home.toml(own1)
        log.check(f"{when}: model", doc.get("model"), home.OWN_MODEL)
        log.check(f"{when}: model_provider", doc.get("model_provider"), home.OWN_PROVIDER)
        log.check(f"{when}: the user's configuration is back, every line", lines_kept(config0, own1), True)
        log.check(f"{when}: the gateway's provider table stays for the way back",
                  doc.get("model_providers", {}).get(home.GATEWAY_PROVIDER, {}).get("experimental_bearer_token"), token)
        log.check(f"{when}: the remembered own account is unchanged", home.read(h, home.ORIGINAL_ACCOUNT), original)
        backups = self.check_new_backup(when, backups, gateway1)
        self.check_no_journal(when)
        self.check_threads(when, home.OWN_PROVIDER, [own_thread, gateway_thread])

        run, bodies, through = self.cli_run("resume the newest own thread", codex_cli.resume_last, OWN_RESUME)
        log.check("the CLI resumed the thread made on the gateway", session_id(run), gateway_thread)
        log.check("the resumed turn carries the thread's earlier turn",
                  any(OWN_RESUME in b and GATEWAY_PROMPT in b for b in bodies), True)
        log.check("the own account's turn did not go through the gateway", through, 0)

        login_before = home.read(h, home.AUTH)
        self.switch("Wrenlow 额度", "Wrenlow 额度", "wrenlow-again")
        when = "on the gateway again"
        log.check(f"{when}: the gateway configuration is back byte for byte", home.read(h, home.CONFIG), gateway1)
        self.check_parked(when, login_before)
        log.check(f"{when}: the parked login is still the user's first one", login_before, login0)
        log.check(f"{when}: the remembered own account is the same", home.read(h, home.ORIGINAL_ACCOUNT), original)
        self.check_new_backup(when, backups, own1)
        self.check_no_journal(when)
        self.check_threads(when, home.GATEWAY_PROVIDER, [own_thread, gateway_thread])

        run, bodies, through = self.cli_run("resume the newest gateway thread", codex_cli.resume_last, GATEWAY_RESUME)
        log.check("the CLI resumed the same thread on the gateway", session_id(run), gateway_thread)
        log.check("the resumed turn carries both earlier turns",
                  any(GATEWAY_RESUME in b and OWN_RESUME in b and GATEWAY_PROMPT in b for b in bodies), True)
        log.check("the turn went through the gateway", through > 0, True)
        self.shot("after-resume")

        log.line("step: quit")
        flow_steps.quit_program(self.s, log)
        self.shot.session = None
        strays = self.desktop.strays([self.world.proc.pid] + flow_steps.chatgpt_app_pids(self.desktop, log))
        log.check("every process of the program ended", strays, [])


def main():
    opts = harness.system_test_options()
    return flow_steps.run(opts, lambda *a: Flow(*a).run())


if __name__ == "__main__":
    sys.exit(main())
