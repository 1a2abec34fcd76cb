// Whether this Windows can sideload MSIX packages: one read-only PowerShell probe of a few machine
// facts, six checks drawn from them, and the verdict whether the portable copy should be installed
// instead; then the install plan that bundles the verdict with the chosen package and the app
// already installed. Nothing here fails: a machine that cannot be probed yields unknowns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/manifest.h"
#include "packages/msix_packages.h"
#include "packages/records.h"

namespace wrenlow::packages {

enum class CapabilityStatus { Available, Unavailable, Unknown };
// "available", "unavailable", "unknown".
std::string_view capability_status_text(CapabilityStatus status);

struct CapabilityCheck {
  std::string detail;
  CapabilityStatus status = CapabilityStatus::Unknown;

  bool operator==(const CapabilityCheck&) const = default;
};

struct MsixCapability {
  CapabilityCheck add_appx;
  CapabilityCheck appx_service;
  CapabilityCheck sideload_policy;
  CapabilityCheck app_installer;
  CapabilityCheck msix_deployment;
  CapabilityCheck metered;
  std::vector<std::string> notes;
  // Sideloading is blocked here; the portable copy should be installed instead.
  bool fallback_recommended = false;

  bool operator==(const MsixCapability&) const = default;
};

struct WindowsInstallPlan {
  std::optional<std::uint64_t> content_length;
  std::string version;
  std::string package_moniker;
  std::string download_url;
  std::string expected_sha256;  // lower case
  std::vector<std::string> notes;
  std::optional<std::string> installed_version;
  bool installed_is_current = false;
  bool msix_fallback_recommended = false;
  bool portable_fallback_available = false;

  bool operator==(const WindowsInstallPlan&) const = default;
};

// Runs the probe script and draws the verdict.
MsixCapability probe_windows_capabilities(const MsixSettings& settings = {});
// The six checks and notes of the probe's output; keys missing or of another type take their
// defaults, and output that is not JSON reads as a failed probe. The verdict is not drawn yet.
MsixCapability read_capability_probe(std::string_view output);
// A failed probe: every check unknown, one note.
MsixCapability failed_capability_probe();
std::string capability_probe_script();

// The verdict over the six checks (in the order of MsixCapability) and the notes so far.
MsixCapability assess_msix_capability(CapabilityCheck add_appx, CapabilityCheck appx_service,
                                      CapabilityCheck sideload_policy, CapabilityCheck app_installer,
                                      CapabilityCheck msix_deployment, CapabilityCheck metered,
                                      std::vector<std::string> notes);

WindowsInstallPlan plan_windows_install(const WindowsPackageSelection& selection, std::string_view expected_sha256,
                                        std::string_view download_url,
                                        const std::optional<InstalledWindowsCodex>& existing,
                                        const MsixCapability& capability, bool portable_fallback_available);

}  // namespace wrenlow::packages
