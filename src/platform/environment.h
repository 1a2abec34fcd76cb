// The process environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/paths.h"
#include "base/result.h"

namespace wrenlow::platform {

std::optional<std::string> environment_variable(std::string_view name);
// A lookup into the live process environment, for base/paths.h.
EnvironmentLookup process_environment();

// Changing the environment is only safe while the process has a single thread: call these from
// the process entry before any thread starts (or from a single-threaded test).
Status<> set_environment_variable(std::string_view name, std::string_view value);
Status<> unset_environment_variable(std::string_view name);

// The program reads its folders from the Windows variables. On this platform the process entry
// fills the missing ones from the XDG folders: LOCALAPPDATA from XDG_DATA_HOME (else
// $HOME/.local/share), APPDATA from XDG_CONFIG_HOME (else $HOME/.config). A variable already set
// is kept; an empty one counts as unset; an XDG value that is not an absolute path is ignored, as
// the XDG rules say. USERPROFILE is not invented: HOME serves in its place.
void fill_windows_folder_variables();

}  // namespace wrenlow::platform
