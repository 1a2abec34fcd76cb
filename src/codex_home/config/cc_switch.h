// Stopping CC Switch, the outside tool that rewrites the Codex and ChatGPT configuration on its
// own, before the Codex home is written or the ChatGPT app is installed, updated or opened.
//
// CC Switch is found by its executable's file name, each candidate is confirmed by its full image
// path right before it is ended (the id may have been reused meanwhile), and the scan repeats for
// a bounded time so that a tool that restarts itself is caught or reported.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace wrenlow::codex_home {

// "cc switch.exe" or "cc-switch.exe", ASCII letters in any case, nothing else.
bool is_cc_switch_exe(std::string_view name);

struct SnapshotEntry {
  std::uint32_t pid = 0;
  std::string name;  // the executable's file name as the snapshot gives it
};

// What the stopper needs of the system; the real one works on the platform process table.
class ProcessControl {
 public:
  enum class Query {
    Gone,        // the process cannot be opened (it has ended, or is not ours to inspect)
    Unreadable,  // opened, but its image path cannot be read
    Path,
  };
  struct Image {
    Query query = Query::Gone;
    std::filesystem::path path;
  };

  virtual ~ProcessControl() = default;
  // Every process, in the system's order. The error is the system's text.
  virtual Result<std::vector<SnapshotEntry>> snapshot() = 0;
  virtual Image query_image(std::uint32_t pid) = 0;
  // Ends the process and everything it started. The answer is 0 when it was ended, any other
  // number when the system refused; the error is the system's text when ending it could not even
  // be tried.
  virtual Result<int> end_tree(std::uint32_t pid) = 0;
  virtual std::uint32_t current_pid() = 0;
};

ProcessControl& system_process_control();

struct CcSwitchTiming {
  Duration budget = std::chrono::seconds(5);
  Duration pause = std::chrono::milliseconds(100);
};

// The ids of running CC Switch processes in snapshot order, never this program's own.
Result<std::vector<std::uint32_t>> find_cc_switch_processes(ProcessControl& control);

// Ends every running CC Switch process that `control` shows, or says why it could not.
Status<> stop_cc_switch(ProcessControl& control, Clock& clock, CcSwitchTiming timing = {});

}  // namespace wrenlow::codex_home
