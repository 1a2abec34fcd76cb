#include "app/worker_modes.h"

namespace wrenlow::app {

void write_line(std::FILE* stream, std::string_view a, std::string_view b) {
  for (std::string_view part : {a, b}) {
    if (!part.empty()) std::fwrite(part.data(), 1, part.size(), stream);
  }
  std::fputc('\n', stream);
}

namespace {

int without_body(Mode mode, StdStreams streams) {
  write_line(streams.err, mode_flag(mode), ": this worker mode is not available in this build");
  std::fflush(streams.err);
  return 1;
}

int run_portable(bool verify, const WorkerBodies& bodies, StdStreams streams) {
  Result<bool> outcome = bodies.run_portable_launch_mode(verify);
  if (outcome) {
    if (verify) return 0;
    write_line(streams.out, *outcome ? "WRENLOW_LOCALIZED_STARTED" : "WRENLOW_UNLOCALIZED_STARTED");
    std::fflush(streams.out);
    return 0;
  }
  if (!verify) {
    write_line(streams.out, "WRENLOW_LAUNCH_FAILED:", outcome.error());
    // The launcher reads the marker first; the error line must not overtake it.
    (void)std::fflush(streams.out);
  }
  write_line(streams.err, "ChatGPT shortcut launch failed: ", outcome.error());
  std::fflush(streams.err);
  return 1;
}

}  // namespace

Mode select_mode(const std::vector<std::string>& args) {
  if (args.size() < 2) return Mode::Desktop;
  const std::string_view first = args[1];
  for (const WorkerFlag& f : kWorkerFlags) {
    if (first == f.flag) return f.mode;
  }
  return Mode::Desktop;
}

std::string_view mode_flag(Mode mode) {
  for (const WorkerFlag& f : kWorkerFlags) {
    if (f.mode == mode) return f.flag;
  }
  return {};
}

int run_worker_mode(Mode mode, const WorkerBodies& bodies, StdStreams streams) {
  switch (mode) {
    case Mode::RemoveLocaleProxy:
      if (!bodies.remove_locale_proxy) return without_body(mode, streams);
      (void)bodies.remove_locale_proxy();  // verdict and failure alike are dropped
      return 0;
    case Mode::LocaleProxyWorker:
      if (!bodies.run_locale_proxy_worker) return without_body(mode, streams);
      bodies.run_locale_proxy_worker();
      return 0;
    case Mode::WeixinWorker:
      if (!bodies.run_weixin_worker) return without_body(mode, streams);
      return bodies.run_weixin_worker() ? 0 : 1;
    case Mode::LaunchPortable:
    case Mode::VerifyPortable:
      if (!bodies.run_portable_launch_mode) return without_body(mode, streams);
      return run_portable(mode == Mode::VerifyPortable, bodies, streams);
    case Mode::Desktop:
      break;
  }
  return 1;
}

}  // namespace wrenlow::app
