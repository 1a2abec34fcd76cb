"""The real Codex CLI (tests/peers) run by hand against the Codex home the program manages."""

import os
import signal
import subprocess


def cli_path(source_dir):
    """The CLI's launcher, or None when tests/peers is not installed."""
    path = os.path.join(source_dir, "tests", "peers", "node_modules", ".bin", "codex")
    return path if os.path.exists(path) else None


class CliRun:
    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err

    def text(self):
        return self.out + self.err


def run(cli, codex_home, workdir, args, env, timeout=180):
    """`codex <args>` on `codex_home` in `workdir`, with the world's environment (its trust of the
    certificate authority) and no key of the caller's own; the run's process group ends with it."""
    child_env = {k: v for k, v in env.items() if not k.startswith(("OPENAI_", "ZAVAZU_"))}
    child_env["CODEX_HOME"] = codex_home
    child_env["NO_COLOR"] = "1"
    proc = subprocess.Popen([cli, *args], cwd=workdir, env=child_env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    try:
        out, err = proc.communicate(timeout=timeout)
        code = proc.returncode
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        code = None
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)  # helpers the CLI left in its group
        except ProcessLookupError:
            pass
    return CliRun(code, out.decode(errors="replace"), err.decode(errors="replace"))


def new_thread(cli, codex_home, workdir, prompt, env):
    return run(cli, codex_home, workdir, ["exec", "--skip-git-repo-check", prompt], env)


def resume_last(cli, codex_home, workdir, prompt, env):
    """Resumes the newest thread of the provider the home's `config.toml` names, as a user does
    after a switch; the CLI lists only threads recorded under that provider."""
    return run(cli, codex_home, workdir, ["exec", "--skip-git-repo-check", "resume", "--last", prompt], env)
