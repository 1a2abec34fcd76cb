// The refusals of Windows' file system that the portable install meets (a held file refuses a
// rename for a moment, a folder with an open file inside refuses its removal), played over the
// real file system: a rename or a removal goes to the system unless `on_rename` / `on_remove`
// answer an error first, and the waits between retries are noted instead of slept.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "packages/portable_install.h"

namespace wrenlow_test {

class FakePortableFs {
 public:
  using Path = std::filesystem::path;

  // Answers the refusal of a rename or a removal; none: the system does it.
  std::function<std::optional<std::error_code>(const Path& from, const Path& to)> on_rename;
  std::function<std::optional<std::error_code>(const Path& folder)> on_remove;
  // Runs after each rename the system did.
  std::function<void(const Path& from, const Path& to)> after_rename;
  // The waits the retries asked for, in order.
  std::vector<std::chrono::milliseconds> slept;
  // Every rename asked for, refused or not, in order.
  std::vector<std::pair<Path, Path>> renames;

  // The steps to hand to the install; they must not outlive this object.
  wrenlow::packages::PortableFsOps ops() {
    wrenlow::packages::PortableFsOps o;
    o.sleep = [this](std::chrono::milliseconds d) { slept.push_back(d); };
    o.rename = [this](const Path& from, const Path& to) -> std::error_code {
      renames.emplace_back(from, to);
      if (on_rename) {
        if (auto refused = on_rename(from, to)) return *refused;
      }
      std::error_code ec;
      std::filesystem::rename(from, to, ec);
      if (!ec && after_rename) after_rename(from, to);
      return ec;
    };
    o.remove_all = [this](const Path& folder) -> std::error_code {
      if (on_remove) {
        if (auto refused = on_remove(folder)) return *refused;
      }
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
      return ec;
    };
    return o;
  }
};

}  // namespace wrenlow_test
