#include "codex_home/config/switch_sweep.h"

#include <string_view>
#include <system_error>

#include "base/path_text.h"
#include "codex_home/common/codex_home_layout.h"
#include "codex_home/threads/thread_leftovers.h"
#include "io/atomic_file.h"
#include "platform/no_follow_files.h"

namespace wrenlow::codex_home {
namespace fs = std::filesystem;
namespace {

bool is_leftover(const fs::directory_entry& entry) {
  if (!path_to_utf8(entry.path().filename()).starts_with(io::kTemporaryPrefix)) return false;
  // A folder of that name is none of the replace's doing. The link test is the platform's: on
  // Windows the standard library's link status follows links (and never shows one).
  const Result<bool> link = platform::is_link_or_reparse_point(entry.path());
  if (!link.ok()) return false;
  std::error_code ec;
  return *link || fs::is_regular_file(entry.symlink_status(ec));
}

void remove_leftover(const fs::directory_entry& entry) {
  if (!is_leftover(entry)) return;
  std::error_code ignored;
  fs::remove(entry.path(), ignored);
}

// A folder below the home that is a link leads elsewhere: it is not swept.
bool real_folder(const fs::path& folder) {
  const Result<bool> link = platform::is_link_or_reparse_point(folder);
  std::error_code ec;
  return link.ok() && !*link && fs::is_directory(fs::symlink_status(folder, ec));
}

void remove_leftovers_in(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) remove_leftover(*it);
}

}  // namespace

void sweep_switch_leftovers(const fs::path& codex_home) {
  const CodexHomeLayout layout(codex_home);
  for (const fs::path& folder : {layout.backups(), layout.managed_auth()}) {
    if (real_folder(folder)) remove_leftovers_in(folder);
  }
  // The home itself, the rollout trees and the copy folders of a thread migration killed before
  // its journal named them are the thread history's to clear away.
  sweep_thread_leftovers(codex_home);
}

}  // namespace wrenlow::codex_home
