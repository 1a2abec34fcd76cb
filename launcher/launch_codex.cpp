// LaunchCodex: the small program written into every portable copy of the ChatGPT app. Started
// from the copy's folder, it hands the start to the program that manages the copy (its launch
// manager), so the app starts with the program's localization and launch logic; without a
// manager it starts the app's entry executable itself, in the portable environment.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/path_text.h"
#include "base/result.h"
#include "base/text.h"
#include "io/whole_file.h"
#include "packages/chatgpt_app.h"
#include "packages/portable_environment.h"
#include "platform/error_dialog.h"
#include "platform/own_program.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using wrenlow::err;
using wrenlow::Result;
using wrenlow::Status;

constexpr std::string_view kVerifyFlag = "--wrenlow-verify-localization";
constexpr std::string_view kLaunchModeFlag = "--wrenlow-launch-portable-v1";
constexpr std::string_view kVerifyModeFlag = "--wrenlow-verify-portable-v1";
constexpr std::string_view kManagerFile = "wrenlow-launch-manager.txt";
constexpr std::string_view kTargetFile = "codex-portable-launcher.txt";
constexpr std::string_view kOwnName = "launchcodex.exe";
constexpr std::string_view kManagerNames[] = {"wren-low.exe", "Wrenlow.exe"};
constexpr int kAncestorsSearched = 4;
constexpr std::string_view kManagerUnavailable =
    "Wrenlow launch manager is unavailable. Repair the shortcut in Wrenlow.";

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool accepted_manager_name(const fs::path& path) {
  if (!path.has_filename()) return false;
  const std::string name = wrenlow::to_ascii_lower(wrenlow::utf8_lossy(wrenlow::path_to_utf8(path.filename())));
  return name == "wrenlow.exe" || name == "wren-low.exe";
}

// The manager named in the folder's manager file, else the first accepted name in one of the
// nearest ancestors. A candidate that is not usable is an error: a wrong path written by the
// program is never replaced by a guess.
Result<std::optional<fs::path>> find_launch_manager(const fs::path& folder) {
  std::optional<fs::path> candidate;
  if (auto named = wrenlow::io::read_file(folder / wrenlow::path_from_utf8(kManagerFile)); named.ok()) {
    candidate = wrenlow::path_from_utf8(wrenlow::trim_white_space(*named));
  } else {
    fs::path at = folder;
    for (int i = 0; i < kAncestorsSearched && !candidate && at.has_relative_path() && at.parent_path() != at; ++i) {
      at = at.parent_path();
      for (const std::string_view name : kManagerNames) {
        if (const fs::path named_here = at / wrenlow::path_from_utf8(name); is_file(named_here)) {
          candidate = named_here;
          break;
        }
      }
    }
    if (!candidate) return std::optional<fs::path>();
  }
  if (!candidate->is_absolute() || !is_file(*candidate) || !accepted_manager_name(*candidate))
    return err(std::string(kManagerUnavailable));
  return candidate;
}

wrenlow::platform::ChildCommand manager_command(const fs::path& manager, std::string_view mode,
                                                const fs::path& folder) {
  wrenlow::platform::ChildCommand command;
  command.program = wrenlow::path_to_utf8(manager);
  command.args = {std::string(mode), wrenlow::path_to_utf8(folder)};
  command.cwd = folder;
  command.stdin_mode = wrenlow::platform::StdinMode::Null;
  command.stdout_mode = wrenlow::platform::OutputMode::Discard;
  command.stderr_mode = wrenlow::platform::OutputMode::Discard;
  return command;
}

// Only a plain file name of an executable other than this launcher.
bool valid_target(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string_view::npos) return false;
  const std::string lower = wrenlow::to_ascii_lower(name);
  return lower != kOwnName && lower.ends_with(".exe");
}

Status<> start_directly(const fs::path& folder, const std::vector<std::string>& args) {
  WRENLOW_TRY(const std::string text, wrenlow::io::read_file(folder / wrenlow::path_from_utf8(kTargetFile)));
  const std::string_view name = wrenlow::trim_white_space(text);
  if (!valid_target(name)) return err("Invalid portable launch target. Reinstall with Wrenlow.");
  const fs::path target = folder / wrenlow::path_from_utf8(name);
  wrenlow::platform::ChildCommand command;
  command.program = wrenlow::path_to_utf8(target);
  WRENLOW_TRY_STATUS(wrenlow::packages::configure_portable_environment(command, target, true));
  command.env.push_back({std::string(wrenlow::packages::chatgpt_app::kSparkleEnabledVariable), std::string("false")});
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.stdin_mode = wrenlow::platform::StdinMode::Null;
  command.stdout_mode = wrenlow::platform::OutputMode::Discard;
  command.stderr_mode = wrenlow::platform::OutputMode::Discard;
  WRENLOW_TRY(auto child, wrenlow::platform::spawn_child(command));
  (void)child;  // the app runs on by itself
  return {};
}

Status<> run(const std::vector<std::string>& args) {
  const bool verify = !args.empty() && args[0] == kVerifyFlag;
  WRENLOW_TRY(const fs::path own, wrenlow::platform::own_executable_path());
  if (!own.has_parent_path()) return err("missing launcher directory");
  const fs::path folder = own.parent_path();
  WRENLOW_TRY(const auto manager, find_launch_manager(folder));
  if (!manager) return start_directly(folder, args);
  if (!verify) {
    // Not waited for; only a manager that could not be started at all is a failure here.
    WRENLOW_TRY(auto child, wrenlow::platform::spawn_child(manager_command(*manager, kLaunchModeFlag, folder)));
    (void)child;
    return {};
  }
  WRENLOW_TRY(auto child, wrenlow::platform::spawn_child(manager_command(*manager, kVerifyModeFlag, folder)));
  WRENLOW_TRY(const auto status, child.wait());
  if (status != wrenlow::platform::ExitStatus::exited(0)) return err("Localized startup verification failed");
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = wrenlow::platform::command_line_arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  auto outcome = run(args);
  if (outcome.ok()) return 0;
  if (args.empty() || args[0] != kVerifyFlag)
    wrenlow::platform::show_error_dialog("Codex portable launcher", "Codex could not start.\n\n" + outcome.error());
  return 1;
}
