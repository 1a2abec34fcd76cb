#include "packages/capability.h"

#include <chrono>

#include "base/text.h"
#include "json/json.h"
#include "packages/app_version.h"
#include "packages/diagnostics.h"

namespace wrenlow::packages {
namespace {

constexpr std::string_view kTarget = "wrenlow_windows_chatgpt::capability";

constexpr std::string_view kProbeScript = R"PS($ErrorActionPreference = 'SilentlyContinue'
$languageMode = [string]$ExecutionContext.SessionState.LanguageMode
$constrained = ($languageMode -eq 'ConstrainedLanguage')
$addAppx = Get-Command Add-AppxPackage -ErrorAction SilentlyContinue
$appxSvc = Get-Service AppXSvc -ErrorAction SilentlyContinue
$appInstaller = Get-AppxPackage -Name Microsoft.DesktopAppInstaller -ErrorAction SilentlyContinue | Select-Object -First 1
$allowAllTrustedApps = $null
$allowAllTrustedAppsSource = ''
foreach ($p in @('HKLM:\SOFTWARE\Policies\Microsoft\Windows\Appx', 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\AppModelUnlock')) {
  try {
    $value = [int]((Get-ItemProperty -Path $p -Name AllowAllTrustedApps -ErrorAction Stop).AllowAllTrustedApps)
    $allowAllTrustedApps = $value
    $allowAllTrustedAppsSource = $p
    break
  } catch {}
}
$meteredKnown = $false
$metered = $null
$networkCostType = ''
if (-not $constrained) {
  try {
    $connectionProfile = [Windows.Networking.Connectivity.NetworkInformation,Windows.Networking.Connectivity,ContentType=WindowsRuntime]::GetInternetConnectionProfile()
    if ($null -ne $connectionProfile) {
      $cost = $connectionProfile.GetConnectionCost()
      $costType = [string]$cost.NetworkCostType
      $isMetered = ($costType -ne 'Unrestricted' -or [bool]$cost.Roaming -or [bool]$cost.OverDataLimit)
      $meteredKnown = $true
      $networkCostType = $costType
      $metered = $isMetered
    }
  } catch {
    $meteredKnown = $false
    $metered = $null
    $networkCostType = ''
  }
}
$msixDeploymentKnown = $false
$msixDeploymentOk = $false
$msixDeploymentError = ''
if ($constrained) {
  $msixDeploymentError = 'PackageManager probe skipped in ConstrainedLanguage'
} else {
  try {
    $packageManager = New-Object -TypeName Windows.Management.Deployment.PackageManager -ErrorAction Stop
    $msixDeploymentKnown = $true
    $msixDeploymentOk = ($null -ne $packageManager)
  } catch {
    $msixDeploymentKnown = $true
    $msixDeploymentOk = $false
    $hresult = 0
    try { $hresult = [int]$_.Exception.HResult } catch { $hresult = 0 }
    if ($hresult -ne 0) {
      $msixDeploymentError = '{0} (HRESULT=0x{1:X8})' -f $_.Exception.Message, $hresult
    } else {
      $msixDeploymentError = [string]$_.Exception.Message
    }
  }
}
@{
  languageMode = $languageMode
  addAppxPackage = [bool]$addAppx
  appxSvcExists = [bool]$appxSvc
  appxSvcStatus = if ($appxSvc) { [string]$appxSvc.Status } else { '' }
  appxSvcStartType = if ($appxSvc) { [string]$appxSvc.StartType } else { '' }
  appInstallerInstalled = [bool]$appInstaller
  appInstallerVersion = if ($appInstaller) { [string]$appInstaller.Version } else { '' }
  allowAllTrustedApps = $allowAllTrustedApps
  allowAllTrustedAppsSource = $allowAllTrustedAppsSource
  meteredKnown = $meteredKnown
  metered = $metered
  networkCostType = $networkCostType
  msixDeploymentKnown = $msixDeploymentKnown
  msixDeploymentOk = $msixDeploymentOk
  msixDeploymentError = $msixDeploymentError
} | ConvertTo-Json -Compress
)PS";

constexpr std::string_view kProbeFailedDetail = "PowerShell capability probe failed";

CapabilityCheck check(std::string detail, CapabilityStatus status) { return {std::move(detail), status}; }

}  // namespace

std::string_view capability_status_text(CapabilityStatus status) {
  switch (status) {
    case CapabilityStatus::Available:
      return "available";
    case CapabilityStatus::Unavailable:
      return "unavailable";
    case CapabilityStatus::Unknown:
      break;
  }
  return "unknown";
}

std::string capability_probe_script() { return std::string(kProbeScript); }

MsixCapability failed_capability_probe() {
  MsixCapability capability;
  for (CapabilityCheck* c : {&capability.add_appx, &capability.appx_service, &capability.sideload_policy,
                             &capability.app_installer, &capability.msix_deployment, &capability.metered})
    *c = check(std::string(kProbeFailedDetail), CapabilityStatus::Unknown);
  capability.notes = {"Could not complete Windows capability probe."};
  return capability;
}

MsixCapability read_capability_probe(std::string_view output) {
  // Looked up key by key, like the object PowerShell printed: a repeated key keeps its last value.
  auto parsed = json::parse(output, {.duplicates = json::Duplicates::KeepLast});
  if (!parsed.ok()) return failed_capability_probe();
  const json::Value& v = *parsed;
  const auto flag = [&v](std::string_view key) { return v.get_bool(key).value_or(false); };
  const auto text = [&v](std::string_view key) { return std::string(v.get_string(key).value_or("")); };
  using S = CapabilityStatus;
  MsixCapability c;
  c.add_appx = flag("addAppxPackage") ? check("Add-AppxPackage command is present", S::Available)
                                      : check("Add-AppxPackage command is not present", S::Unavailable);
  if (!flag("appxSvcExists"))
    c.appx_service = check("AppXSvc service is missing", S::Unavailable);
  else if (equals_ignore_ascii_case(text("appxSvcStartType"), "disabled"))
    c.appx_service = check("AppXSvc service is disabled", S::Unavailable);
  else
    c.appx_service =
        check("AppXSvc is " + text("appxSvcStatus") + ", start type " + text("appxSvcStartType"), S::Available);
  const json::Value* policy = v.get("allowAllTrustedApps");
  const auto policy_value = policy && policy->is_number() && policy->as_number()->is_integer()
                                ? policy->as_i64()
                                : std::optional<std::int64_t>();
  const std::string source = text("allowAllTrustedAppsSource");
  if (!policy_value)
    c.sideload_policy = check("AllowAllTrustedApps is not explicitly set", S::Unknown);
  else if (*policy_value == 0)
    c.sideload_policy = check("AllowAllTrustedApps=0 at " + source, S::Unavailable);
  else if (*policy_value == 1)
    c.sideload_policy = check("AllowAllTrustedApps=1 at " + source, S::Available);
  else
    c.sideload_policy = check("AllowAllTrustedApps=" + std::to_string(*policy_value) + " at " + source, S::Unknown);
  c.app_installer = flag("appInstallerInstalled")
                        ? check("Desktop App Installer " + text("appInstallerVersion"), S::Available)
                        : check("Desktop App Installer package was not detected", S::Unknown);
  if (flag("msixDeploymentKnown") && flag("msixDeploymentOk"))
    c.msix_deployment = check("PackageManager (MSIX deployment runtime) activates", S::Available);
  else if (flag("msixDeploymentKnown"))
    c.msix_deployment = check(
        "PackageManager (MSIX deployment runtime) cannot activate: " + text("msixDeploymentError"), S::Unavailable);
  else
    c.msix_deployment = check("MSIX deployment (PackageManager) could not be probed", S::Unknown);
  if (flag("meteredKnown") && flag("metered"))
    c.metered = check("current connection is metered (" + text("networkCostType") + ")", S::Unavailable);
  else if (flag("meteredKnown"))
    c.metered = check("current connection is not metered (" + text("networkCostType") + ")", S::Available);
  else
    c.metered = check("WinRT network cost could not be read", S::Unknown);
  c.notes.emplace_back("Certificate trust is verified after the MSIX is staged.");
  if (text("languageMode") == "ConstrainedLanguage")
    c.notes.emplace_back("PowerShell is running in ConstrainedLanguage; restricted WinRT probes remain unknown.");
  return c;
}

MsixCapability assess_msix_capability(CapabilityCheck add_appx, CapabilityCheck appx_service,
                                      CapabilityCheck sideload_policy, CapabilityCheck app_installer,
                                      CapabilityCheck msix_deployment, CapabilityCheck metered,
                                      std::vector<std::string> notes) {
  using S = CapabilityStatus;
  const bool blocked = appx_service.status == S::Unavailable || add_appx.status == S::Unavailable ||
                       sideload_policy.status == S::Unavailable || msix_deployment.status == S::Unavailable;
  if (blocked) {
    notes.emplace_back(msix_deployment.status == S::Unavailable
                           ? "MSIX deployment is broken on this machine (the PackageManager COM class is not "
                             "registered, e.g. 0x80040154); using the portable build."
                           : "MSIX sideloading appears blocked; use the portable fallback when available.");
    emit_diagnostic(DiagnosticLevel::Warn, kTarget,
                    "MSIX sideload blocked; recommending portable fallback reason=" + notes.back());
  } else if (sideload_policy.status == S::Unknown) {
    notes.emplace_back(
        "Sideload policy is not explicitly enabled; installation may still succeed on modern Windows and will fall "
        "back if it fails.");
  }
  return MsixCapability{
      std::move(add_appx),        std::move(appx_service), std::move(sideload_policy), std::move(app_installer),
      std::move(msix_deployment), std::move(metered),      std::move(notes),           blocked};
}

MsixCapability probe_windows_capabilities(const MsixSettings& settings) {
  auto output = run_powershell_query(capability_probe_script(), settings.powershell);
  MsixCapability read = output.ok() ? read_capability_probe(*output) : failed_capability_probe();
  return assess_msix_capability(std::move(read.add_appx), std::move(read.appx_service), std::move(read.sideload_policy),
                                std::move(read.app_installer), std::move(read.msix_deployment), std::move(read.metered),
                                std::move(read.notes));
}

WindowsInstallPlan plan_windows_install(const WindowsPackageSelection& selection, std::string_view expected_sha256,
                                        std::string_view download_url,
                                        const std::optional<InstalledWindowsCodex>& existing,
                                        const MsixCapability& capability, bool portable_fallback_available) {
  WindowsInstallPlan plan;
  plan.content_length = selection.content_length;
  plan.version = selection.version;
  plan.package_moniker = selection.package_moniker;
  plan.download_url = std::string(download_url);
  plan.expected_sha256 = to_ascii_lower(expected_sha256);
  plan.notes = capability.notes;
  if (existing && !existing->version.empty()) plan.installed_version = existing->version;
  if (plan.installed_version) {
    plan.installed_is_current = compare_app_versions(*plan.installed_version, selection.version) >= 0 ||
                                equals_ignore_ascii_case(*plan.installed_version, selection.package_version);
  }
  if (capability.fallback_recommended && !portable_fallback_available)
    plan.notes.emplace_back("Portable fallback execution is unavailable in this context.");
  plan.msix_fallback_recommended = capability.fallback_recommended;
  plan.portable_fallback_available = portable_fallback_available;
  return plan;
}

}  // namespace wrenlow::packages
