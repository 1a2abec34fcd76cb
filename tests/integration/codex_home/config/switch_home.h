// A user's real-looking Codex home for the switch tests that run whole switches: config.toml, a
// login file, and threads of both providers in Codex's databases and rollouts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "unit/codex_home/threads/thread_home.h"

namespace wrenlow::testing {

inline const std::string kDeviceToken = "wl-dev-key-0123456789abcdef";

// The user's own ChatGPT login, and another one signed in later.
extern const std::string kOwnLogin;
extern const std::string kNewerLogin;
// auth.json without a ChatGPT login: a personal API key only.
extern const std::string kApiKeyOnly;

struct SwitchHome {
  // A home on its own account whose auth.json holds `auth` (none: no auth.json).
  explicit SwitchHome(const std::optional<std::string>& auth = kOwnLogin);

  TempFolder dir;
  std::filesystem::path home;
  ThreadHome threads;
};

std::string gateway_template();
// The two switches as the commands run them, with a suffix of the test's.
Status<> switch_to_gateway(const std::filesystem::path& home, const std::string& suffix = "gw");
Status<> switch_to_own(const std::filesystem::path& home, const std::string& suffix = "own");
// What the next switch runs first, under both locks.
Status<> replay(const std::filesystem::path& home);

}  // namespace wrenlow::testing
