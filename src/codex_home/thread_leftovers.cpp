#include "codex_home/thread_leftovers.h"

#include <system_error>

#include "codex_home/fault_points.h"
#include "codex_home/rollout_file.h"
#include "codex_home/thread_db.h"
#include "codex_home/thread_journal.h"

namespace wrenlow::codex_home {
namespace fs = std::filesystem;

namespace {

// `folder` as it really is on disk, when it is the home's own folder of that name and not a
// link leading elsewhere.
bool is_own_folder(const fs::path& canonical_home, const fs::path& folder) {
  auto real = canonical_path(folder);
  return real.ok() && *real == canonical_home / folder.filename();
}

bool is_temporary(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.path().filename().string().starts_with(kTemporaryFilePrefix) &&
         entry.is_regular_file(ec) && !entry.is_symlink(ec);
}

void remove_entry(const fs::path& path) {
  // A failure only leaves the entry for the next sweep; a kill here is no different.
  if (!fault_point("thread_sweep.remove").ok()) return;
  std::error_code ec;
  fs::remove_all(path, ec);
}

void remove_temporaries_in(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_temporary(*it)) remove_entry(it->path());
  }
}

void remove_temporaries_below(const fs::path& folder) {
  std::error_code ec;
  // Links to folders are not followed: only what lies in the home's own tree is swept.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_temporary(*it)) remove_entry(it->path());
  }
}

}  // namespace

void sweep_thread_leftovers(const fs::path& codex_home) {
  if (path_present(codex_home / kThreadJournalName)) return;
  auto canonical_home = canonical_path(codex_home);
  if (!canonical_home.ok()) return;
  remove_temporaries_in(codex_home);
  for (const char* name : {"sessions", "archived_sessions"}) {
    const fs::path folder = codex_home / name;
    if (is_own_folder(*canonical_home, folder)) remove_temporaries_below(folder);
  }
  const fs::path backups = codex_home / "backups-llm";
  if (!is_own_folder(*canonical_home, backups)) return;
  std::error_code ec;
  for (fs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec)) {
    // A link named like a copy folder loses only its name, never what it points to.
    if (it->path().filename().string().starts_with("threads-")) remove_entry(it->path());
  }
}

}  // namespace wrenlow::codex_home
