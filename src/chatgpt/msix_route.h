// The MSIX route: the registered package, its sideload, its launch check and its removal. Only
// Windows can register a package, so the commands reach it through this interface; the program's
// own route is the package library's, and tests stand in for Windows with one fake.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "packages/error.h"
#include "packages/records.h"
#include "platform/app_windows.h"

namespace wrenlow::chatgpt {

struct MirrorMetadata;

// Whether the MSIX route may be tried for a verified package: the capability probe's verdict as
// the install plan carries it, and the framework dependency precheck's.
struct MsixRouteVerdict {
  bool portable_fallback_recommended = false;
  // The precheck ran to completion and found framework packages missing.
  bool dependencies_missing = false;
};

// The launch check of a freshly registered package.
struct MsixHealthVerdict {
  bool healthy = false;
  std::string detail;
};

class MsixRoute {
 public:
  virtual ~MsixRoute() = default;

  // The newest registered package (source "msix"), or nothing; never fails.
  virtual std::optional<packages::InstalledWindowsCodex> registered_install() = 0;
  // The full name of the registered package, or nothing.
  virtual std::optional<std::string> registered_full_name() = 0;
  virtual MsixRouteVerdict assess(const std::filesystem::path& package, const MirrorMetadata& offer,
                                  const std::optional<packages::InstalledWindowsCodex>& previous) = 0;
  // Ends the processes running from the registered package, without a grace period.
  virtual packages::PackageStatus close_processes() = 0;
  virtual packages::PackageResult<packages::MsixSideloadReport> sideload(const std::filesystem::path& package,
                                                                         std::string_view moniker) = 0;
  // Activates the registered package and closes it again.
  virtual MsixHealthVerdict check_health() = 0;
  // Every registered package of the app.
  virtual packages::PackageResult<packages::MsixRemoveReport> remove_packages() = 0;
  // The package of exactly this full name.
  virtual packages::PackageResult<packages::MsixRemoveReport> remove_package(std::string_view full_name) = 0;
};

// The package library's route, as Windows carries it out; a shutdown asks the app's windows in
// `windows` to close.
std::shared_ptr<MsixRoute> library_msix_route(const platform::WindowRegistry& windows);

}  // namespace wrenlow::chatgpt
