// The thread journal `wrenlow-thread-provider.json`: everything a move of threads from one model
// provider to another changes, recorded before the first change so that a crash at any later
// point can be finished or put back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "codex_home/common/codex_home_layout.h"
#include "json/record.h"

namespace wrenlow::codex_home {

inline constexpr std::string_view kThreadJournalName = CodexHomeLayout::kThreadJournal;

// The history offsets of one thread as they stood before the move. NULL columns are none.
struct OffsetSnapshot {
  using Turn = std::tuple<std::int64_t, std::optional<std::int64_t>, std::optional<std::int64_t>>;
  using Projection = std::tuple<std::int64_t, std::optional<std::int64_t>>;

  std::string id;
  std::vector<Turn> turns;              // (rowid, rollout_byte_offset, rollout_end_byte_offset)
  std::vector<Projection> projections;  // (rowid, next_rollout_byte_offset)

  bool operator==(const OffsetSnapshot&) const = default;
};
WRENLOW_JSON_RECORD(OffsetSnapshot, required("id", &OffsetSnapshot::id), required("turns", &OffsetSnapshot::turns),
                    required("projections", &OffsetSnapshot::projections));

// A rollout whose first line keeps its length and is rewritten in place.
struct HeaderPatch {
  std::string id;
  std::filesystem::path path;
  std::tuple<std::uint64_t, std::uint64_t> identity;  // (volume, file index) when prepared
  std::uint64_t file_len = 0;
  std::vector<std::uint8_t> original;  // first line with its newline, before
  std::vector<std::uint8_t> updated;   // the same line with the new provider, same length

  bool operator==(const HeaderPatch&) const = default;
};
WRENLOW_JSON_RECORD(HeaderPatch, required("id", &HeaderPatch::id), required("path", &HeaderPatch::path),
                    required("identity", &HeaderPatch::identity), required("file_len", &HeaderPatch::file_len),
                    required("original", &HeaderPatch::original), required("updated", &HeaderPatch::updated));

// A rollout replaced whole: (thread id, rollout path, path of its full copy, growth in bytes).
using PendingFile = std::tuple<std::string, std::filesystem::path, std::filesystem::path, std::int64_t>;

struct Pending {
  std::string from;
  std::string to;
  std::vector<PendingFile> files;
  std::vector<OffsetSnapshot> offsets;
  std::vector<HeaderPatch> headers;
  std::optional<std::filesystem::path> temporary_backups;

  bool operator==(const Pending&) const = default;
};
WRENLOW_JSON_RECORD(Pending, required("from", &Pending::from), required("to", &Pending::to),
                    defaulted("files", &Pending::files), defaulted("offsets", &Pending::offsets),
                    defaulted("headers", &Pending::headers),
                    defaulted("temporary_backups", &Pending::temporary_backups));

// The compact JSON form of the journal, one line without a final newline.
Result<std::string> pending_to_json(const Pending& pending);
Result<Pending> pending_from_json(std::string_view bytes);

// Writes the journal whole through the atomic replace, which leaves it on disk.
Status<> write_thread_journal(const std::filesystem::path& journal_path, const Pending& pending);

}  // namespace wrenlow::codex_home
