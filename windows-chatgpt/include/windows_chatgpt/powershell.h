// Windows PowerShell as the library starts it: where the program is, the one command line every
// script runs with, and the quoting through which every outside value enters a script.
#pragma once

#include <string>
#include <string_view>

#include "base/paths.h"
#include "windows_chatgpt/process.h"

namespace wrenlow::windows_chatgpt {

// What PowerShell work reads from its surroundings; empty: the process environment.
struct PowerShellSettings {
  EnvironmentLookup environment;
  WatchTiming timing{};
};

// System32\WindowsPowerShell\v1.0\powershell.exe under WINDIR when that file can be found there,
// else the bare "powershell.exe" for the system's program search.
std::string powershell_program(const PowerShellSettings& settings = {});

// The program with "-NoProfile", "-NonInteractive", "-Command" and the script as one argument.
// Working folder and environment are this process's own.
Command powershell_command(std::string_view script, const PowerShellSettings& settings = {});

// A complete single-quoted literal that PowerShell reads back as exactly `text`: every character
// it takes for a single quote (U+0027, U+2018, U+2019, U+201A, U+201B) is written twice.
std::string powershell_literal(std::string_view text);

}  // namespace wrenlow::windows_chatgpt
