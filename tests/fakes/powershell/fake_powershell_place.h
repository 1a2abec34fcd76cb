// Puts the PowerShell test double where the library looks for Windows PowerShell
// (WINDIR\System32\WindowsPowerShell\v1.0\powershell.exe under a test's own WINDIR), gives it
// its answers and reads back what it was asked.
#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenlow_test {

class FakePowerShellPlace {
 public:
  // `windir` is the test's stand-in for the Windows folder; the double is linked into it.
  explicit FakePowerShellPlace(std::filesystem::path windir) : windir_(std::move(windir)) {
    const auto folder = program().parent_path();
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(WRENLOW_FAKE_POWERSHELL, program());
  }

  const std::filesystem::path& windir() const { return windir_; }
  std::filesystem::path program() const {
    return windir_ / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
  }

  // The whole scenario: script name → answer (see fake_powershell.cpp).
  void answer(const nlohmann::json& scenario) const {
    std::ofstream out(program().parent_path() / "powershell-scenario.json", std::ios::trunc);
    out << scenario.dump();
  }

  // One entry per call: {"script": name, "values": [literal values]}.
  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> all;
    std::ifstream in(program().parent_path() / "powershell-calls.jsonl");
    for (std::string line; std::getline(in, line);) all.push_back(nlohmann::json::parse(line));
    return all;
  }

  // An environment in which WINDIR names the test's folder and nothing else is set.
  std::optional<std::string> lookup(std::string_view name) const {
    if (name == "WINDIR") return windir_.string();
    return std::nullopt;
  }

 private:
  std::filesystem::path windir_;
};

}  // namespace wrenlow_test
