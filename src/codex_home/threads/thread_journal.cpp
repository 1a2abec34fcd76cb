#include "codex_home/threads/thread_journal.h"

#include "codex_home/common/atomic_file.h"
#include "platform/private_files.h"

namespace wrenlow::codex_home {

Result<std::string> pending_to_json(const Pending& pending) { return json::try_to_json(pending); }

Result<Pending> pending_from_json(std::string_view bytes) { return json::from_json<Pending>(bytes); }

Status<> write_thread_journal(const std::filesystem::path& journal_path, const Pending& pending) {
  // Built whole in memory first, so a path that cannot be written leaves no file behind.
  WRENLOW_TRY(std::string text, pending_to_json(pending));
  WRENLOW_TRY_STATUS(write_file_atomically(journal_path, text));
  return platform::sync_existing_file(journal_path);
}

}  // namespace wrenlow::codex_home
