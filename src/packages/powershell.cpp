#include "packages/powershell.h"

#include <filesystem>

#include "base/base64.h"
#include "base/path_text.h"
#include "base/text.h"
#include "platform/environment.h"

namespace wrenlow::packages {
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

constexpr std::chrono::seconds kQueryDeadline{45};

}  // namespace

ProcessDeadlines powershell_deadlines(std::chrono::seconds seconds, const PowerShellSettings& settings) {
  return ProcessDeadlines{std::nullopt, settings.total_deadline.value_or(seconds)};
}

std::string display_powershell_error(const PowerShellError& error) {
  if (error.kind == PowerShellError::Kind::Failed) return error.text;
  return "powershell: " + display_process_run_error(ProcessRunError::timed_out(error.deadline));
}

std::string powershell_encoded_command(std::string_view script) {
  const std::string text = utf8_lossy(script);
  std::string utf16;
  utf16.reserve(text.size() * 2);
  const auto unit = [&utf16](std::uint32_t value) {
    utf16.push_back(static_cast<char>(value & 0xFF));
    utf16.push_back(static_cast<char>(value >> 8));
  };
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t i = 1; i < length; ++i) code = code << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    at += length;
    if (code < 0x10000) {
      unit(code);
    } else {
      code -= 0x10000;
      unit(0xD800 | (code >> 10));
      unit(0xDC00 | (code & 0x3FF));
    }
  }
  return base64_encode(utf16);
}

Result<std::string, PowerShellError> run_powershell(std::string_view script, const ProcessDeadlines& deadlines,
                                                    const PowerShellSettings& settings) {
  Command command = powershell_command(script, settings);
  auto run = run_with_deadlines(std::move(command), deadlines, settings.timing);
  if (!run.ok()) {
    if (run.error().kind == ProcessRunError::Kind::TimedOut)
      return err(PowerShellError::timed_out(run.error().deadline));
    return err(PowerShellError::failed("powershell: " + display_process_run_error(run.error())));
  }
  if (run->status == platform::ExitStatus::exited(0))
    return std::string(trim_white_space(utf8_lossy(run->stdout_bytes)));
  return err(
      PowerShellError::failed("powershell failed: " + std::string(trim_white_space(utf8_lossy(run->stderr_bytes)))));
}

PackageResult<std::string> run_powershell_query(std::string_view script, const PowerShellSettings& settings) {
  auto output = run_powershell(script, powershell_deadlines(kQueryDeadline, settings), settings);
  if (!output.ok()) return err(PackageError::capability_probe(display_powershell_error(output.error())));
  return std::move(*output);
}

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

std::string fill_powershell_script(std::string_view text, std::initializer_list<ScriptValue> values) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    bool filled = false;
    if (text[at] == '%') {
      for (const auto& [name, value] : values) {
        if (text.compare(at, name.size(), name) == 0) {
          out.append(value);
          at += name.size();
          filled = true;
          break;
        }
      }
    }
    if (!filled) out.push_back(text[at++]);
  }
  return out;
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

}  // namespace wrenlow::packages
