// The two locks that serialise switches of a Codex home: CODEX_CONFIG_LOCK inside the process
// (held by every read and write of Codex home configuration, of any home) and the lock file
// `wrenlow-account.lock` in the home, which keeps other processes out of a switch. The order is
// always the process lock first, then the lock file; both are released in the reverse order.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/poisonable_mutex.h"
#include "base/result.h"
#include "platform/file_lock.h"

namespace wrenlow::codex_home {

inline constexpr std::string_view kConfigCheckUnavailable = "ChatGPT 配置检查不可用";
inline constexpr std::string_view kConfigWriteUnavailable = "ChatGPT 配置写入不可用";

using ConfigLockGuard = PoisonableMutex<>::Guard;

// The process-wide lock. A holder that ends by an exception unwinding through its guard breaks
// it for the rest of the process; an ordinary failure returned as a message never does.
PoisonableMutex<>& codex_config_lock();

// Waits for the lock. Once it is broken every taker is refused at once, readers with
// "ChatGPT 配置检查不可用", writers with "ChatGPT 配置写入不可用".
Result<ConfigLockGuard> lock_codex_config_for_read();
Result<ConfigLockGuard> lock_codex_config_for_write();

// Opens and locks `wrenlow-account.lock` in the home (creating the home and the file), without
// waiting. The lock lasts until the returned file is released.
Result<platform::LockFile> lock_account_switch(const std::filesystem::path& codex_home);

}  // namespace wrenlow::codex_home
