"""The user's own Codex set-up before Wrenlow, and what a switch leaves in the Codex home.

The own set-up is what a user of the Codex CLI has: a `config.toml` naming an own model provider
(here the fake Responses API, reached directly) and an `auth.json` holding a ChatGPT login. The
readers answer what the switch checks need: files as bytes and modes, the thread rows of Codex's
state database, and the provider a rollout's first line names.
"""

import base64
import json
import os
import sqlite3
import stat
import time

OWN_PROVIDER = "zavazu"
OWN_MODEL = "gpt-own-model"
OWN_EMAIL = "own.user@example.com"
GATEWAY_PROVIDER = "Wrenlow"

CONFIG = "config.toml"
AUTH = "auth.json"
CONFIG_JOURNAL = "wrenlow-config-transaction.json"
THREAD_JOURNAL = "wrenlow-thread-provider.json"
ACCOUNT_LOCK = "wrenlow-account.lock"
ORIGINAL_ACCOUNT = "backups-llm/original-account.json"
PERSONAL_AUTH = "backups-llm/managed-auth/personal.auth"
STAGING_RECORD = "backups-llm/managed-auth/state.json"
STATE_DB = "state_5.sqlite"


def _b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def own_config_text(responses_base_url):
    """An own `config.toml` as a user writes it: comments, an unrelated table, the own provider."""
    return (
        "# my own Codex set-up\n"
        f"model = \"{OWN_MODEL}\"\n"
        f"model_provider = \"{OWN_PROVIDER}\"\n"
        "approval_policy = \"never\"\n"
        "\n"
        "[history]\n"
        "persistence = \"save-all\"\n"
        "\n"
        f"[model_providers.{OWN_PROVIDER}]\n"
        "name = \"my own account\"\n"
        f"base_url = \"{responses_base_url}\"\n"
        "wire_api = \"responses\"\n"
    )


def own_auth_bytes():
    """A ChatGPT login as the CLI writes it (an id token carrying the account's address)."""
    header = _b64url(json.dumps({"alg": "none", "typ": "JWT"}).encode())
    payload = _b64url(json.dumps({"email": OWN_EMAIL, "sub": "own-user"}).encode())
    login = {
        "ZAVAZU_API_KEY": None,
        "tokens": {
            "id_token": f"{header}.{payload}.c2ln",
            "access_token": "own-access-token",
            "refresh_token": "own-refresh-token",
            "account_id": "own-account",
        },
        "last_refresh": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
    }
    return (json.dumps(login, indent=2) + "\n").encode()


def seed_own_setup(codex_home, responses_base_url, auth_mode=0o644):
    """Writes the own set-up; `auth.json` gets a mode the switch must give back as it was."""
    os.makedirs(codex_home, exist_ok=True)
    with open(os.path.join(codex_home, CONFIG), "w", encoding="utf-8") as f:
        f.write(own_config_text(responses_base_url))
    path = os.path.join(codex_home, AUTH)
    with open(path, "wb") as f:
        f.write(own_auth_bytes())
    os.chmod(path, auth_mode)


def read(codex_home, relative):
    """The bytes of a file of the home, or None when it is not there."""
    try:
        with open(os.path.join(codex_home, relative), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def mode(codex_home, relative):
    return stat.S_IMODE(os.stat(os.path.join(codex_home, relative)).st_mode)


def exists(codex_home, relative):
    return os.path.lexists(os.path.join(codex_home, relative))


def backups(codex_home, name):
    """The switch backups of `name` in backups-llm ("config.toml.<stamp>"), oldest stamp first."""
    folder = os.path.join(codex_home, "backups-llm")
    if not os.path.isdir(folder):
        return []
    found = [n for n in os.listdir(folder) if n.startswith(name + ".") and n[len(name) + 1:].isdigit()]
    return sorted(found, key=lambda n: int(n[len(name) + 1:]))


def preserved_logins(codex_home):
    folder = os.path.join(codex_home, "backups-llm", "managed-auth")
    if not os.path.isdir(folder):
        return []
    return sorted(n for n in os.listdir(folder) if n.startswith("preserved-"))


def threads(codex_home):
    """{thread id: (model provider, rollout path)} from Codex's state database."""
    db = os.path.join(codex_home, STATE_DB)
    if not os.path.exists(db):
        return {}
    connection = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
    try:
        rows = connection.execute("SELECT id, model_provider, rollout_path FROM threads").fetchall()
    finally:
        connection.close()
    return {row[0]: (row[1], row[2]) for row in rows}


def rollout_provider(rollout_path):
    """The model provider the rollout's first line (its session record) names."""
    with open(rollout_path, "rb") as f:
        first = json.loads(f.readline())
    return first["payload"].get("model_provider")


def top_level(config_bytes, key):
    """A top-level key of a `config.toml`, read with the standard TOML reader."""
    import tomllib
    return tomllib.loads(config_bytes.decode("utf-8")).get(key)


def toml(config_bytes):
    import tomllib
    return tomllib.loads(config_bytes.decode("utf-8"))
