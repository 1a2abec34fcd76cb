#include "packages/checksums.h"

#include "base/text.h"
#include "packages/diagnostics.h"

namespace wrenlow::packages {
namespace {

constexpr std::string_view kTarget = "wrenlow_windows_chatgpt::checksums";

bool is_hex_digest(std::string_view word) {
  if (word.size() != 64) return false;
  for (char c : word) {
    if (hex_digit_value(c) < 0) return false;
  }
  return true;
}

bool belongs_to(std::string_view file_name, std::string_view moniker) {
  const auto slash = file_name.find_last_of("/\\");
  std::string_view base = trim_white_space(slash == std::string_view::npos ? file_name : file_name.substr(slash + 1));
  constexpr std::string_view kExtension = ".msix";
  if (base.size() < kExtension.size() ||
      !equals_ignore_ascii_case(base.substr(base.size() - kExtension.size()), kExtension)) {
    return false;
  }
  return equals_ignore_ascii_case(base.substr(0, base.size() - kExtension.size()), moniker);
}

}  // namespace

PackageResult<std::vector<ChecksumEntry>> parse_checksums(std::string_view text) {
  std::vector<ChecksumEntry> entries;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto newline = text.find('\n', start);
    std::string_view line =
        text.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
    start = newline == std::string_view::npos ? text.size() : newline + 1;
    ++number;
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

    line = trim_white_space(line);
    if (line.empty() || line.front() == '#') continue;
    const auto words = split_white_space(line);
    if (words.size() < 2) {
      return err(PackageError::checksums("line " + std::to_string(number) + " missing file name"));
    }
    if (!is_hex_digest(words[0])) {
      return err(PackageError::checksums("line " + std::to_string(number) + " has invalid sha256"));
    }
    std::string_view name = words[1];
    while (name.starts_with('*')) name.remove_prefix(1);
    entries.push_back({to_ascii_lower(words[0]), std::string(name)});
  }
  return entries;
}

PackageResult<std::string> find_msix_checksum(std::string_view text, std::string_view moniker) {
  WRENLOW_TRY(auto entries, parse_checksums(text));
  const ChecksumEntry* found = nullptr;
  std::size_t matches = 0;
  for (const auto& entry : entries) {
    if (!belongs_to(entry.file_name, moniker)) continue;
    if (++matches == 1) found = &entry;
  }
  if (matches == 0) {
    emit_diagnostic(DiagnosticLevel::Error, kTarget, "checksums has no matching MSIX moniker=" + std::string(moniker));
    return err(PackageError::checksums("checksums has no .msix entry matching moniker " + std::string(moniker)));
  }
  if (matches > 1) {
    emit_diagnostic(DiagnosticLevel::Error, kTarget,
                    "checksums has multiple matching MSIX entries moniker=" + std::string(moniker));
    return err(
        PackageError::checksums("checksums has multiple .msix entries matching moniker " + std::string(moniker)));
  }
  return found->sha256;
}

}  // namespace wrenlow::packages
