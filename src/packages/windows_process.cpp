#include "packages/windows_process.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "base/path_text.h"
#include "base/text.h"
#include "packages/chatgpt_app.h"
#include "packages/diagnostics.h"
#include "packages/portable_launch_files.h"
#include "platform/file_identity.h"
#include "platform/process_table.h"
#include "platform/system_info.h"

namespace wrenlow::packages {
namespace {

constexpr std::string_view kTarget = "wrenlow_windows_chatgpt::windows_process";
using Clock = std::chrono::steady_clock;

std::string pid_list_text(const std::vector<std::uint32_t>& pids) {
  std::string text = "[";
  for (std::size_t i = 0; i < pids.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(pids[i]);
  }
  return text + "]";
}

std::vector<std::uint32_t> pid_list(const std::vector<ManagedInstallProcess>& list) {
  std::vector<std::uint32_t> pids;
  for (const auto& p : list) pids.push_back(p.pid);
  return pids;
}

// A failed question counts as still running: a process must never be taken for gone by mistake.
bool process_still_running(const ManagedInstallProcess& process) {
  auto exited = process.handle.has_exited();
  if (!exited.ok()) {
    emit_diagnostic(DiagnosticLevel::Debug, kTarget,
                    "process wait failed pid=" + std::to_string(process.pid) + " error=" + exited.error());
    return true;
  }
  return !*exited;
}

bool wait_for_processes_exit(std::vector<ManagedInstallProcess>& list, std::chrono::milliseconds limit,
                             std::chrono::milliseconds poll) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    std::erase_if(list, [](const ManagedInstallProcess& p) { return !process_still_running(p); });
    if (list.empty()) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, poll));
  }
}

void post_close_to_windows(const platform::WindowRegistry& windows, const std::vector<ManagedInstallProcess>& list) {
  for (const auto& process : list) {
    if (!process_still_running(process)) continue;
    for (const auto& window : platform::list_top_level_windows(windows)) {
      if (window.pid.value == process.pid) (void)platform::post_close_request(windows, window.id);
    }
  }
}

// The first visible, unowned top-level window of a process in `pids`.
std::optional<platform::TopLevelWindow> first_app_window(const platform::WindowRegistry& windows,
                                                         const std::vector<std::uint32_t>& pids) {
  for (auto& window : platform::list_top_level_windows(windows)) {
    if (std::find(pids.begin(), pids.end(), window.pid.value) == pids.end()) continue;
    if (window.visible && !window.owner) return window;
  }
  return std::nullopt;
}

PackageResult<std::optional<platform::TopLevelWindow>> app_window_under(const platform::WindowRegistry& windows,
                                                                        std::string_view root) {
  WRENLOW_TRY(auto list, find_processes_under(root));
  const auto pids = pid_list(list);
  list.clear();
  return first_app_window(windows, pids);
}

}  // namespace

std::string normalize_process_path(std::string_view path) {
  std::string text;
  if (auto final = platform::final_path(path_from_utf8(std::string(path))); final.ok()) {
    text = utf8_lossy(path_to_utf8(*final));
  } else {
    text = utf8_lossy(path);
  }
  std::replace(text.begin(), text.end(), '/', '\\');
  text = to_unicode_lower(text);
  if (text.size() > 7 && text.starts_with("\\\\?\\unc\\")) {
    text = "\\\\" + text.substr(8);
  } else if (text.size() >= 4 && text.starts_with("\\\\?\\")) {
    text = text.substr(4);
  }
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return text;
}

bool path_is_under(std::string_view path, std::string_view root) {
  const std::string p = normalize_process_path(path);
  const std::string r = normalize_process_path(root);
  if (p.empty() || r.empty()) return false;
  if (p == r) return true;
  return p.size() > r.size() && p.starts_with(r) && p[r.size()] == '\\';
}

std::string snapshot_failure_text(const platform::ProcessListError& failure) {
  switch (failure.step) {
    case platform::ProcessListError::Step::Snapshot:
      return "create process snapshot: " + failure.text;
    case platform::ProcessListError::Step::FirstEntry:
      return "read first process snapshot entry: " + failure.text;
    case platform::ProcessListError::Step::NextEntry:
      break;
  }
  return "read next process snapshot entry: " + failure.text;
}

PackageResult<std::vector<ManagedInstallProcess>> find_processes_under(std::string_view root) {
  auto table = platform::list_processes();
  if (!table.ok()) return err(PackageError::install(snapshot_failure_text(table.error())));
  std::vector<ManagedInstallProcess> found;
  const auto self = platform::current_process_id();
  // The copy's own portable launcher that started this program is not the app: it waits for this
  // program's check of the copy, which would otherwise find the app already running and refuse.
  // Any other launcher of the copy counts: it holds the copy's files, and a shutdown must end it.
  std::optional<platform::ProcessId> parent;
  for (const auto& entry : *table) {
    if (entry.pid == self) parent = entry.parent_pid;
  }
  const std::string launcher =
      normalize_process_path(path_to_utf8(path_from_utf8(root) / path_from_utf8(kPortableLauncherFile)));
  for (const auto& entry : *table) {
    if (entry.pid == self) continue;
    // A process of another user or one already gone cannot be held, and is passed over.
    auto first = platform::open_process(entry.pid, false);
    if (!first.ok() || !entry.path) continue;
    if (!path_is_under(path_to_utf8(*entry.path), root)) continue;
    if (parent && entry.pid == *parent && normalize_process_path(path_to_utf8(*entry.path)) == launcher) continue;
    ManagedInstallProcess process;
    process.pid = entry.pid.value;
    if (auto full = platform::open_process(entry.pid, true); full.ok()) {
      process.handle = std::move(*full);
      process.can_terminate = true;
    } else {
      process.handle = std::move(*first);
    }
    found.push_back(std::move(process));
  }
  return found;
}

PackageResult<bool> is_app_running_under(std::string_view root) {
  WRENLOW_TRY(auto list, find_processes_under(root));
  return std::any_of(list.begin(), list.end(), [](const ManagedInstallProcess& p) { return process_still_running(p); });
}

PackageResult<bool> app_window_visible_under(const platform::WindowRegistry& windows, std::string_view root) {
  WRENLOW_TRY(auto window, app_window_under(windows, root));
  return window.has_value();
}

PackageResult<bool> focus_installed_app_window(const platform::WindowRegistry& windows,
                                               const InstalledWindowsCodex& install) {
  WRENLOW_TRY(auto window, app_window_under(windows, install.path));
  if (!window) return false;
  if (window->iconic) platform::restore_window(windows, window->id);
  platform::bring_window_to_front(windows, window->id);
  return true;
}

PackageStatus shut_down_app_under(std::uint64_t grace_seconds, std::string_view root,
                                  const platform::WindowRegistry& windows, const ShutdownTiming& timing) {
  WRENLOW_TRY(auto list, find_processes_under(root));
  if (list.empty()) return {};
  if (grace_seconds > 0) post_close_to_windows(windows, list);
  const auto grace = timing.grace_unit * static_cast<std::int64_t>(std::min<std::uint64_t>(grace_seconds, 86400));
  if (!wait_for_processes_exit(list, grace, timing.poll)) {
    const auto forced = pid_list(list);
    for (auto& process : list) {
      if (!process_still_running(process)) continue;
      if (process.can_terminate) {
        if (auto ended = process.handle.terminate(); !ended.ok()) {
          emit_diagnostic(DiagnosticLevel::Warn, kTarget,
                          "force-close managed install process failed pid=" + std::to_string(process.pid) +
                              " error=" + ended.error());
        }
      } else {
        emit_diagnostic(DiagnosticLevel::Warn, kTarget,
                        "managed install process cannot be force-closed without PROCESS_TERMINATE access pid=" +
                            std::to_string(process.pid));
      }
    }
    if (!wait_for_processes_exit(list, timing.force_wait, timing.poll)) {
      return err(PackageError::install("managed install process is still running after native close request (pids=" +
                                       pid_list_text(pid_list(list)) + "); no files were replaced"));
    }
    emit_diagnostic(DiagnosticLevel::Info, kTarget,
                    "managed install processes required native force-close pids=" + pid_list_text(forced));
  }
  WRENLOW_TRY(auto again, find_processes_under(root));
  if (std::any_of(again.begin(), again.end(),
                  [](const ManagedInstallProcess& p) { return process_still_running(p); })) {
    return err(PackageError::install("ChatGPT restarted during shutdown; no files were replaced"));
  }
  return {};
}

void find_startup_window(const platform::WindowRegistry& windows, const platform::TopLevelWindow& window,
                         StartupWindowProbe& probe) {
  if (window.pid.value != probe.pid || !window.visible) return;
  if (window.class_name == chatgpt_app::kMainWindowClass) {
    probe.main_window_shown = true;
  } else if (window.class_name == chatgpt_app::kDialogClass) {
    const auto texts = platform::child_window_texts(windows, window.id);
    bool failed = std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
      return t.find(chatgpt_app::kStartupFailurePhrase) != std::string::npos;
    });
    if (failed) {
      std::string joined;
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) joined += ' ';
        joined += texts[i];
      }
      probe.failure_text = std::move(joined);
    }
  }
}

void find_startup_windows(const platform::WindowRegistry& windows, StartupWindowProbe& probe) {
  for (const auto& window : platform::list_top_level_windows(windows)) find_startup_window(windows, window, probe);
}

}  // namespace wrenlow::packages
