#include "windows_chatgpt/powershell.h"

#include <filesystem>

#include "base/path_text.h"
#include "platform/environment.h"

namespace wrenlow::windows_chatgpt {
namespace {

// The length of the single-quote character that starts at `at`, or 0.
std::size_t single_quote_at(std::string_view text, std::size_t at) {
  if (text[at] == '\'') return 1;
  // U+2018..U+201B are E2 80 98..9B.
  if (at + 2 < text.size() && text[at] == '\xE2' && text[at + 1] == '\x80') {
    const auto last = static_cast<unsigned char>(text[at + 2]);
    if (last >= 0x98 && last <= 0x9B) return 3;
  }
  return 0;
}

}  // namespace

std::string powershell_program(const PowerShellSettings& settings) {
  const EnvironmentLookup environment = settings.environment ? settings.environment : platform::process_environment();
  if (const auto windir = environment("WINDIR")) {
    const std::filesystem::path candidate =
        path_from_utf8(*windir) / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec)) return path_to_utf8(candidate);
  }
  return "powershell.exe";
}

Command powershell_command(std::string_view script, const PowerShellSettings& settings) {
  Command command;
  command.program = powershell_program(settings);
  command.args = {"-NoProfile", "-NonInteractive", "-Command", std::string(script)};
  return command;
}

std::string powershell_literal(std::string_view text) {
  std::string out = "'";
  out.reserve(text.size() + 2);
  for (std::size_t at = 0; at < text.size();) {
    if (const std::size_t quote = single_quote_at(text, at)) {
      out.append(text.substr(at, quote));
      out.append(text.substr(at, quote));
      at += quote;
    } else {
      out.push_back(text[at++]);
    }
  }
  out.push_back('\'');
  return out;
}

}  // namespace wrenlow::windows_chatgpt
