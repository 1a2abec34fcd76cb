// Which file of an install root is the ChatGPT app's entry executable.
#pragma once

#include <filesystem>
#include <optional>

namespace wrenlow::packages {

// The file named by the first Application's Executable in the root's AppxManifest.xml (its file
// name only, directly in the root) when the manifest names one; else ChatGPT.exe, else Codex.exe.
// Only an existing file answers.
std::optional<std::filesystem::path> find_entry_executable(const std::filesystem::path& root);

}  // namespace wrenlow::packages
