#include "codex_home/threads/thread_journal.h"

#include "io/atomic_file.h"
#include "platform/private_files.h"

namespace wrenlow::codex_home {

Result<std::string> pending_to_json(const Pending& pending) { return json::try_to_json(pending); }

Result<Pending> pending_from_json(std::string_view bytes) { return json::from_json<Pending>(bytes); }

Status<> write_thread_journal(const std::filesystem::path& journal_path, const Pending& pending) {
  // Built whole in memory first, so a path that cannot be written leaves no file behind.
  WRENLOW_TRY(std::string text, pending_to_json(pending));
  // The replace flushes the file before it takes the name and the folder after: once it returns,
  // the journal is on disk.
  return io::write_file_atomically(journal_path, text);
}

}  // namespace wrenlow::codex_home
