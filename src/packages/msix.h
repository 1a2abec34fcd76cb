// AppxManifest.xml of an MSIX package, read out of the package (a ZIP archive) or from text: the
// package identity, the first application's executable, the package dependencies; the check of
// a downloaded package's identity against what the mirror promised.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/error.h"

namespace wrenlow::packages {

inline constexpr std::string_view kExpectedMsixPackageName = "DideRI.Vivid";

// The attributes of the Identity element, verbatim except `resource_id` (trimmed; absent when
// missing or blank).
struct MsixPackageIdentity {
  std::string name;
  std::string publisher;
  std::string version;
  std::string processor_architecture;
  std::optional<std::string> resource_id;

  bool operator==(const MsixPackageIdentity&) const = default;
};

// One PackageDependency element; every field trimmed, the optional ones absent when blank.
struct MsixPackageDependency {
  std::string name;
  std::optional<std::string> publisher;
  std::optional<std::string> min_version;
  std::optional<std::string> processor_architecture;

  bool operator==(const MsixPackageDependency&) const = default;
};

PackageResult<MsixPackageIdentity> read_msix_manifest(const std::filesystem::path& package);
PackageResult<std::vector<MsixPackageDependency>> read_msix_dependencies(const std::filesystem::path& package);

PackageResult<MsixPackageIdentity> parse_msix_identity(std::string_view manifest);
PackageResult<std::vector<MsixPackageDependency>> parse_package_dependencies(std::string_view manifest);
// The Executable of the first Application element; absent for text that is not XML.
std::optional<std::string> manifest_application_executable(std::string_view manifest);

// The name must be the expected package, the version exactly `expected_version`; the
// architecture is compared only when one is expected.
PackageStatus validate_msix_identity(const MsixPackageIdentity& identity, std::string_view expected_version,
                                     std::optional<std::string_view> expected_architecture);

// The Windows framework packages (VCLibs, Windows App Runtime, UI.Xaml, .NET Native).
bool is_framework_package_name(std::string_view name);
std::vector<MsixPackageDependency> framework_dependencies(const std::vector<MsixPackageDependency>& dependencies);

}  // namespace wrenlow::packages
