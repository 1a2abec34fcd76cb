// Test helper: asks Python's tomllib what TOML texts hold, as an independent check of the
// editor's output. One Python run answers a whole batch of texts.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/system_info.h"

namespace wrenlow::codex_home::testing {

// The data of each text as tomllib reads it, or none where tomllib refuses the text.
inline std::vector<std::optional<nlohmann::json>> toml_oracle_all(const std::vector<std::string>& texts) {
  static int counter = 0;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("wrenlow-toml-oracle-" + std::to_string(platform::current_process_id().value) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  std::string command = "/usr/bin/python3 '" + std::string(WRENLOW_TOML_ORACLE) + "'";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto file = dir / (std::to_string(i) + ".toml");
    std::ofstream out(file, std::ios::binary);
    out.write(texts[i].data(), static_cast<std::streamsize>(texts[i].size()));
    command += " '" + file.string() + "'";
  }
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe != nullptr) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << "the tomllib oracle did not run";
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

inline std::optional<nlohmann::json> toml_oracle(const std::string& text) {
  return toml_oracle_all({text}).front();
}

}  // namespace wrenlow::codex_home::testing
