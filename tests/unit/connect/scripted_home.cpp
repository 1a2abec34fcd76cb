#include "unit/connect/scripted_home.h"

#include <atomic>
#include <fstream>

#include "platform/process.h"

namespace wrenlow::connect::testing {
namespace fs = std::filesystem;

namespace {

// As in the program itself: a write to a child that has gone must fail, not end the process.
const bool kBrokenPipeIgnored = [] {
  platform::ignore_broken_pipe_signal();
  return true;
}();

std::vector<nlohmann::json> read_lines(const fs::path& file) {
  std::vector<nlohmann::json> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line, nullptr, false));
  return out;
}
}  // namespace

ScriptedHome::ScriptedHome() {
  static std::atomic<int> counter{0};
  dir_ = fs::temp_directory_path() /
         ("wrenlow-app-server-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
          std::to_string(counter++));
  fs::create_directories(dir_);
}

ScriptedHome::~ScriptedHome() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void ScriptedHome::script(const nlohmann::json& steps) const { std::ofstream(dir_ / "scenario.json") << steps.dump(); }

void ScriptedHome::script_exec(const nlohmann::json& steps) const {
  std::ofstream(dir_ / "exec-scenario.json") << steps.dump();
}

CodexRunConfig ScriptedHome::config() const {
  return CodexRunConfig{WRENLOW_FAKE_APP_SERVER, dir_, dir_, "", "danger-full-access"};
}

std::vector<nlohmann::json> ScriptedHome::received() const { return read_lines(dir_ / "received.jsonl"); }
std::vector<nlohmann::json> ScriptedHome::exec_runs() const { return read_lines(dir_ / "exec-args.jsonl"); }

nlohmann::json initialized_then(nlohmann::json steps) {
  nlohmann::json all = nlohmann::json::array({{{"expect", "initialize"}}, {{"reply", nlohmann::json::object()}}});
  for (auto& step : steps) all.push_back(std::move(step));
  return all;
}

}  // namespace wrenlow::connect::testing
