// The process table, read from a Toolhelp snapshot.
#include "platform/process_table.h"

#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "base/path_text.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/windows/win32.h"

namespace wrenlow::platform {
namespace {

using win32::UniqueHandle;

// The system's own processes: the idle process and "System".
bool is_system_process(DWORD pid) { return pid == 0 || pid == 4; }

std::vector<PROCESSENTRY32W> snapshot() {
  std::vector<PROCESSENTRY32W> entries;
  UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return entries;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snap.get(), &entry); more; more = ::Process32NextW(snap.get(), &entry)) {
    entries.push_back(entry);
    entry.dwSize = sizeof entry;
  }
  return entries;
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

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  for (const PROCESSENTRY32W& entry : snapshot()) {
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

Status<> end_process_tree(ProcessId id) {
  const DWORD pid = id.value;
  if (is_system_process(pid) || id == current_process_id()) return err(win32::error_text(ERROR_INVALID_PARAMETER));
  UniqueHandle root(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!root) return err(win32::last_error_text());
  if (::WaitForSingleObject(root.get(), 0) == WAIT_OBJECT_0) return err(win32::error_text(ERROR_INVALID_PARAMETER));
  // The descendants are held before anything ends, so that a number freed meanwhile cannot lead
  // to a newcomer.
  std::vector<UniqueHandle> family;
  for (ProcessId descendant : process_descendants(id)) {
    if (descendant == current_process_id()) continue;
    UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, descendant.value));
    if (process) family.push_back(std::move(process));
  }
  wchar_t system_folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system_folder, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    // By its full path, so that no program of the same name elsewhere on PATH can stand in.
    ChildCommand taskkill;
    taskkill.program = path_to_utf8(std::filesystem::path(system_folder) / L"taskkill.exe");
    taskkill.args = {"/F", "/T", "/PID", std::to_string(pid)};
    taskkill.stdin_mode = StdinMode::Null;
    taskkill.stdout_mode = OutputMode::Discard;
    taskkill.stderr_mode = OutputMode::Discard;
    if (Result<Child> started = spawn_child(taskkill); started.ok()) (void)started->wait();
  }
  // Whatever taskkill left standing (or when it could not run) is ended here.
  for (UniqueHandle& process : family) {
    if (::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) ::TerminateProcess(process.get(), 1);
  }
  if (::WaitForSingleObject(root.get(), 0) == WAIT_TIMEOUT && !::TerminateProcess(root.get(), 1)) {
    return err(win32::last_error_text());
  }
  return {};
}

}  // namespace wrenlow::platform
