#include "codex_home/threads/thread_leftovers.h"

#include <system_error>

#include "base/fault_points.h"
#include "base/path_text.h"
#include "codex_home/common/codex_home_layout.h"
#include "codex_home/threads/rollout_file.h"
#include "codex_home/threads/thread_db.h"
#include "codex_home/threads/thread_journal.h"
#include "io/atomic_file.h"
#include "platform/no_follow_files.h"

namespace wrenlow::codex_home {
namespace fs = std::filesystem;

namespace {

// `folder` as it really is on disk, when it is the home's own folder of that name and not a
// link leading elsewhere.
bool is_own_folder(const fs::path& canonical_home, const fs::path& folder) {
  auto real = canonical_path(folder);
  return real.ok() && *real == canonical_home / folder.filename();
}

// A folder of that name is none of the replace's doing; a link is removed as a link only.
bool is_temporary(const fs::directory_entry& entry) {
  if (!path_to_utf8(entry.path().filename()).starts_with(io::kTemporaryPrefix)) return false;
  // The link test is the platform's: on Windows the standard library's link status follows links.
  const Result<bool> link = platform::is_link_or_reparse_point(entry.path());
  if (!link.ok()) return false;
  std::error_code ec;
  return *link || fs::is_regular_file(entry.symlink_status(ec));
}

void remove_entry(const fs::path& path) {
  // A failure only leaves the entry for the next sweep; a kill here is no different.
  if (!fault_point("thread_sweep.remove").ok()) return;
  // A link loses only its name, here and anywhere inside a folder: on Windows the standard
  // library's remove_all would empty what a folder link leads to.
  platform::remove_tree_no_follow(path);
}

void remove_temporaries_in(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_temporary(*it)) remove_entry(it->path());
  }
}

void remove_temporaries_below(const fs::path& folder) {
  std::error_code ec;
  // Links to folders are not followed: only what lies in the home's own tree is swept. The walk is
  // its own, since on Windows the standard library's recursive walk goes through folder links.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_temporary(*it)) {
      remove_entry(it->path());
      continue;
    }
    const Result<bool> link = platform::is_link_or_reparse_point(it->path());
    std::error_code kind;
    if (link.ok() && !*link && it->is_directory(kind)) remove_temporaries_below(it->path());
  }
}

}  // namespace

void sweep_thread_leftovers(const fs::path& codex_home) {
  if (path_present(codex_home / path_from_utf8(kThreadJournalName))) return;
  auto canonical_home = canonical_path(codex_home);
  if (!canonical_home.ok()) return;
  remove_temporaries_in(codex_home);
  const CodexHomeLayout layout(codex_home);
  for (const fs::path& folder : {layout.sessions(), layout.archived_sessions()}) {
    if (is_own_folder(*canonical_home, folder)) remove_temporaries_below(folder);
  }
  const fs::path backups = layout.backups();
  if (!is_own_folder(*canonical_home, backups)) return;
  std::error_code ec;
  for (fs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec)) {
    // A link named like a copy folder loses only its name, never what it points to.
    if (path_to_utf8(it->path().filename()).starts_with(CodexHomeLayout::kThreadCopyPrefix)) remove_entry(it->path());
  }
}

}  // namespace wrenlow::codex_home
