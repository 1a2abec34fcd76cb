// The WeChat worker process and its control channel: the worker's lock file, the loopback service
// that answers "status" and "stop" to a caller who knows the run's secret, the endpoint file that
// names it, and the desktop's side of the channel (ask, stop, wait for the lock, reap).
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/stop.h"
#include "connect/error_chain.h"
#include "connect/weixin_status.h"
#include "connect/worker/worker_task.h"
#include "platform/file_lock.h"
#include "platform/loopback_socket.h"
#include "platform/process.h"
#include "records/worker_control.h"

namespace wrenlow::connect {

inline constexpr std::string_view kWorkerFlag = "--wrenlow-weixin-worker-v1";
inline constexpr std::string_view kWorkerFolder = "weixin-worker";
inline constexpr std::string_view kWorkerLockFile = "worker.lock";
inline constexpr std::string_view kWorkerEndpointFile = "endpoint.json";
inline constexpr std::string_view kWorkerBusy = "微信连接已在运行或正在启动";
inline constexpr std::string_view kWorkerNotStopped = "微信连接尚未停止，请稍后重试。";

inline constexpr std::size_t kWorkerInputMaxBytes = 65536;
inline constexpr std::size_t kEndpointMaxBytes = 4095;
inline constexpr std::size_t kRequestLineMaxBytes = 8192;
inline constexpr std::size_t kResponseLineMaxBytes = 65536;

struct ControlTimes {
  std::chrono::milliseconds connect{800};
  std::chrono::milliseconds io{800};
  std::chrono::milliseconds idle_pause{25};
  std::chrono::milliseconds stop_retry{80};
  std::chrono::milliseconds stop_deadline{12'000};
};

std::filesystem::path worker_dir(const std::filesystem::path& app_data);

// How the worker copy at `copy` is started: its flag as the one argument, the settings written to
// its standard input, its output discarded, no console window, and a process group of its own so
// that a Ctrl+C meant for the desktop never reaches it.
platform::ChildCommand worker_command(const std::filesystem::path& copy);

// What travels as `account_key`: the SHA-256 of the device key in lower-case hex, so that the key
// itself never goes to whatever listens on a port named by a possibly stale endpoint file. Empty
// stays empty (the caller does not care which login the worker runs with).
std::string worker_account_key(std::string_view device_key);

// The held `worker.lock` of the folder (made owner-only when missing), or "微信连接已在运行或正在启动"
// with the system's reason.
Result<platform::LockFile, ErrorChain> acquire_worker_lock(const std::filesystem::path& folder);

// Answers one connection at a time until `done` is set; closes the listener at the end.
void serve_worker_control(platform::LoopbackListener listener, std::string secret, std::string device_key,
                          WeixinStatusHolder& status, StopFlag& stop, const std::atomic<bool>& done,
                          const ControlTimes& times = {});

// The worker mode on settings already read from standard input (at most 65536 bytes).
Status<ErrorChain> run_weixin_worker_on(std::string_view input, const std::filesystem::path& app_data,
                                        const WorkerTimes& worker_times = {}, const ControlTimes& control_times = {},
                                        const NetworkRoutes& routes = {});
// The worker mode: standard input, the app data folder of the environment, the routes main() was
// configured with.
Status<ErrorChain> run_weixin_worker(const NetworkRoutes& routes);

// --- the desktop's side -------------------------------------------------------------------------

// `device_key` is sent as worker_account_key(device_key).
Result<records::Response, ErrorChain> send_worker_request(const std::filesystem::path& folder, std::string_view action,
                                                          std::string_view device_key, const ControlTimes& times = {});
std::optional<records::Response> query_worker_status(const std::filesystem::path& folder,
                                                     const ControlTimes& times = {});
std::optional<records::Response> request_worker_stop(const std::filesystem::path& folder,
                                                     const ControlTimes& times = {});
// Asks the worker to stop until its lock is free; "微信连接尚未停止，请稍后重试。" after the deadline.
// Blocks its thread (between attempts it sleeps).
Status<> stop_weixin_worker(const std::filesystem::path& folder, const ControlTimes& times = {});
// A detached thread waits for the started worker to end and closes its handles.
void reap_worker_process(platform::Child child);

}  // namespace wrenlow::connect
