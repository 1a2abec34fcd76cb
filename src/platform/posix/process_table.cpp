// The process table, read from /proc.
#include "platform/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/os_error.h"
#include "platform/posix/process_table_reading.h"
#include "platform/posix/process_tree_kill.h"
#include "platform/posix/unique_fd.h"

namespace wrenlow::platform {
namespace {

struct StatLine {
  int pid = 0;
  int parent_pid = 0;
  char state = '?';
  std::string comm;
};

// A process that has ended but was not yet reaped by its parent ("Z"), or one in its last moment
// ("X"), still has a table entry; it runs no more and can be ended no further.
bool has_ended(const StatLine& line) { return line.state == 'Z' || line.state == 'X'; }

std::optional<std::string> read_small_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// "pid (comm) state ppid ...": the name may itself hold spaces and parentheses, so the fields
// after it are found from the last ')'.
std::optional<StatLine> read_stat(int pid) {
  auto text = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  auto open = text->find('(');
  auto close = text->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  StatLine line;
  line.pid = pid;
  line.comm = text->substr(open + 1, close - open - 1);
  // After ") " come the state (one character) and the parent pid.
  if (close + 4 > text->size()) return std::nullopt;
  line.state = (*text)[close + 2];
  const char* p = text->c_str() + close + 4;
  char* end = nullptr;
  long ppid = std::strtol(p, &end, 10);
  if (end == p) return std::nullopt;
  line.parent_pid = static_cast<int>(ppid);
  return line;
}

// What the descendant walks read: a table that cannot be read gives no descendants.
std::vector<int> all_pids() {
  auto pids = read_process_ids("/proc");
  return pids.ok() ? std::move(pids).value() : std::vector<int>();
}

std::optional<std::filesystem::path> executable_path(int pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string target(4096, '\0');
  ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(n));
  // A program whose file was replaced or removed while it runs still names its old path, with
  // this mark after it.
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.size() > kDeleted.size() && target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  return std::filesystem::path(target);
}

}  // namespace

Result<std::vector<int>, ProcessListError> read_process_ids(const std::filesystem::path& root) {
  std::vector<int> pids;
  DIR* dir = ::opendir(root.c_str());
  if (!dir) return err(ProcessListError{ProcessListError::Step::Snapshot, os_error_text(errno)});
  for (bool first = true;; first = false) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      const int error = errno;
      ::closedir(dir);
      if (error == 0) return pids;
      using Step = ProcessListError::Step;
      return err(ProcessListError{first ? Step::FirstEntry : Step::NextEntry, os_error_text(error)});
    }
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (end != e->d_name && *end == '\0' && pid > 0) pids.push_back(static_cast<int>(pid));
  }
}

Result<std::vector<ProcessEntry>, ProcessListError> list_processes() {
  WRENLOW_TRY(const std::vector<int> pids, read_process_ids("/proc"));
  std::vector<ProcessEntry> entries;
  for (int pid : pids) {
    auto stat = read_stat(pid);
    if (!stat || has_ended(*stat)) continue;  // ended, maybe while the table was read
    ProcessEntry entry;
    entry.pid = ProcessId{static_cast<std::uint32_t>(pid)};
    entry.parent_pid = ProcessId{static_cast<std::uint32_t>(stat->parent_pid)};
    entry.path = executable_path(pid);
    // The kernel's own name is cut to 15 bytes; the file name of the executable is the full one.
    entry.name = entry.path ? entry.path->filename().string() : stat->comm;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<ProcessId> process_descendants(ProcessId root) {
  const int pid = static_cast<int>(root.value);
  std::unordered_map<int, std::vector<int>> children;
  for (int p : all_pids()) {
    if (auto stat = read_stat(p)) children[stat->parent_pid].push_back(p);
  }
  std::vector<ProcessId> found;
  // Links read at slightly different moments could loop through a reused pid; visit each once.
  std::unordered_set<int> seen{pid};
  std::deque<int> queue{pid};
  while (!queue.empty()) {
    int parent = queue.front();
    queue.pop_front();
    auto it = children.find(parent);
    if (it == children.end()) continue;
    for (int child : it->second) {
      if (!seen.insert(child).second) continue;
      found.push_back(ProcessId{static_cast<std::uint32_t>(child)});
      queue.push_back(child);
    }
  }
  return found;
}

Result<bool> end_process_tree(ProcessId id) { return end_running_family(static_cast<pid_t>(id.value)).ok(); }

}  // namespace wrenlow::platform
