#include "codex_home/threads/rollout_replacement.h"
#include "base/path_text.h"

#include <string>
#include <system_error>

#include "base/fault_points.h"
#include "codex_home/threads/thread_leftovers.h"
#include "io/atomic_file.h"
#include "platform/file_names.h"
#include "platform/open_files.h"
#include "platform/private_files.h"
#include "platform/random.h"
#include "platform/writeback.h"

namespace wrenlow::codex_home {
namespace fs = std::filesystem;

bool same_content(const platform::FileSnapshot& before, const platform::FileSnapshot& now) {
  return before.identity == now.identity && before.size == now.size && before.modified_ns == now.modified_ns;
}

RolloutReplacements::~RolloutReplacements() { remove_temporaries(); }

void RolloutReplacements::remove_temporaries() noexcept {
  for (Entry& entry : entries_) {
    if (entry.replaced || entry.temporary.empty()) continue;
    std::error_code ignored;
    fs::remove(entry.temporary, ignored);
    entry.temporary.clear();
  }
}

Result<fs::path> RolloutReplacements::temporary_beside(const fs::path& rollout) const {
  WRENLOW_TRY(std::string uuid, platform::new_uuid_text());
  return rollout.parent_path() / path_from_utf8(std::string(io::kTemporaryPrefix) + uuid);
}

Status<> RolloutReplacements::write(const fs::path& rollout, const fs::path& backup,
                                    const platform::FileSnapshot& before, std::string_view content) {
  WRENLOW_TRY(fs::path temporary, temporary_beside(rollout));
  WRENLOW_TRY_STATUS(fault_point("thread_replacement.write"));
  // Owner-only and exclusive from the first moment, like every temporary file of this program;
  // the rollout's own permission bits are given once its content is on disk.
  WRENLOW_TRY_STATUS(platform::write_private_file_early(temporary, content));
  entries_.push_back(Entry{rollout, temporary, backup, before, true, false});
  return {};
}

Status<> RolloutReplacements::link(const fs::path& rollout, const fs::path& source) {
  WRENLOW_TRY(fs::path temporary, temporary_beside(rollout));
  WRENLOW_TRY_STATUS(fault_point("thread_replacement.link"));
  WRENLOW_TRY_STATUS(platform::link_file(source, temporary));
  entries_.push_back(Entry{rollout, temporary, {}, {}, false, false});
  return {};
}

Status<> RolloutReplacements::flush_written() {
  for (Entry& entry : entries_) {
    if (!entry.written) continue;
    // Flushed while still owner-only (a rollout may be read-only even to its owner), then given
    // the rollout's permission bits, which the flush of its folder after the rename makes durable.
    WRENLOW_TRY_STATUS(platform::sync_existing_file(entry.temporary));
    WRENLOW_TRY_STATUS(platform::apply_file_access(entry.temporary, entry.before.access));
    entry.written = false;
  }
  return {};
}

Status<> RolloutReplacements::replace(std::size_t index) {
  Entry& entry = entries_.at(index);
  WRENLOW_TRY_STATUS(fault_point("thread_replacement.rename"));
  WRENLOW_TRY_STATUS(platform::rename_over_unflushed(entry.temporary, entry.rollout));
  entry.replaced = true;
  replaced_folders_.insert(entry.rollout.parent_path());
  return {};
}

Status<> RolloutReplacements::flush_folders() {
  for (const fs::path& folder : replaced_folders_) {
    WRENLOW_TRY_STATUS(platform::sync_directory(folder));
  }
  replaced_folders_.clear();
  return {};
}

Result<bool> RolloutReplacements::backups_untouched() const {
  std::vector<platform::FileIdentity> kept;
  for (const Entry& entry : entries_) {
    if (!entry.replaced || entry.backup.empty()) continue;
    WRENLOW_TRY(platform::FileSnapshot now, platform::file_snapshot(entry.backup));
    if (!same_content(entry.before, now)) return false;
    kept.push_back(now.identity);
  }
  WRENLOW_TRY(bool held, platform::held_open_by_any_process(kept));
  return !held;
}

}  // namespace wrenlow::codex_home
