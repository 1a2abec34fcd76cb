#include "connect/app_server/codex_processes.h"

#include <filesystem>
#include <thread>

#include "base/path_text.h"
#include "base/text.h"

namespace wrenlow::connect {
namespace {

namespace fs = std::filesystem;

// The hint after the program's name in a failed spawn: the system's error texts end in
// " (os error N)", and the two codes that mean "not found" and "not allowed" get a sentence.
std::string spawn_hint(std::string_view system_text) {
  if (system_text.ends_with("(os error 2)")) {
    return "：找不到该文件；填 Codex CLI 可执行文件的完整路径，或确保 codex 在 PATH 里";
  }
  if (system_text.ends_with("(os error 13)")) return "：没有执行权限";
  return {};
}

std::vector<platform::EnvChange> codex_environment(const CodexRunConfig& config) {
  return {platform::EnvChange{"CODEX_HOME", path_to_utf8(config.codex_home)}};
}

Status<ErrorChain> initialize(AppServerConnection& connection, const StopCheck& stop) {
  auto initialized =
      app_server_request(connection, "initialize", initialize_params(), connection.limits.initialize, stop);
  if (!initialized) {
    if (initialized.error().is_stopped()) return err(std::move(initialized).error());
    return err(std::move(initialized).error().wrapped("初始化 Codex app-server 失败"));
  }
  json::Value notification = json::Value::object();
  notification.set("jsonrpc", "2.0");
  notification.set("method", "initialized");
  return app_server_write_message(connection, notification);
}

}  // namespace

json::Value initialize_params() {
  json::Value info = json::Value::object();
  info.set("name", "wrenlow-weixin");
  info.set("title", "Wrenlow Weixin Connect");
  info.set("version", "0.1.14");
  json::Value params = json::Value::object();
  params.set("clientInfo", std::move(info));
  params.set("capabilities", nullptr);
  return params;
}

std::string codex_program(const CodexRunConfig& config) {
  std::string program(trim_white_space(config.codex_path));
  return program.empty() ? std::string("codex") : program;
}

Status<ErrorChain> validate_codex_cli_path(std::string_view program) {
  const fs::path path = path_from_utf8(program);
  const bool is_path =
      program.find('/') != std::string_view::npos || program.find('\\') != std::string_view::npos || path.is_absolute();
  if (!is_path) return {};
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) {
    return err(ErrorChain("Codex CLI 路径不存在：" + std::string(program) + "\n请重新安装 ChatGPT 后再试。"));
  }
  if (fs::is_directory(status)) {
    return err(ErrorChain("Codex CLI 路径指向的是目录而不是可执行文件：" + std::string(program) +
                          "\n请去掉结尾的路径分隔符，或补上具体的可执行文件名。"));
  }
  return {};
}

Result<AppServerConnection, ErrorChain> start_app_server(const CodexRunConfig& config, const StopCheck& stop,
                                                         const AppServerLimits& limits) {
  const std::string program = codex_program(config);
  WRENLOW_TRY_STATUS(validate_codex_cli_path(program));

  platform::ChildCommand command;
  command.program = program;
  command.args = {"app-server", "--stdio"};
  command.env = codex_environment(config);
  command.cwd = config.work_dir;
  command.stdin_mode = platform::StdinMode::Pipe;
  command.stdout_mode = platform::OutputMode::Pipe;
  command.stderr_mode = platform::OutputMode::Pipe;
  // A worker killed mid-turn must not leave the task running on: the next start runs the unmarked
  // message again. The worker starts its app-servers on the thread that runs the bridge to its end.
  command.ends_with_program = true;
  auto child = platform::spawn_child(command);
  if (!child) {
    return err(ErrorChain("无法启动 Codex app-server（" + program + "）" + spawn_hint(child.error()) + "（" +
                          child.error() + "）"));
  }

  auto stderr_lines = std::make_shared<StderrLines>();
  AppServerConnection connection;
  connection.stdout_pipe = child->take_stdout_pipe();
  platform::ChildOutputPipe error_stream = child->take_stderr_pipe();
  connection.child = std::move(*child);
  connection.run_config = config;
  connection.limits = limits;
  // Nobody waits for the collector: it ends with the child's error stream.
  std::thread([stream = std::move(error_stream), stderr_lines]() mutable {
    collect_app_server_output(std::move(stream), stderr_lines);
  }).detach();

  auto ready = initialize(connection, stop);
  if (!ready) {
    ErrorChain failure = std::move(ready).error();
    if (!failure.is_stopped()) {
      const std::string output = recent_app_server_output(*stderr_lines);
      if (!output.empty()) failure = told_by_codex(std::move(failure).wrapped("Codex app-server 输出：" + output));
    }
    return err(std::move(failure));  // the connection, dropped here, ends the child
  }
  return connection;
}

std::vector<std::string> codex_exec_arguments(const CodexRunConfig& config, std::string_view prompt) {
  std::vector<std::string> args{"--ask-for-approval", "never", "exec",
                                // Without it the tool refuses to run outside a git repository.
                                "--skip-git-repo-check", "-C", utf8_lossy(path_to_utf8(config.work_dir)), "--sandbox",
                                sandbox_mode(config.sandbox)};
  if (std::string model(trim_white_space(config.model)); !model.empty()) {
    args.emplace_back("--model");
    args.push_back(std::move(model));
  }
  args.emplace_back("--");
  args.emplace_back(prompt);
  return args;
}

Result<CodexTurnResult, ErrorChain> run_codex_exec(const CodexRunConfig& config, std::string_view prompt,
                                                   const StopCheck& stop, Duration limit) {
  const std::string program = codex_program(config);
  WRENLOW_TRY_STATUS(validate_codex_cli_path(program));

  platform::ChildCommand command;
  command.program = program;
  command.args = codex_exec_arguments(config, prompt);
  command.env = codex_environment(config);
  command.stdin_mode = platform::StdinMode::Null;
  command.stdout_mode = platform::OutputMode::Pipe;
  command.stderr_mode = platform::OutputMode::Pipe;
  // Likewise for the fallback run, which this thread waits for.
  command.ends_with_program = true;
  const std::string start_failure = "无法启动 Codex exec（" + program + "）";
  auto child = platform::spawn_child(command);
  if (!child) return err(ErrorChain(child.error()).wrapped(start_failure));

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
  // The run is abandoned (and the child ended) on a stop or when its time is up.
  const auto abandoned = [&]() -> std::optional<ErrorChain> {
    std::optional<ErrorChain> why;
    if (stop.requested()) {
      why = ErrorChain::stopped();
    } else if (std::chrono::steady_clock::now() >= deadline) {
      why = ErrorChain("Codex exec 处理超时");
    }
    if (why) child->kill_tree();
    return why;
  };
  for (;;) {
    auto slice_end = deadline;
    if (stop.flag != nullptr) slice_end = std::min(deadline, std::chrono::steady_clock::now() + stop.cadence);
    auto ended = child->drain_until(slice_end);
    if (!ended) {
      child->kill_tree();
      return err(ErrorChain(ended.error()).wrapped(start_failure));
    }
    if (*ended) break;
    if (auto why = abandoned()) return err(std::move(*why));
  }
  // Both streams have ended; the child itself may take a moment longer to be gone.
  platform::ExitStatus status;
  for (;;) {
    auto state = child->try_wait();
    if (!state) return err(ErrorChain(state.error()).wrapped(start_failure));
    if (*state) {
      status = **state;
      break;
    }
    if (auto why = abandoned()) return err(std::move(*why));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::string out(trim_white_space(utf8_lossy(child->take_stdout())));
  const std::string error_text(trim_white_space(utf8_lossy(child->take_stderr())));
  if (status.code != 0 || status.kind != platform::ExitStatus::Kind::Exited) {
    const std::string detail = !error_text.empty() ? error_text : !out.empty() ? out : std::string("没有错误详情");
    return err(told_by_codex(ErrorChain("Codex exec 失败（" + exit_status_text(status) + "）：" + detail)));
  }
  if (out.empty()) return err(ErrorChain("Codex exec 已完成，但没有返回文字内容"));
  return CodexTurnResult{out};
}

}  // namespace wrenlow::connect
