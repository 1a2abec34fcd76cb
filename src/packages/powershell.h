// Windows PowerShell as the library starts it: where the program is, the one command line every
// script runs with, and the quoting through which every outside value enters a script.
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/paths.h"
#include "base/result.h"
#include "packages/error.h"
#include "packages/process.h"

namespace wrenlow::packages {

// What PowerShell work reads from its surroundings; empty: the process environment.
struct PowerShellSettings {
  EnvironmentLookup environment;
  WatchTiming timing{};
  // Every script's total deadline in place of its own; only tests shorten it.
  std::optional<std::chrono::milliseconds> total_deadline;
};

// The deadlines of a script that may take `seconds` in all (no stall deadline).
ProcessDeadlines powershell_deadlines(std::chrono::seconds seconds, const PowerShellSettings& settings = {});

// Why a script gave no answer: PowerShell failed (its standard error, or why it could not be
// started or waited for), or a deadline ended it.
struct PowerShellError {
  enum class Kind { Failed, Deadline };
  Kind kind = Kind::Failed;
  std::string text;                             // Failed
  DeadlineKind deadline = DeadlineKind::Total;  // Deadline

  static PowerShellError failed(std::string text) { return {Kind::Failed, std::move(text), {}}; }
  static PowerShellError timed_out(DeadlineKind which) { return {Kind::Deadline, {}, which}; }
  bool operator==(const PowerShellError&) const = default;
};

std::string display_powershell_error(const PowerShellError& error);

// System32\WindowsPowerShell\v1.0\powershell.exe under WINDIR when that file can be found there,
// else the bare "powershell.exe" for the system's program search.
std::string powershell_program(const PowerShellSettings& settings = {});

// The program with "-NoProfile", "-NonInteractive", "-Command" and the script as one argument.
// Working folder and environment are this process's own.
Command powershell_command(std::string_view script, const PowerShellSettings& settings = {});

// A complete single-quoted literal that PowerShell reads back as exactly `text`: every character
// it takes for a single quote (U+0027, U+2018, U+2019, U+201A, U+201B) is written twice.
std::string powershell_literal(std::string_view text);

// A script's text with each place named like "%NAME%" filled in one pass: a value is never
// scanned again, so a literal holding "%NAME%" stays as it is. Values from outside the script go
// in only as powershell_literal.
struct ScriptValue {
  std::string_view name;  // with its percent signs
  std::string_view value;
};
std::string fill_powershell_script(std::string_view text, std::initializer_list<ScriptValue> values);

// The form -EncodedCommand takes: Base64 (standard alphabet, padded) of the script's UTF-16
// little-endian bytes.
std::string powershell_encoded_command(std::string_view script);

// Runs the script hidden and answers its standard output decoded as UTF-8 (invalid bytes become
// U+FFFD) and trimmed; a non-zero exit answers its trimmed standard error instead.
Result<std::string, PowerShellError> run_powershell(std::string_view script, const ProcessDeadlines& deadlines,
                                                    const PowerShellSettings& settings = {});

// A read-only query under the 45-second deadline; a failure is a CapabilityProbe error.
PackageResult<std::string> run_powershell_query(std::string_view script, const PowerShellSettings& settings = {});

}  // namespace wrenlow::packages
