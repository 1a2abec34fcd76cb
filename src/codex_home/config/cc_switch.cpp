#include "codex_home/config/cc_switch.h"

#include <algorithm>

#include "base/path_text.h"
#include "base/text.h"
#include "platform/process_table.h"
#include "platform/system_info.h"

namespace wrenlow::codex_home {
namespace {

constexpr std::string_view kCannotInspect = "无法检查 CC Switch 进程，请彻底退出后重试";
constexpr std::string_view kCannotConfirm = "无法确认 CC Switch 进程，请彻底退出后重试";
constexpr std::string_view kCannotEnd = "无法结束 CC Switch，请彻底退出后重试";

class SystemProcessControl final : public ProcessControl {
 public:
  Result<std::vector<SnapshotEntry>> snapshot() override {
    auto table = platform::list_processes();
    if (!table.ok()) return err(std::move(table).error().text);
    std::vector<SnapshotEntry> entries;
    for (const auto& process : *table) entries.push_back({process.pid.value, process.name});
    return entries;
  }

  // A table that cannot be read shows no process: the scan that follows reports why.
  Image query_image(std::uint32_t pid) override {
    auto table = platform::list_processes();
    if (!table.ok()) return {Query::Gone, {}};
    for (const auto& process : *table) {
      if (process.pid.value != pid) continue;
      if (!process.path) return {Query::Unreadable, {}};
      return {Query::Path, *process.path};
    }
    return {Query::Gone, {}};
  }

  Result<int> end_tree(std::uint32_t pid) override {
    WRENLOW_TRY(const bool ended, platform::end_process_tree(platform::ProcessId{pid}));
    return ended ? 0 : 1;
  }

  std::uint32_t current_pid() override { return platform::current_process_id().value; }
};

bool still_listed(const std::vector<std::uint32_t>& list, std::uint32_t pid) {
  return std::find(list.begin(), list.end(), pid) != list.end();
}

}  // namespace

bool is_cc_switch_exe(std::string_view name) {
  return name.size() == 13 &&
         (equals_ignore_ascii_case(name, "cc switch.exe") || equals_ignore_ascii_case(name, "cc-switch.exe"));
}

ProcessControl& system_process_control() {
  static SystemProcessControl control;
  return control;
}

Result<std::vector<std::uint32_t>> find_cc_switch_processes(ProcessControl& control) {
  auto snapshot = control.snapshot();
  if (!snapshot.ok()) return err("检查 CC Switch 进程失败: " + snapshot.error());
  const std::uint32_t self = control.current_pid();
  std::vector<std::uint32_t> found;
  for (const SnapshotEntry& entry : snapshot.value()) {
    if (entry.pid != self && is_cc_switch_exe(utf8_lossy(entry.name))) found.push_back(entry.pid);
  }
  return found;
}

Status<> stop_cc_switch(ProcessControl& control, Clock& clock, CcSwitchTiming timing) {
  const MonotonicTime deadline = clock.monotonic_now() + timing.budget;
  for (;;) {
    WRENLOW_TRY(auto listed, find_cc_switch_processes(control));
    if (listed.empty()) return Ok{};
    for (std::uint32_t pid : listed) {
      const ProcessControl::Image image = control.query_image(pid);
      if (image.query == ProcessControl::Query::Gone) {
        // Ended meanwhile, or not ours to look at: the current list decides which.
        WRENLOW_TRY(auto again, find_cc_switch_processes(control));
        if (still_listed(again, pid)) return err(std::string(kCannotInspect));
        continue;
      }
      if (image.query == ProcessControl::Query::Unreadable) return err(std::string(kCannotConfirm));
      // The id may now belong to another program; that one is left alone.
      const std::string file_name = utf8_lossy(path_to_utf8(image.path.filename()));
      if (file_name.empty() || !is_cc_switch_exe(file_name)) continue;

      auto exit_code = control.end_tree(pid);
      if (!exit_code.ok()) return err("结束 CC Switch 失败: " + exit_code.error());
      if (exit_code.value() == 0) continue;
      WRENLOW_TRY(auto again, find_cc_switch_processes(control));
      if (still_listed(again, pid)) return err(std::string(kCannotEnd));
    }
    // Only a whole pass is ever given up on, so the budget is looked at here alone.
    if (clock.monotonic_now() >= deadline) return err(std::string(kCannotEnd));
    clock.sleep_for(timing.pause);
  }
}

}  // namespace wrenlow::codex_home
