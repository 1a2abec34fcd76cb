// The library's shortcut repair for real, through the PowerShell double: the double stands where
// the library looks for PowerShell under the context's WINDIR, and the context's APPDATA (where the
// Start-menu shortcut and the app's language preferences go) is a folder of the test's own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "base/paths.h"
#include "fakes/powershell/fake_powershell_place.h"

namespace wrenlow::chatgpt::testing {

class ShortcutDouble {
 public:
  // `folder` holds the stand-ins for the Windows folder and the roaming profile.
  explicit ShortcutDouble(const std::filesystem::path& folder)
      : powershell_(folder / "Windows"), roaming_(folder / "Roaming") {
    std::filesystem::create_directories(roaming_);
    succeed();
  }

  // Puts WINDIR and APPDATA into a context's variables.
  void add_to(std::map<std::string, std::string>& variables) const {
    variables["WINDIR"] = path_to_utf8(powershell_.windir());
    variables["APPDATA"] = path_to_utf8(roaming_);
  }
  // A context's lookup with WINDIR and APPDATA answered here.
  EnvironmentLookup over(EnvironmentLookup base) const {
    return [windir = path_to_utf8(powershell_.windir()), appdata = path_to_utf8(roaming_),
            base = std::move(base)](std::string_view name) -> std::optional<std::string> {
      if (name == "WINDIR") return windir;
      if (name == "APPDATA") return appdata;
      return base ? base(name) : std::nullopt;
    };
  }

  void succeed() const {
    powershell_.answer(
        {{"start_menu_shortcut", nlohmann::json::object()}, {"desktop_shortcut", nlohmann::json::object()}});
  }
  // The Start-menu script fails as PowerShell does, with its error text.
  void fail(const std::string& error) const {
    powershell_.answer({{"start_menu_shortcut", {{"exitCode", 1}, {"stderr", error}}},
                        {"desktop_shortcut", nlohmann::json::object()}});
  }

  // The root of each repair, oldest first: a repair makes the Start-menu shortcut first, whose
  // working folder (its script's fifth literal) is the root.
  std::vector<std::filesystem::path> roots() const {
    std::vector<std::filesystem::path> all;
    for (const nlohmann::json& call : powershell_.calls())
      if (call["script"] == "start_menu_shortcut") all.push_back(path_from_utf8(call["values"][4].get<std::string>()));
    return all;
  }
  // Each repair not noted yet, in its place among a test's steps: "shortcuts" at `root`, else
  // "shortcuts elsewhere".
  void note_repairs(std::vector<std::string>& steps, const std::filesystem::path& root) {
    const std::vector<std::filesystem::path> all = roots();
    for (; noted_ < all.size(); ++noted_) steps.push_back(all[noted_] == root ? "shortcuts" : "shortcuts elsewhere");
  }
  // The app's Local State there, which the language preferences write.
  std::filesystem::path local_state() const { return roaming_ / "Codex" / "web" / "Codex" / "Local State"; }

 private:
  wrenlow_test::FakePowerShellPlace powershell_;
  std::filesystem::path roaming_;
  std::size_t noted_ = 0;
};

}  // namespace wrenlow::chatgpt::testing
