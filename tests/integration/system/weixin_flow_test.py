#!/usr/bin/env python3
"""WeChat connected by QR code through the real window, a message answered by the real Codex CLI,
the connection stopped, started again, and ended by the logout.

A returning user logs in and ChatGPT installs (its package carries the real Codex CLI). On the
page "微信连接" the QR code the fake iLink issued is shown (read back from the window's own
pixels); the fake iLink scans and confirms it, and the page starts the connection: a worker
process runs. A WeChat message from the fake iLink is answered through the real Codex CLI, whose
turn goes through the gateway to the fake Responses API, and the answer reaches the fake iLink.
"停止连接" ends the worker; "开始连接" starts it again; the logout stops it once more (the worker
ends, its endpoint file goes, its lock file and the bot login stay, automatic resumption is off)
and the remembered session leaves the credential store.
"""

import json
import os
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import codex_cli  # noqa: E402
import flow_steps  # noqa: E402
import harness  # noqa: E402
import qr_image  # noqa: E402

QR_CONTENT = "https://liteapp.example/q/qr-1"  # what the fake iLink issues
BOT_TOKEN = "bot-token-1"
BOT_ID = "bot-account-1"
PEER = "peer-1@im.wechat"
QUESTION = "please tidy my downloads folder"
ANSWER = "hello from the fake provider"  # what the fake Responses API says
THINKING = "正在思考，请稍候…"  # the bridge's interim reply before the Codex turn
SEND = "/ilink/bot/sendmessage"


class Flow:
    def __init__(self, opts, log, desktop, world, shots):
        self.opts, self.log, self.desktop, self.world, self.shot = opts, log, desktop, world, shots
        self.worker_folder = os.path.join(desktop.app_data, "weixin-worker")
        self.settings_file = os.path.join(desktop.app_data, "weixin-connect-settings.json")

    def workers(self):
        """Pids of the processes running a worker copy of the program."""
        found = []
        for pid in harness.descendants(os.getpid()):
            try:
                exe = os.readlink(f"/proc/{pid}/exe")
            except OSError:
                continue
            if os.path.dirname(exe) == self.worker_folder and os.path.basename(exe).startswith("worker-"):
                found.append(pid)
        return found

    def settings(self):
        try:
            with open(self.settings_file, encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def sent(self):
        requests = self.world.control("GET", "/ilink/requests?path=" + urllib.parse.quote(SEND))
        return [json.loads(r["body"])["msg"] for r in requests]

    def wait(self, what, condition, timeout=60):
        value = harness.wait_until(condition, timeout, 0.2)
        if not value:
            self.log.line(f"gave up waiting for {what} after {timeout}s")
        return value or None

    def check_worker_ended(self, when, running):
        log = self.log
        log.check(f"{when}: the worker process ended", self.wait("the worker to end", lambda: all(
            harness.gone(p) for p in running), 20) is not None, True)
        log.check(f"{when}: no worker runs", self.workers(), [])
        log.check(f"{when}: the endpoint file is gone", os.path.exists(os.path.join(self.worker_folder,
                                                                                    "endpoint.json")), False)
        log.check(f"{when}: the worker's lock file stays", os.path.exists(os.path.join(self.worker_folder,
                                                                                       "worker.lock")), True)
        settings = self.settings()
        log.check(f"{when}: automatic resumption is off", settings.get("enabled"), False)
        log.check(f"{when}: the bot login stays", [settings.get("token"), settings.get("accountId")],
                  [BOT_TOKEN, BOT_ID])

    def check_running(self, when):
        log = self.log
        running = self.wait("a worker process", self.workers, 30) or []
        log.check(f"{when}: one worker process runs", len(running), 1)
        log.check(f"{when}: it published its endpoint",
                  os.path.exists(os.path.join(self.worker_folder, "endpoint.json")), True)
        log.check(f"{when}: automatic resumption is on", self.settings().get("enabled"), True)
        return running

    def run(self):
        log, world = self.log, self.world
        if codex_cli.cli_path(flow_steps.SOURCE_DIR) is None:
            raise AssertionError("the Codex CLI of tests/peers is missing (scripts/bootstrap installs it)")

        log.line("step: start the program, log in, ChatGPT installs")
        s = self.s = flow_steps.SteadySession(self.desktop, self.opts.program, log)
        self.shot.session = s
        s.trace_commands()
        self.shot("login")
        flow_steps.log_in(s)
        log.check("the ready home screen", flow_steps.until_ready(s, log), True)
        self.shot("ready")
        token = flow_steps.remembered_token(self.desktop, self.opts.app_identifier)

        log.line("step: open the WeChat page; it asks the fake iLink for a QR code")
        s.click(s.find_button("微信连接"))
        s.find("img.wl-weixin-qr-image", 60)
        s.wait_for("return document.querySelector('img.wl-weixin-qr-image').complete", 30)
        shown = self.shot("weixin-qr")
        source = s.script("return document.querySelector('img.wl-weixin-qr-image').getAttribute('src')")
        prefix = "data:image/svg+xml;charset=utf-8,"
        log.check("the code is the program's SVG as a data URL", source.startswith(prefix), True)
        log.check("the SVG encodes the code the fake iLink issued",
                  qr_image.decode_svg(urllib.parse.unquote(source[len(prefix):])), [QR_CONTENT])
        log.check("the window shows that code", qr_image.decode_png(shown), [QR_CONTENT])
        log.check("the page waits for the scan", "等待扫码" in s.text(), True)
        asked = world.control("GET", "/ilink/requests?path=" + urllib.parse.quote("/ilink/bot/get_bot_qrcode"))
        log.check("the code came from the fake iLink", len(asked), 1)

        log.line("step: the phone scans and confirms the code")
        confirmed = json.dumps({"status": "confirmed", "bot_token": BOT_TOKEN, "ilink_bot_id": BOT_ID})
        world.control("POST", "/ilink/script", {"path": "/ilink/bot/get_qrcode_status", "replies": [
            {"body": json.dumps({"status": "scaned"})}, {"body": confirmed}]})
        s.wait_for("return document.body.innerText.includes('连接运行中')", 120)
        self.shot("weixin-connected")
        running = self.check_running("connected")
        settings = self.settings()
        log.check("the bot login is stored", [settings.get("token"), settings.get("accountId")], [BOT_TOKEN, BOT_ID])
        log.check("the connection works for this login", settings.get("codexApiKey"), token)

        log.line("step: a WeChat message, answered through the real Codex CLI")
        now = int(time.time() * 1000)
        world.control("POST", "/ilink/message", {
            "from_user_id": PEER, "message_id": 101, "seq": 101, "create_time_ms": now, "message_type": 1,
            "context_token": "ctx-101", "item_list": [{"type": 1, "text_item": {"text": QUESTION}}]})
        answers = self.wait("the answer at the fake iLink", lambda: [
            m for m in self.sent() if m["item_list"][0]["text_item"]["text"] == ANSWER], 240)
        log.check("the answer reached the fake iLink", bool(answers), True)
        if answers:
            log.check("it went to the sender, in the message's context",
                      [answers[0].get("to_user_id"), answers[0].get("context_token")], [PEER, "ctx-101"])
        log.check("the interim reply, then the answer, each to the sender in the message's context",
                  [(m["item_list"][0]["text_item"]["text"], m.get("to_user_id"), m.get("context_token"))
                   for m in self.sent()], [(THINKING, PEER, "ctx-101"), (ANSWER, PEER, "ctx-101")])
        turns = [r for r in world.control("GET", "/responses/requests") if r["method"] == "POST"]
        log.check("the Codex turn carried the question", any(QUESTION in r["body"] for r in turns), True)
        through = [e for e in world.gateway_log() if e["path"].startswith("/v1/")]
        log.check("the turn went through the gateway with the device token",
                  any(e.get("authorization") == f"Bearer {token}" for e in through), True)
        log.line("texts sent to WeChat: " + repr([m["item_list"][0]["text_item"]["text"] for m in self.sent()]))
        self.shot("weixin-answered")

        log.line("step: stop the connection")
        s.click(s.find_button("停止连接"))
        s.wait_for("return document.body.innerText.includes('微信连接已停止') && "
                   "document.body.innerText.includes('连接已停止')", 60)
        self.shot("weixin-stopped")
        self.check_worker_ended("stopped", running)

        log.line("step: start it again")
        s.click(s.find_button("开始连接"))
        s.wait_for("return document.body.innerText.includes('连接运行中')", 120)
        self.shot("weixin-started-again")
        running = self.check_running("started again")

        log.line("step: log out")
        flow_steps.log_out(s)
        self.shot("logged-out")
        self.check_worker_ended("logged out", running)
        log.check("the remembered session left the credential store",
                  flow_steps.remembered_token(self.desktop, self.opts.app_identifier), None)

        log.line("step: quit")
        flow_steps.quit_program(s, log)
        self.shot.session = None
        spared = [world.proc.pid] + flow_steps.chatgpt_app_pids(self.desktop, log)
        log.check("every process of the program ended", self.desktop.strays(spared), [])


def main():
    opts = harness.system_test_options()
    # The package's Codex CLI is the real one, so that the bridge answers through it.
    return flow_steps.run(opts, lambda *a: Flow(*a).run(),
                          world_options={"codex_cli": codex_cli.cli_path(flow_steps.SOURCE_DIR)})


if __name__ == "__main__":
    sys.exit(main())
