// Bringing the WeChat bridge up: the checks before a start is claimed, a worker copy of the
// program started with the settings on its standard input, the wait until it runs, the commit.
#include <system_error>
#include <thread>

#include <wrenlow/build_settings.h>

#include "base/os_error.h"
#include "base/path_text.h"
#include "base/text.h"
#include "connect/commands/weixin_desktop.h"
#include "json/writer.h"
#include "platform/random.h"
#include "platform/user_folders.h"

namespace wrenlow::connect {
namespace {

namespace fs = std::filesystem;
using records::WeixinConnectSettings;

constexpr std::string_view kRuntimeUnavailable = "微信连接运行状态不可用";
constexpr std::string_view kAccountChangedNoDot = "Wrenlow 登录账号已变化，请重新连接微信";

class StringSink final : public json::Sink {
 public:
  Status<> write(std::string_view bytes) override {
    text += bytes;
    return {};
  }
  std::string text;
};

void release_start_token(WeixinDesktop& desktop, const StartTokenRef& token) {
  auto guard = desktop.start_token.lock();
  if (guard.broken()) return;
  if (*guard == token) guard->reset();
}

Status<RuntimeFailure> commit_weixin_start(WeixinDesktop& desktop, const StartTokenRef& token) {
  auto guard = desktop.start_token.lock();
  if (guard.broken()) {
    return err(RuntimeFailure{"runtimeUnavailable", "微信连接运行状态不可用，请重试。", false});
  }
  if (*guard != token || token->cancelled.load()) return err(RuntimeFailure{"cancelled", "微信连接已停止。", false});
  Status<> enabled = update_weixin_settings(desktop.settings, [](WeixinConnectSettings& settings) -> Status<> {
    settings.enabled = true;
    return Ok{};
  });
  if (!enabled) return err(RuntimeFailure{"configFailed", "微信连接状态保存失败，请重试。", false});
  return {};
}

// The settings the worker runs with: the user's home as its work folder, full access, the tool
// that passed the check.
WeixinConnectSettings worker_settings(const WeixinConnectSettings& stored, const fs::path& codex_cli) {
  WeixinConnectSettings sent = records::clone_weixin_connect_settings(stored);
  auto home = platform::user_home_dir();
  sent.workDir = home ? path_to_utf8(*home) : std::string();
  sent.sandbox = "danger-full-access";
  sent.codexPath = path_to_utf8(codex_cli);
  return sent;
}

// What the claimed part of the start holds until it ends.
struct ClaimedStart {
  WeixinDesktop& desktop;
  StartTokenRef token;
  std::string login_key;
  WeixinConnectSettings sent;
  std::optional<platform::Child> child;

  fs::path folder() const { return desktop.worker_folder(); }

  // Steps 14.1 to 14.10, holding the worker's lock until just before the spawn.
  Status<ErrorChain> launch(platform::LockFile lock) {
    const Result<fs::path>& own = desktop.own_program;
    if (!own) return err(ErrorChain(own.error()));
    WRENLOW_TRY(const std::string uuid, platform::new_uuid_text());
    const fs::path copy = folder() / path_from_utf8("worker-" + uuid + ".exe");
    std::error_code ec;
    fs::directory_iterator entries(folder(), ec);
    if (ec) return err(ErrorChain(os_error_text(ec)));
    for (const fs::directory_entry& entry : entries) {
      const std::string name = path_to_utf8(entry.path().filename());
      std::error_code ignored;
      if (name.size() >= 7 && name.starts_with("worker-")) fs::remove(entry.path(), ignored);
    }
    fs::copy_file(*own, copy, ec);
    if (ec) return err(ErrorChain(os_error_text(ec)));

    lock.release();
    auto spawned = platform::spawn_child(worker_command(copy));
    if (!spawned) return err(chain("无法启动微信后台连接", spawned.error()));
    StringSink input;
    (void)records::weixin_connect_settings_to_json(input, sent);
    Status<> written = spawned->write_stdin(input.text);
    spawned->close_stdin();
    if (!written) {
      spawned->kill_tree();
      (void)spawned->wait();
      return err(ErrorChain(written.error()));
    }
    child = std::move(*spawned);
    return {};
  }

  // Steps 13 to 16: success once the worker of this login runs.
  Status<ErrorChain> bring_up() {
    auto existing = send_worker_request(folder(), "status", sent.codexApiKey, desktop.times.control);
    if (existing) {
      if (!existing->account_matches) return err(ErrorChain("微信连接属于其他 Wrenlow 账号，请先停止连接"));
      const std::string& state = existing->status.state;
      if (state == "running" || state == "retrying") return {};
      if (state != "starting") {
        if (auto stopped = stop_weixin_worker(folder(), desktop.times.control); !stopped) {
          return err(ErrorChain(stopped.error()));
        }
      }
    }
    if (auto lock = acquire_worker_lock(folder())) WRENLOW_TRY_STATUS(launch(std::move(lock).value()));

    const auto deadline = std::chrono::steady_clock::now() + desktop.times.start_deadline;
    for (;;) {
      if (token->cancelled.load()) {
        if (auto stopped = stop_weixin_worker(folder(), desktop.times.control); !stopped) {
          return err(ErrorChain(stopped.error()));
        }
        return err(ErrorChain("微信连接已停止"));
      }
      if (auto answer = send_worker_request(folder(), "status", sent.codexApiKey, desktop.times.control)) {
        if (!answer->account_matches) return err(ErrorChain(std::string(kAccountChangedNoDot)));
        const std::string& state = answer->status.state;
        if (state == "running" || state == "retrying") return {};
        if (state != "starting") return err(ErrorChain(answer->status.message));
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        if (auto stopped = stop_weixin_worker(folder(), desktop.times.control); !stopped) {
          return err(ErrorChain(stopped.error()));
        }
        return err(ErrorChain("app-server initialize timed out"));
      }
      if (child) {
        auto exited = child->try_wait();
        if (!exited) return err(ErrorChain(exited.error()));
        if (*exited) {
          child.reset();
          if (auto lock = acquire_worker_lock(folder())) return err(ErrorChain("微信后台进程启动失败，请重试"));
        }
      }
      std::this_thread::sleep_for(desktop.times.start_pass);
    }
  }
};

}  // namespace

RuntimeFailure classify_bridge_failure(const ErrorChain& failure) {
  const std::string text = to_ascii_lower(failure.full_text());
  const auto any_of = [&text](std::initializer_list<std::string_view> fragments) {
    for (std::string_view f : fragments) {
      if (text.find(f) != std::string::npos) return true;
    }
    return false;
  };
  if (any_of({"超时", "timed out", "timeout"})) {
    return RuntimeFailure{"appServerTimeout", "Codex 运行环境初始化超时，请稍后重试。", false};
  }
  if (any_of({"工作目录", "gateway", "登录信息", "模型名称", "配置目录", "auth.json", "config.toml"})) {
    return RuntimeFailure{"configFailed", "Wrenlow 配置没有完成，请检查登录和网络后重试。", false};
  }
  if (any_of({"路径不存在", "找不到该文件", "not found", "没有执行权限", "permission denied"})) {
    return RuntimeFailure{"codexCliInvalid", "Codex CLI 无法启动，请修复 ChatGPT 后再试。", true};
  }
  return RuntimeFailure{"appServerIncompatible", "当前 ChatGPT 与微信连接不兼容，请更新或修复 ChatGPT 后再试。", true};
}

Result<records::WeixinConnectStatus> weixin_connect_start(WeixinDesktop& desktop,
                                                          const ManagedCodexCliLookup& managed_codex_cli) {
  WRENLOW_TRY(const std::string login_key, require_vendor_login_key(desktop));
  const std::uint64_t generation = desktop.session_generation.load();
  {
    auto guard = desktop.start_token.lock();
    if (guard.broken()) return err(std::string(kRuntimeUnavailable));
    if (*guard) return err("微信连接正在停止，请稍候再试。");
  }
  auto loaded = load_weixin_settings(desktop.settings);
  if (!loaded) return err(std::move(loaded).error());
  WeixinConnectSettings settings = std::move(loaded).value();
  if (settings.codexApiKey != login_key) return err("微信配置与当前 Wrenlow 登录账号不匹配，请重新打开微信连接。");
  std::string_view gateway = trim_white_space(settings.codexGatewayBaseUrl);
  while (!gateway.empty() && gateway.back() == '/') gateway.remove_suffix(1);
  if (gateway == wrenlow::settings::kLegacyGatewayBaseUrl) {
    auto migrated = migrate_legacy_gateway_url(desktop.settings, login_key);
    if (!migrated) return err("更新微信连接配置失败：" + migrated.error());
    settings = std::move(migrated).value();
  }
  if (trim_white_space(settings.token).empty()) return err("请先扫码登录微信。");
  auto cli = check_bridge_codex_cli(desktop, settings, managed_codex_cli());
  if (!cli) return err(cli.error().text());
  if (desktop.session_generation.load() != generation) return err(std::string(kAccountChanged));
  WRENLOW_TRY(const std::string key_again, require_vendor_login_key(desktop));
  if (key_again != login_key) return err(std::string(kAccountChanged));

  ClaimedStart start{desktop, std::make_shared<StartToken>(), login_key, worker_settings(settings, cli->path),
                     std::nullopt};
  {
    auto guard = desktop.start_token.lock();
    if (guard.broken()) return err(std::string(kRuntimeUnavailable));
    if (desktop.session_generation.load() != generation) return err(std::string(kAccountChanged));
    if (*guard) return err("微信连接已在运行或正在停止。");
    *guard = start.token;
  }

  Status<ErrorChain> up = start.bring_up();
  if (start.child) reap_worker_process(std::move(*start.child));
  std::optional<std::string> failure;
  if (!up) {
    failure = classify_bridge_failure(up.error()).text();
  } else if (auto committed = commit_weixin_start(desktop, start.token); !committed) {
    failure = committed.error().text();
  }
  if (failure) (void)stop_weixin_worker(start.folder(), desktop.times.control);
  release_start_token(desktop, start.token);
  if (failure) return err(std::move(*failure));
  return weixin_connect_status(desktop);
}

}  // namespace wrenlow::connect
