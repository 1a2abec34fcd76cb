// Process entry: everything happens in wrenlow::app::run; this file only prepares the process and
// wires in the parts of the program that run needs.
#include <string>
#include <vector>

#include "app/startup.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "records/weixin_connect.h"
#include "shell/desktop_entry.h"

namespace {

wrenlow::app::StartupDeps program_parts() {
  wrenlow::app::StartupDeps deps;
  // The tray's status line reads the WeChat connection's state; until the connection itself is
  // part of the program it is always the state of a connection that was never started.
  wrenlow::shell::add_desktop_parts(deps, [] { return wrenlow::records::default_weixin_status().state; });
  // Worker bodies join here as their subsystems are built; until then their modes say so and end
  // with exit code 1.
  return deps;
}

}  // namespace

int main(int argc, char** argv) {
  wrenlow::platform::ignore_broken_pipe_signal();
  // Changes the environment, so it must run before any thread exists.
  wrenlow::platform::fill_windows_folder_variables();
  std::vector<std::string> args(argv, argv + argc);
  return wrenlow::app::run(args, program_parts());
}
