// A test tree for the fake ChatGPT app: an install root holding the fake as ChatGPT.exe with its
// scenario file, and a window registry folder. The fake finds the folder through the variable
// below, which the tree sets in the test's environment for every fake it starts; the program
// under test is given the folder as configuration (windows()).
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_windows.h"
#include "platform/environment.h"

namespace fake_chatgpt_app {

namespace fs = std::filesystem;

// The fake app's own setting: the folder it registers its windows in.
inline constexpr const char* kRegistryVariable = "WRENLOW_APP_WINDOW_REGISTRY";

inline std::string program() { return WRENLOW_FAKE_CHATGPT_APP; }

class Tree {
 public:
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "wrenlow-app-XXXXXX").string();
    if (::mkdtemp(pattern.data())) base_ = pattern;
    fs::create_directories(root());
    fs::create_directories(registry());
    (void)wrenlow::platform::set_environment_variable(kRegistryVariable, registry().string());
  }
  ~Tree() {
    std::error_code ec;
    if (!base_.empty()) fs::remove_all(base_, ec);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const fs::path& base() const { return base_; }
  fs::path root() const { return base_ / "ChatGPT"; }
  fs::path registry() const { return base_ / "windows"; }
  // The registry as the program's configuration names it.
  wrenlow::platform::WindowRegistry windows() const { return {registry()}; }
  fs::path exe() const { return root() / "ChatGPT.exe"; }

  // Puts the fake in the root under `name` with its scenario.
  void install(const nlohmann::json& scenario, const std::string& name = "ChatGPT.exe") const {
    fs::copy_file(program(), root() / name, fs::copy_options::overwrite_existing);
    std::ofstream(root() / "fake-app.json") << scenario.dump();
  }

  // The starts the fake recorded, oldest first.
  std::vector<nlohmann::json> launches() const {
    std::vector<nlohmann::json> all;
    std::ifstream in(root() / "launches.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) all.push_back(nlohmann::json::parse(line));
    return all;
  }

  // Waits until the fake has recorded `count` starts.
  std::vector<nlohmann::json> wait_for_launches(std::size_t count,
                                                std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto all = launches();
      if (all.size() >= count || std::chrono::steady_clock::now() >= give_up) return all;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The registry's request log ("close ID", "restore ID", "front ID").
  std::string requests() const {
    std::ifstream in(registry() / "requests.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Registers a window by hand, the way an app would.
  void write_window(std::uint64_t id, const std::string& lines) const {
    std::ofstream(registry() / (std::to_string(id) + ".window")) << lines;
  }

 private:
  fs::path base_;
};

}  // namespace fake_chatgpt_app
