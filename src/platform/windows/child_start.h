// Preparing and starting one child with CreateProcessW: its program found the way the seam says,
// its command line quoted for the C runtime's parser, its environment, its three standard
// streams and its job. Private to src/platform/windows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/process.h"
#include "platform/windows/win32.h"

namespace wrenlow::platform::win32 {

struct StartedChild {
  UniqueHandle process;
  UniqueHandle job;  // none when the system refused to put the child in one
  DWORD pid = 0;
};

class ChildStart {
 public:
  // A name without a folder separator is looked up in this program's PATH.
  Status<> set_program(const std::string& program);
  std::vector<std::string> arguments;
  std::vector<EnvChange> env;
  std::optional<std::filesystem::path> cwd;
  ChildCreation creation;

  // Standard stream `slot` (0 input, 1 output, 2 error) of the child: this program's own, the
  // null device, or a new pipe whose other end is answered.
  Status<> inherit_stream(DWORD standard, int slot);
  Status<> null_stream(int slot);
  Result<UniqueHandle> pipe_stream(int slot);

  Result<StartedChild> run();

 private:
  std::filesystem::path program_;
  std::string program_text_;
  UniqueHandle streams_[3];
};

// One argument as the C runtime's command-line parser reads it back (exposed for tests).
std::wstring quote_argument(std::wstring_view argument);

// The creation flags CreateProcessW gets for `creation` (exposed for tests). A child is always
// started suspended, so that it is in its job before it can start anything itself.
DWORD creation_flags(const ChildCreation& creation);

// The system's taskkill with `arguments`, by its full path under System32 (so that no program of
// that name elsewhere on the search path can stand in for it), with this program's standard
// streams and no console window of its own. The error is the system's text for why the System32
// folder is unknown.
Result<ChildCommand> taskkill_command(std::vector<std::string> arguments);

}  // namespace wrenlow::platform::win32
