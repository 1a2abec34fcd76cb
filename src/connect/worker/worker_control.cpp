#include "connect/worker/worker_control.h"

#include <cstdio>
#include <thread>
#include <utility>

#include "base/digest.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "connect/weixin_settings.h"
#include "io/atomic_file.h"
#include "io/whole_file.h"
#include "json/writer.h"
#include "platform/private_files.h"
#include "platform/random.h"

namespace wrenlow::connect {
namespace {

namespace fs = std::filesystem;

// A sink onto a control connection for the record writer.
class ConnectionSink final : public json::Sink {
 public:
  explicit ConnectionSink(platform::LoopbackConnection& connection) : connection_(connection) {}
  Status<> write(std::string_view bytes) override { return connection_.write_all(bytes); }

 private:
  platform::LoopbackConnection& connection_;
};

// One line without its line feed: up to the first line feed, the peer's end, or `cap` bytes.
Result<std::string> read_line(platform::LoopbackConnection& connection, std::size_t cap) {
  std::string line;
  char buffer[4096];
  while (line.size() < cap) {
    const std::size_t room = std::min(sizeof buffer, cap - line.size());
    WRENLOW_TRY(const std::size_t n, connection.read_some(std::span<char>(buffer, room)));
    if (n == 0) break;
    line.append(buffer, n);
    if (const auto end = line.find('\n'); end != std::string::npos) {
      line.resize(end);
      return line;
    }
  }
  return line;
}

void serve_one(platform::LoopbackConnection connection, const std::string& secret, const std::string& account_key,
               WeixinStatusHolder& status, StopFlag& stop, const ControlTimes& times) {
  connection.set_timeouts(times.io, times.io);
  auto line = read_line(connection, kRequestLineMaxBytes);
  if (!line) return;
  auto request = records::request_from_json(*line);
  // A wrong secret, an unknown action or a broken line gets no answer at all.
  if (!request || request->secret != secret) return;
  if (request->action != "stop" && request->action != "status") return;
  if (request->action == "stop") {
    stop.request();
    status.update([](records::WeixinConnectStatus& s) {
      s.state = "stopping";
      s.canStart = false;
    });
  }
  records::Response response{status.snapshot(), request->account_key == account_key};
  ConnectionSink sink(connection);
  (void)records::write_response_line(sink, response);
}

records::WeixinConnectStatus initial_worker_status(const records::WeixinConnectSettings& settings) {
  records::WeixinConnectStatus status = records::default_weixin_status();
  status.state = "starting";
  status.accountId = settings.accountId;
  status.canStart = false;
  status.hasToken = true;
  return status;
}

}  // namespace

fs::path worker_dir(const fs::path& app_data) { return app_data / path_from_utf8(kWorkerFolder); }

platform::ChildCommand worker_command(const fs::path& copy) {
  platform::ChildCommand command;
  command.program = path_to_utf8(copy);
  command.args = {std::string(kWorkerFlag)};
  command.stdin_mode = platform::StdinMode::Pipe;
  command.stdout_mode = platform::OutputMode::Discard;
  command.stderr_mode = platform::OutputMode::Discard;
  command.creation.no_window = true;
  command.creation.new_process_group = true;
  return command;
}

std::string worker_account_key(std::string_view device_key) {
  return device_key.empty() ? std::string() : sha256_hex(device_key);
}

Result<platform::LockFile, ErrorChain> acquire_worker_lock(const fs::path& folder) {
  if (auto made = platform::create_private_directories(folder); !made) return err(ErrorChain(made.error()));
  // The endpoint file names the secret of the run: a folder that was made wider is narrowed again.
  if (auto narrowed = platform::set_private_permissions(folder); !narrowed) return err(ErrorChain(narrowed.error()));
  auto lock = platform::try_lock_file(folder / path_from_utf8(kWorkerLockFile));
  if (!lock) return err(chain(std::string(kWorkerBusy), lock.error().text));
  return std::move(lock).value();
}

void serve_worker_control(platform::LoopbackListener listener, std::string secret, std::string device_key,
                          WeixinStatusHolder& status, StopFlag& stop, const std::atomic<bool>& done,
                          const ControlTimes& times) {
  const std::string account_key = worker_account_key(device_key);
  while (!done.load(std::memory_order_acquire)) {
    auto accepted = listener.accept();
    if (!accepted) break;
    if (!*accepted) {
      std::this_thread::sleep_for(times.idle_pause);
      continue;
    }
    serve_one(std::move(**accepted), secret, account_key, status, stop, times);
  }
  listener.close();
}

Status<ErrorChain> run_weixin_worker_on(std::string_view input, const fs::path& app_data,
                                        const WorkerTimes& worker_times, const ControlTimes& control_times,
                                        const NetworkRoutes& routes) {
  WRENLOW_TRY(const records::WeixinConnectSettings settings, records::weixin_connect_settings_from_json(input));
  if (settings.token.empty() || settings.codexApiKey.empty()) return err(ErrorChain("微信连接凭据尚未准备好"));
  const fs::path folder = worker_dir(app_data);
  WRENLOW_TRY(platform::LockFile lock, acquire_worker_lock(folder));
  WRENLOW_TRY(platform::LoopbackListener listener, platform::listen_loopback());
  const std::uint16_t port = listener.port();
  WRENLOW_TRY(const std::string secret, platform::new_uuid_text());

  StopFlag stop;
  std::atomic<bool> done{false};
  WeixinStatusHolder status(initial_worker_status(settings));
  std::thread control([&, listener = std::move(listener), secret, key = settings.codexApiKey]() mutable {
    serve_worker_control(std::move(listener), std::move(secret), std::move(key), status, stop, done, control_times);
  });
  const auto end_control = [&] {
    done.store(true, std::memory_order_release);
    control.join();
  };
  const fs::path endpoint = folder / path_from_utf8(kWorkerEndpointFile);
  if (auto written = io::write_file_atomically(endpoint, records::write_worker_endpoint({port, secret})); !written) {
    end_control();
    return err(ErrorChain(written.error()));
  }

  records::WeixinConnectSettings task_settings = records::clone_weixin_connect_settings(settings);
  task_settings.enabled = false;
  weixin_worker_loop(app_data, task_settings, stop, status, settings.token, settings.codexApiKey, worker_times, routes);

  (void)disable_autostart_if_current(WeixinSettingsPlace{app_data, &weixin_settings_lock()}, settings.token,
                                     settings.codexApiKey);
  end_control();
  std::error_code ec;
  fs::remove(endpoint, ec);
  lock.release();
  return {};
}

Status<ErrorChain> run_weixin_worker(const NetworkRoutes& routes) {
  std::string input(kWorkerInputMaxBytes, '\0');
  const std::size_t n = std::fread(input.data(), 1, input.size(), stdin);
  if (n == 0 && std::ferror(stdin)) return err(ErrorChain("无法读取微信连接设置"));
  input.resize(n);
  return run_weixin_worker_on(input, app_data_dir(), {}, {}, routes);
}

Result<records::Response, ErrorChain> send_worker_request(const fs::path& folder, std::string_view action,
                                                          std::string_view device_key, const ControlTimes& times) {
  const fs::path path = folder / path_from_utf8(kWorkerEndpointFile);
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return err(ErrorChain(os_error_text(ec)));
  if (size > kEndpointMaxBytes) return err(ErrorChain("微信连接状态文件无效"));
  auto bytes = io::read_file_if_present(path);
  if (!bytes) return err(ErrorChain(bytes.error()));
  if (!bytes->has_value())
    return err(ErrorChain(os_error_text(std::make_error_code(std::errc::no_such_file_or_directory))));
  if ((*bytes)->size() > kEndpointMaxBytes) return err(ErrorChain("微信连接状态文件无效"));
  WRENLOW_TRY(const records::Endpoint endpoint, records::endpoint_from_json(**bytes));

  WRENLOW_TRY(platform::LoopbackConnection connection,
              platform::connect_loopback("127.0.0.1", endpoint.port, times.connect));
  connection.set_timeouts(times.io, times.io);
  ConnectionSink sink(connection);
  WRENLOW_TRY_STATUS(records::write_request_line(
      sink, records::Request{endpoint.secret, std::string(action), worker_account_key(device_key)}));
  WRENLOW_TRY(const std::string line, read_line(connection, kResponseLineMaxBytes));
  WRENLOW_TRY(records::Response response, records::response_from_json(line));
  return response;
}

std::optional<records::Response> query_worker_status(const fs::path& folder, const ControlTimes& times) {
  auto response = send_worker_request(folder, "status", "", times);
  if (!response) return std::nullopt;
  return std::move(response).value();
}

std::optional<records::Response> request_worker_stop(const fs::path& folder, const ControlTimes& times) {
  auto response = send_worker_request(folder, "stop", "", times);
  if (!response) return std::nullopt;
  return std::move(response).value();
}

Status<> stop_weixin_worker(const fs::path& folder, const ControlTimes& times) {
  const auto deadline = std::chrono::steady_clock::now() + times.stop_deadline;
  for (;;) {
    (void)send_worker_request(folder, "stop", "", times);
    if (auto lock = acquire_worker_lock(folder)) return {};
    if (std::chrono::steady_clock::now() >= deadline) return err(std::string(kWorkerNotStopped));
    std::this_thread::sleep_for(times.stop_retry);
  }
}

void reap_worker_process(platform::Child child) {
  std::thread([child = std::move(child)]() mutable { (void)child.wait(); }).detach();
}

}  // namespace wrenlow::connect
