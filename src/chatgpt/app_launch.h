// Opening the managed ChatGPT app in Simplified Chinese: the one launch routine (locale proxy,
// language preferences, a loopback debugging port, the app's own language switch over it), the
// open and repair commands' bodies, the two portable-copy process modes, and closing the app
// before the Codex home is rewritten.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "chatgpt/chatgpt_context.h"
#include "records/chatgpt_app.h"

namespace wrenlow::chatgpt {

inline constexpr std::string_view kPortableNeedsRepair = "ChatGPT 便携版需要修复，请打开 Wrenlow";

// The last fresh launch that got a debugging port; lives only in the desktop process.
class LastChatGptLaunch {
 public:
  void set(std::optional<std::pair<std::string, std::uint16_t>> launch);
  // The port of the last launch when it was of exactly this install path.
  std::optional<std::uint16_t> port_for(const std::string& path);

 private:
  std::mutex mutex_;
  std::optional<std::pair<std::string, std::uint16_t>> launch_;
};

// The process's own record of the last launch.
LastChatGptLaunch& last_chatgpt_launch();

// Launches, or brings forward an app that already runs. Inline: the language switch over the
// debugging port runs in place (up to about a minute); otherwise on a detached thread.
Result<records::CodexOpenResult> launch_chatgpt(const ChatGptContext& context,
                                                const packages::InstalledWindowsCodex& install,
                                                bool inline_localization);

// The app's own language switch over the port, then the "officialSetting" diagnostics entry;
// answers whether the switch was applied.
bool run_localization_injection(const ChatGptContext& context, std::uint16_t port);
void start_localization_injection(const ChatGptContext& context, bool inline_localization, std::uint16_t port);

// Launches the managed app and waits until its window is visible.
Result<records::CodexOpenResult> prepare_chatgpt_app(const ChatGptContext& context);

records::CodexLocalizationRepair repair_localization(const ChatGptContext& context);

// The portable launch and verify modes; `args` is the process's argument list (the program path
// first, the mode flag second, the optional install root third).
Result<records::CodexOpenResult> run_portable_launch_mode(const ChatGptContext& context, bool verify,
                                                          const std::vector<std::string>& args);

// Ends every running copy of the managed app before the Codex home is rewritten.
Status<> close_chatgpt_for_config_write(const ChatGptContext& context);

}  // namespace wrenlow::chatgpt
