// The environment a portable copy of the ChatGPT app starts in. The program and the portable
// launcher executable both prepare the app's command with this one routine, so a copy started
// from its own folder and one started by the program see the same variables and switches.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"
#include "platform/process.h"

namespace wrenlow::packages {

inline constexpr std::string_view kMissingAppDirectory = "missing app directory";
inline constexpr std::string_view kMissingBundledCli =
    "Portable Codex is missing its bundled CLI (resources/codex.exe). Reinstall it with Wrenlow.";

// Working folder the app folder, CODEX_WINDOWS_REGISTERED_CORE removed, "--user-data-dir=" from
// this program's CODEX_ELECTRON_USER_DATA_PATH when set, CODEX_CLI_PATH inherited when not blank
// or else pointed at the tool bundled in the app folder. Without a bundled tool only a copy that
// declares a contained core fails. The error is one of the two texts above.
Status<std::string> configure_portable_environment(platform::ChildCommand& command,
                                                   const std::filesystem::path& entry_executable, bool contained_core);

}  // namespace wrenlow::packages
