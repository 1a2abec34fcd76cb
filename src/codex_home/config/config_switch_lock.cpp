#include "codex_home/config/config_switch_lock.h"

#include <system_error>

#include "codex_home/common/codex_home_layout.h"
#include "io/atomic_file.h"

namespace wrenlow::codex_home {
namespace {

Result<ConfigLockGuard> take(std::string_view refusal) {
  PoisonableMutex<>& lock = codex_config_lock();
  if (lock.is_broken()) return err(std::string(refusal));
  ConfigLockGuard guard = lock.lock();
  // It may have broken while this caller waited.
  if (guard.broken()) return err(std::string(refusal));
  return guard;
}

}  // namespace

PoisonableMutex<>& codex_config_lock() {
  static PoisonableMutex<> lock;
  return lock;
}

Result<ConfigLockGuard> lock_codex_config_for_read() { return take(kConfigCheckUnavailable); }
Result<ConfigLockGuard> lock_codex_config_for_write() { return take(kConfigWriteUnavailable); }

Result<platform::LockFile> lock_account_switch(const std::filesystem::path& codex_home) {
  std::error_code ec;
  std::filesystem::create_directories(codex_home, ec);
  if (ec) return err("无法创建 ChatGPT 配置目录");
  const std::filesystem::path path = CodexHomeLayout(codex_home).account_lock();
  auto locked = platform::try_lock_file(path);
  if (!locked.ok()) {
    if (locked.error().kind == platform::LockFailure::Open) return err("无法锁定账号切换");
    return err("账号切换正在进行，请稍后重试");
  }
  platform::LockFile file = std::move(locked).value();
  auto private_acl = io::set_private_acl(path);
  if (!private_acl.ok()) return err(std::move(private_acl).error());
  return file;
}

}  // namespace wrenlow::codex_home
