// Test helper: asks Python's tomllib what TOML texts hold, as an independent check of the
// editor's output. One Python run answers a whole batch of texts.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "platform/process.h"
#include "platform/system_info.h"

namespace wrenlow::codex_home::testing {

// The data of each text as tomllib reads it, or none where tomllib refuses the text.
inline std::vector<std::optional<nlohmann::json>> toml_oracle_all(const std::vector<std::string>& texts) {
  static int counter = 0;
  const auto dir =
      std::filesystem::temp_directory_path() /
      ("wrenlow-toml-oracle-" + std::to_string(platform::current_process_id().value) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  platform::ChildCommand command;
  command.program = "/usr/bin/python3";
  command.args = {WRENLOW_TOML_ORACLE};
  command.stdin_mode = platform::StdinMode::Null;
  command.stdout_mode = platform::OutputMode::Pipe;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto file = dir / (std::to_string(i) + ".toml");
    std::ofstream out(file, std::ios::binary);
    out.write(texts[i].data(), static_cast<std::streamsize>(texts[i].size()));
    command.args.push_back(path_to_utf8(file));
  }
  std::string output;
  if (auto child = platform::spawn_child(command); child.ok()) {
    const auto status = child->wait();
    output = child->take_stdout();
    EXPECT_TRUE(status.ok() && *status == platform::ExitStatus::exited(0)) << "the tomllib oracle did not run";
  } else {
    ADD_FAILURE() << "the tomllib oracle did not start: " << child.error();
  }
  std::filesystem::remove_all(dir);
  std::vector<std::optional<nlohmann::json>> result(texts.size());
  const nlohmann::json answers = nlohmann::json::parse(output, nullptr, false);
  EXPECT_TRUE(answers.is_array() && answers.size() == texts.size()) << "oracle output: " << output;
  if (!answers.is_array() || answers.size() != texts.size()) return result;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!answers[i].is_null()) result[i] = answers[i];
  }
  return result;
}

inline std::optional<nlohmann::json> toml_oracle(const std::string& text) { return toml_oracle_all({text}).front(); }

}  // namespace wrenlow::codex_home::testing
