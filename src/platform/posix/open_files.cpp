// Open files of every process, read from /proc/<pid>/fd: each entry there leads to the open file
// itself (also one whose name is gone), so stat through it gives the file's identity.
#include "platform/open_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "base/os_error.h"

namespace wrenlow::platform {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

bool all_digits(const char* name) {
  if (*name == '\0') return false;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

// Whether the process holds one of `wanted` open; a process that ended meanwhile, or whose open
// files are not ours to see, holds none.
bool holds_any(const std::string& pid, const std::set<std::pair<std::uint64_t, std::uint64_t>>& wanted) {
  Dir fds(::opendir(("/proc/" + pid + "/fd").c_str()));
  if (!fds) return false;
  const int dir_fd = ::dirfd(fds.get());
  while (const dirent* entry = ::readdir(fds.get())) {
    if (!all_digits(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, 0) != 0) continue;
    if (wanted.count({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)})) {
      return true;
    }
  }
  return false;
}

}  // namespace

Result<bool> held_open_by_any_process(const std::vector<FileIdentity>& files) {
  if (files.empty()) return false;
  std::set<std::pair<std::uint64_t, std::uint64_t>> wanted;
  for (const FileIdentity& file : files) wanted.emplace(file.device, file.inode);
  errno = 0;
  Dir proc(::opendir("/proc"));
  if (!proc) return err(os_error_text(errno != 0 ? errno : ENOENT));
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(proc.get());
    if (!entry) {
      if (errno != 0) return err(os_error_text(errno));
      return false;
    }
    if (all_digits(entry->d_name) && holds_any(entry->d_name, wanted)) return true;
  }
}

}  // namespace wrenlow::platform
