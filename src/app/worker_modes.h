// The worker modes of the one executable: started with a flag as the first argument, they run
// their work on the main thread and end the process without building the desktop app.
#pragma once

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wrenlow::app {

enum class Mode {
  Desktop,
  RemoveLocaleProxy,
  LocaleProxyWorker,
  WeixinWorker,
  LaunchPortable,
  VerifyPortable,
};

struct WorkerFlag {
  std::string_view flag;
  Mode mode;
};

// Compared in this order, each over the whole first argument, byte for byte.
inline constexpr std::array<WorkerFlag, 5> kWorkerFlags{{
    {"--wrenlow-remove-chatgpt-proxy", Mode::RemoveLocaleProxy},
    {"--wrenlow-chatgpt-proxy-worker", Mode::LocaleProxyWorker},
    {"--wrenlow-weixin-worker-v1", Mode::WeixinWorker},
    {"--wrenlow-launch-portable-v1", Mode::LaunchPortable},
    {"--wrenlow-verify-portable-v1", Mode::VerifyPortable},
}};

// `args` is the process's argument list, the program path first. Only the first argument after
// it decides; anything that is not exactly a flag (other case, a prefix, extra characters, bytes
// that are not UTF-8) means the desktop app.
Mode select_mode(const std::vector<std::string>& args);

std::string_view mode_flag(Mode mode);

// The work behind each mode, owned by other subsystems; the program gives every mode its body in
// both builds. A set-up that leaves one empty (a test's) gets a mode that says so on standard error
// and ends with exit code 1 instead of calling nothing.
struct WorkerBodies {
  // The verdict text of the removal, or its failure text; both are dropped.
  std::function<Result<std::string>()> remove_locale_proxy;
  std::function<void()> run_locale_proxy_worker;
  std::function<Status<>()> run_weixin_worker;
  // Success tells whether the app's localization is in place (meaningful for a launch).
  std::function<Result<bool>(bool verify)> run_portable_launch_mode;
};

struct StdStreams {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

// Writes `a`, `b` and a line feed to `stream` (not flushed).
void write_line(std::FILE* stream, std::string_view a, std::string_view b = {});

// Runs one worker mode (not Mode::Desktop) and answers the process's exit code.
int run_worker_mode(Mode mode, const WorkerBodies& bodies, StdStreams streams);

}  // namespace wrenlow::app
