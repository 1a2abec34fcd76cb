"""The layering check against small trees made for each case: a clean one passes, and each wrong
include or environment call added to it fails, naming the file, the line and the rule.

  python3 check_layers_test.py <path of scripts/check-layers>
"""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = None

# Every floor, the platform's system folder, the tests that may reach the system, and what only
# looks like a breach (an include or a call inside a comment or a string).
CLEAN_TREE = {
    "src/base/text.h": '#pragma once\n#include <string>\n',
    "src/platform/file.h": '#pragma once\n#include <cstdint>\n#include "base/text.h"\n',
    "src/platform/credentials.cpp": '#include "platform/file.h"\n#include "platform/internal/names.h"\n',
    "src/platform/internal/names.h": '#pragma once\n#include "platform/file.h"\n',
    "src/platform/posix/native.h": '#pragma once\n#include <sys/types.h>\n#include "platform/file.h"\n',
    "src/platform/posix/file.cpp": (
        '#include <fcntl.h>\n#include <unistd.h>\n#include <libsecret/secret.h>\n'
        '#include "platform/internal/names.h"\n#include "platform/posix/native.h"\n'
        'const char* home() { return ::getenv("HOME"); }\n'),
    "src/io/http_client.h": '#pragma once\n#include "base/text.h"\n#include "platform/file.h"\n',
    "src/json/reader.h": (
        '#pragma once\n#include "base/text.h"\n#include "platform/file.h"\n#include "io/http_client.h"\n'),
    "src/records/login.h": '#pragma once\n#include "json/reader.h"\n',
    "src/sqlite/sqlite_db.h": '#pragma once\n#include "base/text.h"\n#include "platform/file.h"\n',
    "src/packages/process.h": (
        '#pragma once\n#include "json/reader.h"\n#include "platform/file.h"\n'),
    "src/packages/process.cpp": (
        '#include "packages/process.h"\n#include "base/text.h"\n#include "io/http_client.h"\n'),
    "tests/unit/packages/process_test.cpp": '#include "packages/process.h"\n',
    "src/codex_home/switch.cpp": (
        '#include "records/login.h"\n#include "platform/file.h"\n#include "sqlite/sqlite_db.h"\n'
        '#include "local.h"\n'
        '// #include <unistd.h> was here once; std::getenv("X") too.\n'
        '/* #include <gtk/gtk.h>\n   setenv("A", "b", 1); */\n'
        'const char* text = "getenv(\\"HOME\\")";\n'),
    "src/codex_home/local.h": '#pragma once\n',
    "src/codex_home/process.h": '#pragma once\n',
    "src/codex_home/use.cpp": 'int f(S& s, S* p) { return s.system(1) + p->realpath(); }\n',
    "src/codex_home/process.cpp": '#include "process.h"\nint environment_count = 0;\n',
    "src/chatgpt/install.cpp": '#include "codex_home/local.h"\n#include "packages/process.h"\n',
    "src/connect/bridge.cpp": '#include "codex_home/local.h"\n',
    "src/app/commands.cpp": (
        '#include "chatgpt/install.h"\n#include "connect/bridge.h"\n'
        '#include <wrenlow/build_settings.h>\n'),
    "src/shell/window.cpp": (
        '#include <gtk/gtk.h>\n#include <webkit2/webkit2.h>\n#include <glib.h>\n'
        '#include "app/commands.h"\n'),
    "src/main.cpp": (
        '#include "shell/window.h"\n#include "app/commands.h"\n'
        '#if defined(WRENLOW_TEST_SETTINGS_BUILT)\n#include "test_settings.h"\n#endif\n'),
    "src/test_settings.cpp": (
        'static_assert(settings::kTestBuild);\nauto v = environment_variable("WRENLOW_TEST_SETTINGS");\n'),
    "src/app/described.cpp": '// Reads WRENLOW_TEST_SETTINGS? No: "WRENLOW_TEST_SETTINGS" is main\'s.\nint kTestBuilds = 0;\n',
    "tests/unit/platform/file_test.cpp": (
        '#include <sys/stat.h>\n#include "platform/posix/native.h"\n'),
    "tests/unit/process/child_test.cpp": '#include <signal.h>\n',
    "tests/unit/shell/window_test.cpp": '#include <gtk/gtk.h>\n#include "shell/window.h"\n',
    "tests/unit/json/reader_test.cpp": '#include "app/commands.h"\n',
    "tests/integration/switch/kill_test.cpp": (
        '#include <sys/wait.h>\nbool bus() { return std::getenv("DBUS") != nullptr; }\n'),
    "tests/fakes/server/server.cpp": '#include <sys/socket.h>\n#include <poll.h>\n',
    "tests/support/environment.cpp": 'void set() { ::setenv("A", "b", 0); }\n',
    "tests/peers/node_modules/x/y.h": '#include <unistd.h>\n',
}

# (name, file, text, what the report must say)
BREACHES = [
    ("os header in a subsystem", "src/codex_home/bad.cpp", "#include <unistd.h>\n",
     "src/codex_home/bad.cpp:1: operating-system header <unistd.h>"),
    ("os header in the program entry", "src/main.cpp",
     '#include "shell/window.h"\n  #  include <sys/socket.h>\n',
     "src/main.cpp:2: operating-system header <sys/socket.h>"),
    ("os header in a platform interface", "src/platform/bad.h", "#pragma once\n#include <pthread.h>\n",
     "src/platform/bad.h:2: operating-system header <pthread.h>"),
    ("os header in a shared platform body", "src/platform/bad.cpp", "#include <dirent.h>\n",
     "src/platform/bad.cpp:1: operating-system header <dirent.h>"),
    ("os header in quotes", "src/codex_home/bad.cpp", '#include "sys/stat.h"\n',
     "src/codex_home/bad.cpp:1: operating-system header <sys/stat.h>"),
    ("a quoted system header that is no file beside", "src/codex_home/config/bad.cpp",
     '#include "process.h"\n', "src/codex_home/config/bad.cpp:1: operating-system header <process.h>"),
    ("signals through the C++ header", "src/app/bad.cpp", "#include <csignal>\n",
     "src/app/bad.cpp:1: operating-system header <csignal>"),
    ("the environment table in the app", "src/app/bad.cpp", "extern char** environ;\n",
     "src/app/bad.cpp:1: environ: the environment is read through platform/environment.h"),
    ("a pipe to a shell in a unit test", "tests/unit/codex_home/bad_test.cpp",
     'FILE* p = ::popen("python3", "r");\n',
     "tests/unit/codex_home/bad_test.cpp:1: popen: an operating-system call outside"),
    ("a shell command in the app", "src/app/bad.cpp", 'int rc = std::system("true");\n',
     "src/app/bad.cpp:1: system: an operating-system call outside"),
    ("os header in a unit test", "tests/unit/codex_home/bad_test.cpp", "#include <sys/wait.h>\n",
     "tests/unit/codex_home/bad_test.cpp:1: operating-system header <sys/wait.h>"),
    ("os header in the package library's tests", "tests/unit/packages/bad_test.cpp",
     "#include <spawn.h>\n", "tests/unit/packages/bad_test.cpp:1: operating-system header <spawn.h>"),
    ("windows header in the package library", "src/packages/bad.cpp", "#include <windows.h>\n",
     "src/packages/bad.cpp:1: operating-system header <windows.h>"),
    ("getenv in the app", "src/app/bad.cpp", 'auto v = std::getenv("HOME");\n',
     "src/app/bad.cpp:1: getenv: the environment is read through platform/environment.h"),
    ("setenv in a unit test", "tests/unit/app/bad_test.cpp", 'int x = ::setenv("A", "b", 1);\n',
     "tests/unit/app/bad_test.cpp:1: setenv:"),
    ("toolkit in the app", "src/app/bad.cpp", "#include <gtk/gtk.h>\n",
     "src/app/bad.cpp:1: toolkit header <gtk/gtk.h> outside src/shell"),
    ("toolkit in the platform", "src/platform/posix/bad.cpp", "#include <webkit2/webkit2.h>\n",
     "src/platform/posix/bad.cpp:1: toolkit header <webkit2/webkit2.h>"),
    ("glib in a subsystem", "src/codex_home/bad.cpp", "#include <gio/gio.h>\n",
     "src/codex_home/bad.cpp:1: GLib header <gio/gio.h>"),
    ("json and sqlite share a floor", "src/sqlite/bad.cpp", '#include "json/reader.h"\n',
     "sqlite may not include json, a module of its own floor"),
    ("lower floor includes a higher one", "src/json/bad.h", '#include "records/login.h"\n',
     'src/json/bad.h:1: "records/login.h": json may not include the higher floor records'),
    ("the shared I/O includes the JSON floor above it", "src/io/bad.cpp", '#include "json/reader.h"\n',
     'src/io/bad.cpp:1: "json/reader.h": io may not include the higher floor json'),
    ("the platform includes the shared I/O", "src/platform/bad.cpp", '#include "io/http_client.h"\n',
     'src/platform/bad.cpp:1: "io/http_client.h": platform may not include the higher floor io'),
    ("base includes the platform", "src/base/bad.h", '#include "platform/file.h"\n',
     'src/base/bad.h:1: "platform/file.h": base may not include the higher floor platform'),
    ("app includes the shell", "src/app/bad.cpp", '#include "shell/window.h"\n',
     "app may not include the higher floor shell"),
    ("the package library includes a subsystem", "src/packages/bad.cpp",
     '#include "codex_home/local.h"\n',
     "packages may not include codex_home, a module of its own floor"),
    ("the package library includes the records", "src/packages/bad.cpp",
     '#include "records/login.h"\n',
     'src/packages/bad.cpp:1: "records/login.h": packages is built only on base, platform, io, json'),
    ("siblings on one floor", "src/connect/bad.cpp", '#include "chatgpt/install.h"\n',
     "connect may not include chatgpt, a module of its own floor"),
    ("a project header in angle brackets", "src/records/bad.h", "#include <app/commands.h>\n",
     'src/records/bad.h:1: "app/commands.h": records may not include the higher floor app'),
    ("a system folder from outside the platform", "src/app/bad.cpp",
     '#include "platform/posix/native.h"\n',
     'src/app/bad.cpp:1: "platform/posix/native.h" is private'),
    ("a system folder from a unit test of a subsystem", "tests/unit/threads/bad_test.cpp",
     '#include "platform/posix/native.h"\n', "is private to src/platform's system folders"),
    ("the platform's internal declarations from a higher floor", "src/app/bad.cpp",
     '#include "platform/internal/names.h"\n',
     'src/app/bad.cpp:1: "platform/internal/names.h" is private to src/platform'),
    ("the platform's internal declarations from a platform test", "tests/unit/platform/bad_test.cpp",
     '#include "platform/internal/names.h"\n', '"platform/internal/names.h" is private to src/platform'),
    ("a test-build constant in the app", "src/app/bad.cpp",
     'if constexpr (settings::kTestBuild) f();\n',
     "src/app/bad.cpp:1: a test-build branch outside src/main.cpp and src/test_settings"),
    ("an #if on a test macro in a subsystem", "src/connect/bad.cpp", '  # if defined(WRENLOW_ILINK_TEST_ROUTE)\n#endif\n',
     "src/connect/bad.cpp:1: a test-build branch outside src/main.cpp"),
    ("a test variable read by the platform", "src/platform/posix/bad.cpp",
     'auto v = environment_variable("WRENLOW_TEST_INSTANCE_SCOPE");\n',
     "src/platform/posix/bad.cpp:1: WRENLOW_TEST_INSTANCE_SCOPE: test settings are read in src/main.cpp only"),
    ("the app-window registry read by the platform", "src/platform/posix/bad.cpp",
     'auto v = environment_variable("WRENLOW_APP_WINDOW_REGISTRY");\n',
     "src/platform/posix/bad.cpp:1: WRENLOW_APP_WINDOW_REGISTRY: test settings are read in src/main.cpp only"),
    ("the error-dialog file read by the launcher", "launcher/bad.cpp",
     'constexpr std::string_view kFile = "WRENLOW_ERROR_DIALOG_FILE";\n',
     "launcher/bad.cpp:1: WRENLOW_ERROR_DIALOG_FILE: test settings are read in src/main.cpp only"),
    ("a module without a floor", "src/weixin/bridge.cpp", '#include "base/text.h"\n',
     "src/weixin/bridge.cpp:1: weixin is no known module"),
]


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


def run_check(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True, timeout=60)


class CheckLayersTest(unittest.TestCase):
    def test_a_clean_tree_passes(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, CLEAN_TREE)
            result = run_check(root)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertEqual(result.stdout.count("\n"), 1, result.stdout)
            self.assertIn("layering holds", result.stdout)

    def test_each_breach_fails_and_is_named(self):
        for name, path, text, expected in BREACHES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                make_tree(root, {**CLEAN_TREE, path: text})
                result = run_check(root)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                lines = result.stdout.splitlines()
                self.assertEqual(len(lines), 1, result.stdout)
                self.assertIn(expected, lines[0])
                self.assertTrue(lines[0].startswith(path + ":"), lines[0])

    def test_a_folder_that_is_no_source_tree_is_refused(self):
        with tempfile.TemporaryDirectory() as root:
            result = run_check(root)
            self.assertEqual(result.returncode, 2, result.stdout + result.stderr)


if __name__ == "__main__":
    CHECK = sys.argv.pop(1)
    unittest.main()
