// Versions of the ChatGPT app, and the app's own package.json read out of its app.asar archive
// without unpacking it. Every read here is pure: a failure is an absent value, never an error.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace wrenlow::packages {

// Four parts compared in order; parts the text does not give are 0.
using AppVersion = std::array<std::uint64_t, 4>;

struct PackageJson {
  std::string version;
  std::optional<std::string> name;
  std::optional<std::string> codexWindowsAppContainedCore;

  bool operator==(const PackageJson&) const = default;
};
WRENLOW_JSON_RECORD(PackageJson, required("version", &PackageJson::version), optional("name", &PackageJson::name),
                    optional("codexWindowsAppContainedCore", &PackageJson::codexWindowsAppContainedCore));

std::optional<AppVersion> parse_app_version(std::string_view text);
// Numerically when both texts are versions, else byte by byte.
std::strong_ordering compare_app_versions(std::string_view left, std::string_view right);

// The three usual places of app.asar under an install root, and a searched fourth when none of
// them holds a file.
std::vector<std::filesystem::path> asar_candidate_paths(const std::filesystem::path& install_root);
// The first entry named "app.asar" in the folder or below it, down to six levels.
std::optional<std::filesystem::path> find_app_asar(const std::filesystem::path& folder, int depth);
std::optional<PackageJson> read_asar_package_json(const std::filesystem::path& archive);

std::optional<std::string> installed_app_version(const std::filesystem::path& install_root);
std::optional<std::string> installed_app_package_name(const std::filesystem::path& install_root);
bool app_declares_contained_core(const std::filesystem::path& install_root);

}  // namespace wrenlow::packages
