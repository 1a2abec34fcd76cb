// The real ASAR packer (@electron/asar, installed into tests/peers by scripts/bootstrap).
#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

#include "base/path_text.h"
#include "platform/environment.h"

namespace wrenlow::packages::testing {

// The packer's command-line script, or none when tests/peers is not installed.
inline std::optional<std::filesystem::path> asar_packer() {
  const auto source = platform::environment_variable("WRENLOW_SOURCE_DIR");
  if (!source) return std::nullopt;
  const std::filesystem::path cli = path_from_utf8(*source) / "tests/peers/node_modules/@electron/asar/bin/asar.js";
  std::error_code ec;
  if (!std::filesystem::exists(cli, ec)) return std::nullopt;
  return cli;
}

}  // namespace wrenlow::packages::testing
