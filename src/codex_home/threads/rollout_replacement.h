// Rollouts replaced whole, many at a time, with as few waits for the disk as crash safety allows.
// Each rollout keeps its old content under a second name (a hard link in the thread-copy folder:
// no byte is copied, and the rename over the rollout never touches that file). The new contents
// go to temporary siblings that are all handed to the disk before the first one is waited for;
// the renames over the rollouts are made durable by one flush per folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/file_snapshot.h"

namespace wrenlow::codex_home {

// The same file with the same content as when `before` was taken: a write in between changes
// the size (an append) or the modification time.
bool same_content(const platform::FileSnapshot& before, const platform::FileSnapshot& now);

class RolloutReplacements {
 public:
  RolloutReplacements() = default;
  RolloutReplacements(const RolloutReplacements&) = delete;
  RolloutReplacements& operator=(const RolloutReplacements&) = delete;
  // Removes every temporary file that did not take its rollout's name.
  ~RolloutReplacements();

  // Writes `content` to a new temporary sibling of `rollout` and starts its way to the disk.
  // `before` is the rollout as prepared, whose permission bits the new file takes; `backup` is the
  // second name that keeps the old content.
  Status<> write(const std::filesystem::path& rollout, const std::filesystem::path& backup,
                 const platform::FileSnapshot& before, std::string_view content);

  // A temporary sibling of `rollout` that is another name of `source`: a kept copy to be put back
  // in one rename.
  Status<> link(const std::filesystem::path& rollout, const std::filesystem::path& source);

  // Waits until every temporary file written so far is on disk.
  Status<> flush_written();

  // Renames the `index`-th temporary file over its rollout (the order of write and link calls).
  // The new name is durable once flush_folders has run.
  Status<> replace(std::size_t index);

  // Flushes each folder in which a rollout was replaced, once.
  Status<> flush_folders();

  // Whether the old content kept under every backup name of a replaced rollout is still as
  // prepared, and no process holds it open. A program that had a rollout open before it was
  // replaced goes on writing into the old file; what it wrote, or may still write, would be
  // lost with the copy folder.
  Result<bool> backups_untouched() const;

  void remove_temporaries() noexcept;

 private:
  struct Entry {
    std::filesystem::path rollout;
    std::filesystem::path temporary;
    std::filesystem::path backup;  // empty for a put-back link
    platform::FileSnapshot before;
    bool written = false;  // content written here, to be flushed
    bool replaced = false;
  };
  Result<std::filesystem::path> temporary_beside(const std::filesystem::path& rollout) const;

  std::vector<Entry> entries_;
  std::set<std::filesystem::path> replaced_folders_;
};

}  // namespace wrenlow::codex_home
