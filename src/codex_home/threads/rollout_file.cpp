#include "codex_home/threads/rollout_file.h"
#include "base/path_text.h"

#include <algorithm>
#include <optional>

#include "base/fault_points.h"
#include "base/text.h"
#include "codex_home/common/codex_home_layout.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/file_identity.h"

namespace wrenlow::codex_home {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProviderKey = "\"model_provider\"";

// The code point at `pos` of valid UTF-8 and its length in bytes.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1};
  const std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  char32_t cp = b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len && pos + i < s.size(); ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  }
  return {cp, len};
}

std::size_t skip_white_space(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    const auto [cp, len] = code_point_at(s, pos);
    if (!is_unicode_white_space(cp)) break;
    pos += len;
  }
  return pos;
}

// Index of the first byte that does not start or continue a well-formed UTF-8 sequence.
std::size_t first_invalid_utf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 < 0x80)
      len = 1;
    else if (b0 >= 0xC2 && b0 <= 0xDF)
      len = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return pos;
    }
    if (pos + len > s.size()) return pos;
    for (std::size_t i = 1; i < len; ++i) {
      const auto b = static_cast<unsigned char>(s[pos + i]);
      if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return pos;
    }
    pos += len;
  }
  return pos;
}

bool is_session_meta_of(const json::Value& header, std::string_view provider) {
  const json::Value* type = header.get("type");
  const json::Value* payload = header.get("payload");
  if (!type || type->as_string() == nullptr || *type->as_string() != "session_meta" || !payload) {
    return false;
  }
  const auto value = payload->get_string("model_provider");
  return value && *value == provider;
}

bool starts_with_components(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

Result<json::Value> parse_rollout_line(std::string_view line) {
  // Codex writes each key once; a line that repeats one is read the way a generic JSON value
  // would be, the later member winning.
  return json::parse(line, json::ParseOptions{json::Duplicates::KeepLast});
}

bool header_names_thread(const json::Value& header, std::string_view thread_id) {
  const json::Value* payload = header.get("payload");
  const auto id = payload ? payload->get_string("id") : std::nullopt;
  return id && *id == thread_id;
}

Result<fs::path> canonical_path(const fs::path& path) { return platform::final_path(path); }

Result<fs::path> check_rollout_path(const fs::path& canonical_home, const fs::path& rollout) {
  WRENLOW_TRY(fs::path canonical, canonical_path(rollout));
  if (starts_with_components(canonical, canonical_home / path_from_utf8(CodexHomeLayout::kSessions)) ||
      starts_with_components(canonical, canonical_home / path_from_utf8(CodexHomeLayout::kArchivedSessions))) {
    return canonical;
  }
  return err(std::string(kRolloutOutsideHome));
}

Result<RolloutHandle> open_rollout_exclusive(const fs::path& path) {
  auto file = RolloutHandle::open_existing_locked(path);
  if (file.ok()) return std::move(file).value();
  if (file.error().kind == platform::LockFailure::Open) return err(std::move(file).error().text);
  // A lock that is refused for any reason means the file is not ours to change right now;
  // it is never waited for.
  return err(std::string(kRolloutBusy));
}

Result<std::string> read_rollout_header(RolloutHandle& rollout) {
  WRENLOW_TRY(std::string line, rollout.read_from_start(kRolloutHeaderLimit + 1, '\n'));
  if (line.empty() || line.size() > kRolloutHeaderLimit || line.back() != '\n') {
    return err(std::string(kRolloutHeaderUnsupported));
  }
  return line;
}

Result<PatchedRollout> patch_rollout_header(std::string_view bytes, std::string_view expected, std::string_view next) {
  const std::size_t line_end = bytes.find('\n');
  if (line_end == std::string_view::npos) return err(std::string(kRolloutHeaderIncomplete));
  const std::string_view line = bytes.substr(0, line_end);
  if (const std::size_t bad = first_invalid_utf8(line); bad < line.size()) {
    return err("invalid utf-8 sequence from index " + std::to_string(bad));
  }
  WRENLOW_TRY(json::Value target, parse_rollout_line(line));
  if (!is_session_meta_of(target, expected)) return err(std::string(kRolloutRecordMismatch));
  target.get("payload")->set("model_provider", json::Value(next));
  const std::string old_text = json::to_json(json::Value(expected));
  const std::string new_text = json::to_json(json::Value(next));

  std::size_t search = 0;
  while (true) {
    const std::size_t occurrence = line.find(kProviderKey, search);
    if (occurrence == std::string_view::npos) break;
    search = occurrence + kProviderKey.size();
    std::size_t at = skip_white_space(line, search);
    if (at >= line.size() || line[at] != ':') continue;
    at = skip_white_space(line, at + 1);
    if (!line.substr(at).starts_with(old_text)) continue;
    const std::size_t start = at;
    std::size_t end = start + old_text.size();
    while (end < line.size() && line[end] == ' ') ++end;
    const std::size_t width = end - start;
    std::string replacement = new_text;
    if (replacement.size() < width) replacement.append(width - replacement.size(), ' ');

    std::string candidate;
    candidate.reserve(bytes.size() + replacement.size());
    candidate.append(bytes.substr(0, start));
    candidate.append(replacement);
    candidate.append(bytes.substr(end));
    const std::size_t new_line_len = line.size() + replacement.size() - width;
    auto reparsed = parse_rollout_line(std::string_view(candidate).substr(0, new_line_len));
    // The rewrite must change the provider inside "payload" and nothing else; an occurrence
    // elsewhere (a top-level key of the same name) gives another value and is passed over.
    if (reparsed.ok() && *reparsed == target) {
      return PatchedRollout{std::move(candidate), replacement.size() - width};
    }
  }
  return err(std::string(kRolloutProviderFieldInvalid));
}

Result<RolloutIdentity> file_identity(const RolloutHandle& file) { return file.identity(); }

Status<> rewrite_file_in_place(RolloutHandle& file, std::string_view bytes) {
  WRENLOW_TRY_STATUS(fault_point("rollout.rewrite"));
  return file.write_at_start_and_sync(bytes);
}

}  // namespace wrenlow::codex_home
