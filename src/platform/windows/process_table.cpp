// The process table, read from a Toolhelp snapshot.
#include "platform/process_table.h"

#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "base/path_text.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/windows/child_start.h"
#include "platform/windows/process_snapshot.h"
#include "platform/windows/win32.h"

namespace wrenlow::platform {
namespace {

using win32::UniqueHandle;

// The system's own processes: the idle process and "System".
bool is_system_process(DWORD pid) { return pid == 0 || pid == 4; }

// What the descendant walks read: a snapshot that cannot be read gives no descendants.
std::vector<PROCESSENTRY32W> snapshot() {
  auto entries = win32::read_process_snapshot();
  return entries.ok() ? std::move(entries).value() : std::vector<PROCESSENTRY32W>();
}

// When a process started, or none when it cannot be asked.
std::optional<ULONGLONG> start_time(DWORD pid) {
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return std::nullopt;
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::string exe_name(const PROCESSENTRY32W& entry) {
  const std::wstring_view name(entry.szExeFile, ::wcsnlen(entry.szExeFile, MAX_PATH));
  return win32::from_wide(name);
}

}  // namespace

namespace win32 {

// The entry's size field the snapshot calls check.
static_assert(sizeof(PROCESSENTRY32W) == 568);

Result<std::vector<PROCESSENTRY32W>, ProcessListError> read_process_snapshot(const SnapshotCalls& calls) {
  using Step = ProcessListError::Step;
  const HANDLE snap = calls.create(TH32CS_SNAPPROCESS, 0);
  if (snap == nullptr || snap == INVALID_HANDLE_VALUE) return err(ProcessListError{Step::Snapshot, last_error_text()});
  std::vector<PROCESSENTRY32W> entries;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = calls.first(snap, &entry); more; more = calls.next(snap, &entry)) {
    entries.push_back(entry);
    entry = PROCESSENTRY32W{};
    entry.dwSize = sizeof entry;
  }
  const DWORD error = ::GetLastError();
  calls.close(snap);
  if (error == ERROR_NO_MORE_FILES) return entries;
  return err(ProcessListError{entries.empty() ? Step::FirstEntry : Step::NextEntry, error_text(error)});
}

}  // namespace win32

Result<std::vector<ProcessEntry>, ProcessListError> list_processes() {
  WRENLOW_TRY(const std::vector<PROCESSENTRY32W> entries, win32::read_process_snapshot());
  std::vector<ProcessEntry> out;
  for (const PROCESSENTRY32W& entry : entries) {
    ProcessEntry e;
    e.pid = ProcessId{entry.th32ProcessID};
    e.parent_pid = ProcessId{entry.th32ParentProcessID};
    e.name = exe_name(entry);
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (process) {
      if (std::optional<std::wstring> image = win32::process_image_path(process.get()))
        e.path = std::filesystem::path(*image);
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<ProcessId> process_descendants(ProcessId root) {
  std::unordered_map<DWORD, std::vector<DWORD>> children;
  for (const PROCESSENTRY32W& entry : snapshot()) {
    if (entry.th32ProcessID != entry.th32ParentProcessID)
      children[entry.th32ParentProcessID].push_back(entry.th32ProcessID);
  }
  // A parent number outlives its process here: once the parent has ended, the system may give
  // it to a newcomer, which would then seem to have the old one's children. A child that started
  // before its supposed parent is not its child.
  std::unordered_map<DWORD, std::optional<ULONGLONG>> started;
  auto start_of = [&](DWORD pid) -> const std::optional<ULONGLONG>& {
    auto it = started.find(pid);
    if (it == started.end()) it = started.emplace(pid, start_time(pid)).first;
    return it->second;
  };
  std::vector<ProcessId> found;
  std::unordered_set<DWORD> seen{root.value};
  std::deque<DWORD> queue{root.value};
  while (!queue.empty()) {
    const DWORD parent = queue.front();
    queue.pop_front();
    auto it = children.find(parent);
    if (it == children.end()) continue;
    for (DWORD child : it->second) {
      if (!seen.insert(child).second) continue;
      const auto& parent_start = start_of(parent);
      const auto& child_start = start_of(child);
      if (parent_start && child_start && *child_start < *parent_start) continue;
      found.push_back(ProcessId{child});
      queue.push_back(child);
    }
  }
  return found;
}

Result<bool> end_process_tree(ProcessId id) {
  const DWORD pid = id.value;
  if (is_system_process(pid) || id == current_process_id()) return false;
  WRENLOW_TRY(ChildCommand taskkill, win32::taskkill_command({"/F", "/T", "/PID", std::to_string(pid)}));
  // The system's default creation options and this program's own standard handles.
  taskkill.creation.no_window = false;
  WRENLOW_TRY(Child started, spawn_child(taskkill));
  WRENLOW_TRY(ExitStatus status, started.wait());
  return status == ExitStatus::exited(0);
}

}  // namespace wrenlow::platform
