#include "chatgpt/msix_route.h"

#include "chatgpt/mirror_metadata.h"
#include "packages/capability.h"
#include "packages/msix_packages.h"

namespace wrenlow::chatgpt {
namespace {

class LibraryMsixRoute final : public MsixRoute {
 public:
  explicit LibraryMsixRoute(const platform::WindowRegistry& windows) { settings_.windows = windows; }

  std::optional<packages::InstalledWindowsCodex> registered_install() override {
    return packages::registered_msix_install(settings_);
  }

  std::optional<std::string> registered_full_name() override {
    auto name = packages::registered_msix_full_name(settings_);
    if (!name) return std::nullopt;
    return name.value();
  }

  MsixRouteVerdict assess(const std::filesystem::path& package, const MirrorMetadata& offer,
                          const std::optional<packages::InstalledWindowsCodex>& previous) override {
    const packages::MsixDependencyPrecheck precheck = packages::precheck_msix_dependencies(package, settings_);
    const packages::MsixCapability capability = packages::probe_windows_capabilities(settings_);
    const packages::WindowsInstallPlan plan = packages::plan_windows_install(
        offer.selection, offer.package_sha256, offer.package_url, previous, capability, true);
    return MsixRouteVerdict{plan.msix_fallback_recommended, precheck.checked && !precheck.missing.empty()};
  }

  packages::PackageStatus close_processes() override { return packages::close_msix_processes(0, settings_); }

  packages::PackageResult<packages::MsixSideloadReport> sideload(const std::filesystem::path& package,
                                                                 std::string_view moniker) override {
    return packages::sideload_msix(package, moniker, settings_);
  }

  MsixHealthVerdict check_health() override {
    const packages::MsixHealthReport report = packages::check_msix_health(settings_);
    return MsixHealthVerdict{report.healthy, report.message};
  }

  packages::PackageResult<packages::MsixRemoveReport> remove_packages() override {
    return packages::remove_msix_packages(settings_);
  }

  packages::PackageResult<packages::MsixRemoveReport> remove_package(std::string_view full_name) override {
    return packages::remove_msix_package_exact(full_name, settings_);
  }

 private:
  packages::MsixSettings settings_;
};

}  // namespace

std::shared_ptr<MsixRoute> library_msix_route(const platform::WindowRegistry& windows) {
  return std::make_shared<LibraryMsixRoute>(windows);
}

}  // namespace wrenlow::chatgpt
