#include "packages/msix_packages.h"

#include <chrono>

#include "base/path_text.h"
#include "base/text.h"
#include "json/json.h"
#include "packages/app_version.h"
#include "packages/chatgpt_app.h"
#include "packages/diagnostics.h"
#include "packages/entry_executable.h"
#include "packages/offline_recovery.h"
#include "text_file.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr std::string_view kTarget = "wrenlow_windows_chatgpt::sys";
constexpr seconds kLocationDeadline{45};
constexpr seconds kDependencyDeadline{45};
constexpr seconds kAddDeadline{180};
constexpr seconds kRemoveDeadline{180};
constexpr seconds kHealthDeadline{123};
constexpr int kActivationWindowSecs = 30;
constexpr int kLivenessWindowSecs = 3;
constexpr std::uint64_t kHealthCleanupGraceSecs = 15;

// Whole seconds since 1970 of the last write, none when unreadable or earlier.
std::optional<std::uint64_t> last_write_seconds(const fs::path& path) {
  std::error_code ec;
  const auto written = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  const auto since_epoch =
      std::chrono::duration_cast<seconds>(std::chrono::file_clock::to_sys(written).time_since_epoch()).count();
  if (since_epoch < 0) return std::nullopt;
  return static_cast<std::uint64_t>(since_epoch);
}

std::vector<std::string> split_list(std::string_view joined) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = joined.find(',', from);
    const auto piece = trim_white_space(joined.substr(from, comma == std::string_view::npos ? comma : comma - from));
    if (!piece.empty()) pieces.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return pieces;
}

std::string join(const std::vector<std::string>& pieces, std::string_view between) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += between;
    out += pieces[i];
  }
  return out;
}

// The newest registered package of the name, as `$<variable>`.
std::string newest_package_line(std::string_view variable, std::string_view name_literal,
                                std::string_view error_action) {
  return fill_powershell_script(
      "$%VAR% = Get-AppxPackage -Name %NAME% -ErrorAction %ACTION% | Sort-Object -Property Version -Descending | "
      "Select-Object -First 1\n",
      {{"%VAR%", variable}, {"%NAME%", name_literal}, {"%ACTION%", error_action}});
}

// ---- Script texts. Each is the system's own; outside values enter only through the places.

// Shared by the dependency probe and the health check.
constexpr std::string_view kVersionAndMatchFunctions = R"PS(function Convert-ToVersion([object]$value) {
  $text = [string]$value
  if ([string]::IsNullOrWhiteSpace($text)) { return $null }
  try { return [version]$text } catch { return $null }
}
function Same-Publisher([object]$package, [string]$publisher) {
  if ([string]::IsNullOrWhiteSpace($publisher)) { return $true }
  return ([string]$package.Publisher -eq $publisher)
}
function Same-Architecture([object]$package, [string]$arch) {
  if ([string]::IsNullOrWhiteSpace($arch) -or $arch -eq 'neutral') { return $true }
  $packageArch = [string]$package.Architecture
  return ([string]::IsNullOrWhiteSpace($packageArch) -or $packageArch -eq 'Neutral' -or $packageArch -eq $arch)
}
)PS";

constexpr std::string_view kDependencyProbe = R"PS($ErrorActionPreference = 'SilentlyContinue'
$deps = @(%ENTRIES%)
$mainArch = %MAINARCH%
$missing = @()
%FUNCTIONS%foreach ($dep in $deps) {
  $name = [string]$dep.Name
  if ([string]::IsNullOrWhiteSpace($name)) { continue }
  $publisher = [string]$dep.Publisher
  $requiredArch = [string]$dep.ProcessorArchitecture
  if ([string]::IsNullOrWhiteSpace($requiredArch)) { $requiredArch = [string]$mainArch }
  $candidates = @(Get-AppxPackage -Name $name -ErrorAction SilentlyContinue)
  if ($candidates.Count -eq 0) { $missing += "$name not installed"; continue }
  $samePublisher = @($candidates | Where-Object { Same-Publisher $_ $publisher })
  if ($samePublisher.Count -eq 0) { $missing += "$name publisher $publisher not installed"; continue }
  $matching = @($samePublisher | Where-Object { Same-Architecture $_ $requiredArch })
  if ($matching.Count -eq 0) { $missing += "$name architecture $requiredArch not installed"; continue }
  $depPkg = $matching | Sort-Object -Property @{ Expression = { Convert-ToVersion $_.Version } } -Descending | Select-Object -First 1
  if ($null -eq $depPkg) { $missing += "$name not installed"; continue }
  $minText = [string]$dep.MinVersion
  $minVersion = Convert-ToVersion $minText
  $installedVersion = Convert-ToVersion $depPkg.Version
  if ($null -ne $minVersion -and $null -ne $installedVersion -and $installedVersion -lt $minVersion) {
    $missing += "$name >= $minText required (installed $($depPkg.Version))"
  }
}
@{ missing = ($missing -join ', ') } | ConvertTo-Json -Compress
)PS";

constexpr std::string_view kAddAppxPackage = R"PS($ErrorActionPreference = 'Stop'
try {
  $cmd = Get-Command Add-AppxPackage -ErrorAction Stop
  $args = @{ ErrorAction = 'Stop' }
  if ($cmd.Parameters.Keys -contains 'LiteralPath') { $args['LiteralPath'] = %PATH% } else { $args['Path'] = %PATH% }
  if ($cmd.Parameters.Keys -contains 'ForceUpdateFromAnyVersion') { $args['ForceUpdateFromAnyVersion'] = $true }
  if ($cmd.Parameters.Keys -contains 'ForceTargetApplicationShutdown') {
    $args['ForceTargetApplicationShutdown'] = $true
  } elseif ($cmd.Parameters.Keys -contains 'ForceApplicationShutdown') {
    $args['ForceApplicationShutdown'] = $true
  }
  Add-AppxPackage @args
  %NEWEST%  $installed = $null
  if ($null -ne $p) { $installed = %PROJECTION% }
  @{ success = $true; message = 'Add-AppxPackage succeeded'; fallbackRecommended = $false; rawError = $null; installed = $installed } | ConvertTo-Json -Compress -Depth 4
} catch {
  @{ success = $false; message = $_.Exception.Message; fallbackRecommended = $true; rawError = [string]$_; installed = $null } | ConvertTo-Json -Compress -Depth 4
}
)PS";

constexpr std::string_view kRemoveAll = R"PS($ErrorActionPreference = 'Stop'
$script:notes = @()
function Add-ResidualNotes {
  try {
    $others = @(Get-AppxPackage -AllUsers -Name %NAME% -ErrorAction SilentlyContinue)
    if ($others.Count -gt 0) {
      $script:notes += 'MSIX package still exists for another user or elevated context: ' + (($others | ForEach-Object { [string]$_.PackageFullName }) -join ', ')
    }
  } catch {
    $script:notes += 'Could not query all-user MSIX registrations: ' + $_.Exception.Message
  }
  try {
    $provisioned = @(Get-AppxProvisionedPackage -Online -ErrorAction SilentlyContinue | Where-Object { $_.DisplayName -eq %NAME% })
    if ($provisioned.Count -gt 0) {
      $script:notes += 'Provisioned MSIX package remains and may be reinstalled for new users; remove it from an elevated shell with Remove-AppxProvisionedPackage if desired.'
    }
  } catch {
    $script:notes += 'Could not query provisioned MSIX packages: ' + $_.Exception.Message
  }
}
try {
  $packages = @(Get-AppxPackage -Name %NAME% -ErrorAction SilentlyContinue)
  if ($packages.Count -eq 0) {
    Add-ResidualNotes
    @{ success = $true; message = 'MSIX package was not installed'; rawError = $null; notes = @($script:notes) } | ConvertTo-Json -Compress
    exit 0
  }
  foreach ($p in $packages) { Remove-AppxPackage -Package $p.PackageFullName -ErrorAction Stop }
  Add-ResidualNotes
  @{ success = $true; message = 'Remove-AppxPackage succeeded'; rawError = $null; notes = @($script:notes) } | ConvertTo-Json -Compress
} catch {
  @{ success = $false; message = $_.Exception.Message; rawError = [string]$_; notes = @($script:notes) } | ConvertTo-Json -Compress
}
)PS";

constexpr std::string_view kRemoveExact = R"PS($ErrorActionPreference = 'Stop'
try {
  $p = Get-AppxPackage -Name %NAME% -ErrorAction Stop | Where-Object { $_.PackageFullName -eq %FULLNAME% } | Select-Object -First 1
  if ($null -ne $p) { Remove-AppxPackage -Package $p.PackageFullName -ErrorAction Stop }
  $left = Get-AppxPackage -Name %NAME% -ErrorAction Stop | Where-Object { $_.PackageFullName -eq %FULLNAME% } | Select-Object -First 1
  if ($null -ne $left) { throw 'MSIX registration still exists after removal' }
  @{ success = $true; message = 'MSIX removal completed'; rawError = $null; notes = @() } | ConvertTo-Json -Compress
} catch {
  @{ success = $false; message = $_.Exception.Message; rawError = [string]$_; notes = @() } | ConvertTo-Json -Compress
}
)PS";

constexpr std::string_view kHealth = R"PS($ErrorActionPreference = 'SilentlyContinue'
$activationWindowSecs = %ACTIVATION%
$livenessWindowSecs = %LIVENESS%
%NEWEST%if ($null -eq $pkg) {
  @{ packageRegistered = $false; statusOk = $false; status = 'not-registered'; aumidResolved = $false; missingDependencies = ''; activationOk = $false; failureKind = 'not-registered'; activationDetail = '' } | ConvertTo-Json -Compress
  exit 0
}
$statusStr = [string]$pkg.Status
$statusOk = ([string]::IsNullOrEmpty($statusStr) -or $statusStr -eq 'Ok')
%FUNCTIONS%function Get-ProcessExePath([object]$process) {
  try { if ($process.Path) { return [string]$process.Path } } catch {}
  try { if ($process.MainModule.FileName) { return [string]$process.MainModule.FileName } } catch {}
  try {
    $cim = Get-CimInstance -ClassName Win32_Process -Filter ("ProcessId=" + $process.Id)
    if ($cim.ExecutablePath) { return [string]$cim.ExecutablePath }
  } catch {}
  return $null
}
function Test-UnderInstall([string]$path, [string]$root) {
  if ([string]::IsNullOrWhiteSpace($root) -or [string]::IsNullOrWhiteSpace($path)) { return $false }
  try { $path = [string](Convert-Path -LiteralPath $path -ErrorAction Stop) } catch {}
  if ($path.Equals($root, [StringComparison]::OrdinalIgnoreCase)) { return $true }
  return $path.StartsWith($root + '\', [StringComparison]::OrdinalIgnoreCase)
}
function Get-PackageProcesses([string]$root) {
  return @(Get-Process -Name Codex,ChatGPT -ErrorAction SilentlyContinue | Where-Object { Test-UnderInstall (Get-ProcessExePath $_) $root })
}
function Stop-PackageProcesses([string]$root, [object[]]$ids) {
  $deadline = (Get-Date).AddSeconds(5)
  $pending = @($ids)
  do {
    foreach ($id in $pending) { Stop-Process -Id $id -Force -ErrorAction SilentlyContinue }
    foreach ($proc in (Get-PackageProcesses $root)) { Stop-Process -Id $proc.Id -Force -ErrorAction SilentlyContinue }
    Start-Sleep -Milliseconds 200
    $left = @(Get-PackageProcesses $root)
    if ($left.Count -eq 0) { return $true }
    $pending = @($left | ForEach-Object { $_.Id } | Select-Object -Unique)
  } while ((Get-Date) -lt $deadline)
  return $false
}
$aumidResolved = $false
$appId = ''
$missing = @()
try {
  $manifest = Get-AppxPackageManifest $pkg -ErrorAction Stop
  $app = $manifest.Package.Applications.Application
  if ($app -is [array]) { $app = $app[0] }
  $appId = [string]$app.Id
  if (-not [string]::IsNullOrEmpty($appId)) { $aumidResolved = $true }
  $mainArch = [string]$pkg.Architecture
  foreach ($dep in @($manifest.Package.Dependencies.PackageDependency)) {
    $dn = [string]$dep.Name
    if ([string]::IsNullOrEmpty($dn)) { continue }
    $depArch = [string]$dep.ProcessorArchitecture
    if ([string]::IsNullOrWhiteSpace($depArch)) { $depArch = $mainArch }
    $candidates = @(Get-AppxPackage -Name $dn -ErrorAction SilentlyContinue | Where-Object { Same-Publisher $_ ([string]$dep.Publisher) })
    $matching = @($candidates | Where-Object { Same-Architecture $_ $depArch })
    if ($candidates.Count -gt 0 -and $matching.Count -eq 0) { $missing += "$dn architecture $depArch not installed"; continue }
    $depPkg = $matching | Sort-Object -Property @{ Expression = { Convert-ToVersion $_.Version } } -Descending | Select-Object -First 1
    if ($null -eq $depPkg) { $missing += "$dn not installed"; continue }
    $depMinText = [string]$dep.MinVersion
    $depMin = Convert-ToVersion $depMinText
    $depVersion = Convert-ToVersion $depPkg.Version
    if ($null -ne $depMin -and $null -ne $depVersion -and $depVersion -lt $depMin) {
      $missing += "$dn >= $depMinText required (installed $($depPkg.Version))"
    }
  }
} catch {}
$activationOk = $false
$failureKind = ''
$activationDetail = ''
if ($statusOk -and $aumidResolved -and $missing.Count -eq 0) {
  if ([string]::IsNullOrEmpty($appId)) { $appId = 'App' }
  $aumid = [string]$pkg.PackageFamilyName + '!' + $appId
  $root = [string]$pkg.InstallLocation
  try { $root = ([string](Convert-Path -LiteralPath $root -ErrorAction Stop)).TrimEnd('\') } catch {}
  $attempted = $true
  $seen = $false
  $alive = $false
  $ids = @()
  try {
    Start-Process ("shell:AppsFolder\" + $aumid) -ErrorAction Stop
    $until = (Get-Date).AddSeconds($activationWindowSecs)
    while (-not $alive -and (Get-Date) -lt $until) {
      Start-Sleep -Milliseconds 300
      $found = @(Get-PackageProcesses $root)
      if ($found.Count -eq 0) { continue }
      $seen = $true
      $ids = @($found | ForEach-Object { $_.Id })
      $liveUntil = (Get-Date).AddSeconds($livenessWindowSecs)
      $continuous = $true
      while ((Get-Date) -lt $liveUntil) {
        Start-Sleep -Milliseconds 250
        $running = @($ids | Where-Object { Get-Process -Id $_ -ErrorAction SilentlyContinue })
        if ($running.Count -gt 0) { continue }
        $again = @(Get-PackageProcesses $root)
        if ($again.Count -eq 0) { $continuous = $false; break }
        $ids = @($again | ForEach-Object { $_.Id })
      }
      if ($continuous) { $alive = $true }
    }
    if ($alive) {
      $activationOk = $true
      if (-not (Stop-PackageProcesses $root $ids)) {
        $activationOk = $false
        $failureKind = 'cleanup-failed'
        $activationDetail = 'package process remained running after health-check cleanup'
      }
    } elseif ($seen) {
      $failureKind = 'immediate-exit'
      $activationDetail = 'package process started then exited during the liveness window'
    } else {
      $failureKind = 'activation-failed'
      $activationDetail = 'no process under install location after shell activation'
    }
  } catch {
    $activationDetail = $_.Exception.Message
    if ($activationDetail -match '0x80073|policy|denied|Access is denied|0x80070005|blocked') { $failureKind = 'policy' } else { $failureKind = 'activation-failed' }
  }
  if ($attempted -and -not $activationOk) { $null = Stop-PackageProcesses $root $ids }
}
@{ packageRegistered = $true; statusOk = $statusOk; status = $statusStr; aumidResolved = $aumidResolved; missingDependencies = ($missing -join ', '); activationOk = $activationOk; failureKind = $failureKind; activationDetail = $activationDetail } | ConvertTo-Json -Compress
)PS";

MsixHealthReport fixed_health_report(std::string_view kind, std::string message, bool probe_ran) {
  MsixHealthReport report;
  report.status = std::string(kind);
  report.failure_kind = std::string(kind);
  report.message = std::move(message);
  report.probe_ran = probe_ran;
  report.package_registered = true;
  return report;
}

bool bool_key(const json::Value& value, std::string_view key) { return value.get_bool(key).value_or(false); }
std::string text_key(const json::Value& value, std::string_view key) {
  return std::string(value.get_string(key).value_or(""));
}

}  // namespace

std::string installed_codex_projection(std::string_view variable) {
  return fill_powershell_script(
      "@{ path = [string]$%V%.InstallLocation; version = [string]$%V%.Version; arch = $null; source = 'msix'; "
      "packageFamilyName = [string]$%V%.PackageFamilyName }",
      {{"%V%", variable}});
}

std::string msix_install_query_script(std::string_view package_name) {
  return newest_package_line("p", powershell_literal(package_name), "SilentlyContinue") + "if ($null -ne $p) { " +
         installed_codex_projection("p") + " | ConvertTo-Json -Compress }\n";
}

std::string msix_full_name_script(std::string_view package_name) {
  return newest_package_line("p", powershell_literal(package_name), "SilentlyContinue") +
         "if ($null -eq $p) { 'null' } else { [string]$p.PackageFullName | ConvertTo-Json -Compress }\n";
}

std::string msix_install_location_script(std::string_view package_name) {
  return "$ErrorActionPreference = 'Stop'\n" + newest_package_line("pkg", powershell_literal(package_name), "Stop") +
         "if ($null -eq $pkg) { Write-Output 'no-package'; exit 0 }\n"
         "$loc = [string]$pkg.InstallLocation\n"
         "if ([string]::IsNullOrWhiteSpace($loc)) { Write-Output 'no-location'; exit 0 }\n"
         "try { $loc = ([string](Convert-Path -LiteralPath $loc -ErrorAction Stop)).TrimEnd('\\') } catch {}\n"
         "Write-Output $loc\n";
}

std::optional<InstalledWindowsCodex> detect_portable_install(const fs::path& root) {
  const auto entry = find_entry_executable(root);
  if (!entry) return std::nullopt;
  const std::string root_text = path_to_utf8(root);
  std::optional<MsixPackageIdentity> identity;
  if (const auto manifest = read_utf8_text_file(root / "AppxManifest.xml")) {
    auto parsed = parse_msix_identity(*manifest);
    if (!parsed.ok()) {
      emit_diagnostic(DiagnosticLevel::Info, kTarget,
                      "portable root at " + root_text + " has an unparseable AppxManifest.xml (" +
                          display_package_error(parsed.error()) + "); not a Codex install");
      return std::nullopt;
    }
    if (parsed->name != chatgpt_app::kMsixPackageName) {
      emit_diagnostic(DiagnosticLevel::Info, kTarget,
                      "portable root at " + root_text + " declares identity " + parsed->name + " (expected " +
                          std::string(chatgpt_app::kMsixPackageName) + "); not a Codex install");
      return std::nullopt;
    }
    identity = std::move(*parsed);
  } else {
    const auto name = installed_app_package_name(root);
    if (name != chatgpt_app::kPackageJsonName) {
      emit_diagnostic(DiagnosticLevel::Info, kTarget,
                      "portable root at " + root_text + " has no manifest and its app payload name is " +
                          name.value_or("") + " (expected " + std::string(chatgpt_app::kPackageJsonName) +
                          "); not a Codex install");
      return std::nullopt;
    }
  }
  InstalledWindowsCodex install;
  install.path = root_text;
  install.version = identity ? identity->version : "0.0.0.0";
  if (identity) install.arch = identity->processor_architecture;
  install.source = "portable";
  install.installedAt = last_write_seconds(*entry);
  if (auto version = installed_app_version(root)) install.version = std::move(*version);
  emit_diagnostic(DiagnosticLevel::Info, kTarget, "detected portable install path=" + root_text);
  return install;
}

std::optional<InstalledWindowsCodex> registered_msix_install(const MsixSettings& settings) {
  auto output = run_powershell_query(msix_install_query_script(chatgpt_app::kMsixPackageName), settings.powershell);
  if (!output.ok() || output->empty()) return std::nullopt;
  auto install = installed_windows_codex_from_json(*output);
  if (!install.ok()) return std::nullopt;
  const fs::path location = path_from_utf8(install->path);
  install->installedAt = last_write_seconds(location);
  if (auto version = installed_app_version(location)) install->version = std::move(*version);
  return std::move(*install);
}

std::optional<InstalledWindowsCodex> query_msix_install(const fs::path& portable_root, const MsixSettings& settings) {
  if (auto registered = registered_msix_install(settings)) return registered;
  return detect_portable_install(portable_root);
}

PackageResult<std::optional<std::string>> registered_msix_full_name(const MsixSettings& settings) {
  WRENLOW_TRY(std::string output,
              run_powershell_query(msix_full_name_script(chatgpt_app::kMsixPackageName), settings.powershell));
  const auto trimmed = trim_white_space(output);
  if (trimmed.empty() || trimmed == "null") return std::optional<std::string>();
  auto name = json::from_json<std::string>(trimmed);
  if (!name.ok()) return err(PackageError::io("parse registered MSIX package full name: " + name.error()));
  const auto full_name = trim_white_space(*name);
  if (full_name.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(full_name));
}

PackageStatus close_msix_processes(std::uint64_t grace_seconds, const MsixSettings& settings) {
  auto output = run_powershell(msix_install_location_script(chatgpt_app::kMsixPackageName),
                               powershell_deadlines(kLocationDeadline, settings.powershell), settings.powershell);
  if (!output.ok()) {
    emit_diagnostic(DiagnosticLevel::Warn, kTarget,
                    "close MSIX Codex processes: could not resolve install location error=" +
                        display_powershell_error(output.error()));
    return {};
  }
  const auto location = trim_white_space(*output);
  if (location.empty() || location == "no-location" || location == "no-package") return {};
  return shut_down_app_under(grace_seconds, location, settings.windows, settings.shutdown);
}

// ---- Dependency precheck

std::string dependency_probe_entries(const std::vector<MsixPackageDependency>& frameworks) {
  const auto value = [](const std::optional<std::string>& attribute) {
    return attribute ? powershell_literal(*attribute) : std::string("$null");
  };
  std::string entries;
  for (const auto& dependency : frameworks) {
    if (!entries.empty()) entries += ", ";
    entries += fill_powershell_script("@{ Name = %N%; Publisher = %P%; MinVersion = %M%; ProcessorArchitecture = %A% }",
                                      {{"%N%", powershell_literal(dependency.name)},
                                       {"%P%", value(dependency.publisher)},
                                       {"%M%", value(dependency.min_version)},
                                       {"%A%", value(dependency.processor_architecture)}});
  }
  return entries;
}

std::string dependency_probe_script(std::string_view entries, const std::optional<std::string>& main_architecture) {
  const std::string arch = main_architecture ? powershell_literal(*main_architecture) : std::string("$null");
  return fill_powershell_script(
      kDependencyProbe, {{"%ENTRIES%", entries}, {"%MAINARCH%", arch}, {"%FUNCTIONS%", kVersionAndMatchFunctions}});
}

MsixDependencyPrecheck precheck_msix_dependencies(const fs::path& msix_path, const MsixSettings& settings) {
  MsixDependencyPrecheck answer;
  auto dependencies = read_msix_dependencies(msix_path);
  if (!dependencies.ok()) {
    const std::string text = display_package_error(dependencies.error());
    emit_diagnostic(DiagnosticLevel::Warn, kTarget, "MSIX dependency precheck could not read manifest error=" + text);
    answer.message = "could not read staged MSIX dependencies: " + text;
    return answer;
  }
  const auto frameworks = framework_dependencies(*dependencies);
  if (frameworks.empty()) {
    emit_diagnostic(DiagnosticLevel::Info, kTarget, "MSIX dependency precheck completed missing=[]");
    answer.checked = true;
    return answer;
  }
  std::optional<std::string> main_architecture;
  if (auto identity = read_msix_manifest(msix_path); identity.ok() && !identity->processor_architecture.empty())
    main_architecture = identity->processor_architecture;
  const std::string script = dependency_probe_script(dependency_probe_entries(frameworks), main_architecture);
  auto output =
      run_powershell(script, powershell_deadlines(kDependencyDeadline, settings.powershell), settings.powershell);
  std::optional<json::Value> value;
  if (output.ok()) {
    if (auto parsed = json::parse(*output, {.duplicates = json::Duplicates::KeepLast}); parsed.ok())
      value = std::move(*parsed);
  }
  if (!value) {
    answer.message = "framework dependency probe could not run; proceeding with sideload";
    return answer;
  }
  answer.checked = true;
  answer.missing = split_list(value->get_string("missing").value_or(""));
  if (!answer.missing.empty()) {
    answer.message = "required framework packages are not installed: " + join(answer.missing, ", ");
    answer.can_proceed = false;
  }
  emit_diagnostic(DiagnosticLevel::Info, kTarget,
                  "MSIX dependency precheck completed missing=[" + join(answer.missing, ", ") + "]");
  return answer;
}

// ---- Sideload and removal

std::string add_appx_package_script(std::string_view package_path, std::string_view package_name) {
  return fill_powershell_script(
      kAddAppxPackage, {{"%PATH%", powershell_literal(package_path)},
                        {"%NEWEST%", newest_package_line("p", powershell_literal(package_name), "SilentlyContinue")},
                        {"%PROJECTION%", installed_codex_projection("p")}});
}

std::string remove_msix_packages_script(std::string_view package_name) {
  return fill_powershell_script(kRemoveAll, {{"%NAME%", powershell_literal(package_name)}});
}

std::string remove_msix_package_exact_script(std::string_view package_name, std::string_view package_full_name) {
  return fill_powershell_script(kRemoveExact, {{"%NAME%", powershell_literal(package_name)},
                                               {"%FULLNAME%", powershell_literal(package_full_name)}});
}

PackageResult<MsixSideloadReport> sideload_msix(const fs::path& msix_path, std::string_view package_moniker,
                                                const MsixSettings& settings) {
  WRENLOW_TRY(SideloadPermission permission, sideload_msix_with_recovery(msix_path, package_moniker, settings));
  const auto add = [&]() -> PackageResult<MsixSideloadReport> {
    const std::string script =
        add_appx_package_script(utf8_lossy(path_to_utf8(msix_path)), chatgpt_app::kMsixPackageName);
    auto output = run_powershell(script, powershell_deadlines(kAddDeadline, settings.powershell), settings.powershell);
    if (!output.ok())
      return err(PackageError::install("run Add-AppxPackage: " + display_powershell_error(output.error())));
    auto report = msix_sideload_report_from_json(*output);
    if (!report.ok()) return err(PackageError::install("parse Add-AppxPackage result: " + report.error()));
    if (report->installed) {
      if (auto version = installed_app_version(path_from_utf8(report->installed->path)))
        report->installed->version = std::move(*version);
    }
    return std::move(*report);
  };
  auto result = add();
  signal_service_restore(permission.restore, settings);
  return result;
}

PackageResult<MsixRemoveReport> remove_msix_packages(const MsixSettings& settings) {
  auto output = run_powershell(remove_msix_packages_script(chatgpt_app::kMsixPackageName),
                               powershell_deadlines(kRemoveDeadline, settings.powershell), settings.powershell);
  if (!output.ok())
    return err(PackageError::install("run Remove-AppxPackage: " + display_powershell_error(output.error())));
  auto report = msix_remove_report_from_json(*output);
  if (!report.ok()) return err(PackageError::install("parse Remove-AppxPackage result: " + report.error()));
  return std::move(*report);
}

PackageResult<MsixRemoveReport> remove_msix_package_exact(std::string_view package_full_name,
                                                          const MsixSettings& settings) {
  const std::string prefix = std::string(chatgpt_app::kMsixPackageName) + "_";
  bool valid = package_full_name.starts_with(prefix);
  // The name is UTF-8: C1 controls (U+0080..U+009F) are C2 80..C2 9F.
  for (std::size_t i = 0; valid && i < package_full_name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(package_full_name[i]);
    if (byte < 0x20 || byte == 0x7F) valid = false;
    if (byte == 0xC2 && i + 1 < package_full_name.size()) {
      const auto next = static_cast<unsigned char>(package_full_name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) valid = false;
    }
  }
  if (!valid) return err(PackageError::install("invalid MSIX package identity"));
  auto output = run_powershell(remove_msix_package_exact_script(chatgpt_app::kMsixPackageName, package_full_name),
                               powershell_deadlines(kRemoveDeadline, settings.powershell), settings.powershell);
  if (!output.ok()) return err(PackageError::install(display_powershell_error(output.error())));
  auto report = msix_remove_report_from_json(*output);
  if (!report.ok()) return err(PackageError::install("parse MSIX removal result: " + report.error()));
  return std::move(*report);
}

// ---- Health check

std::string msix_health_script(std::string_view package_name, int activation_window_secs, int liveness_window_secs) {
  return fill_powershell_script(
      kHealth, {{"%ACTIVATION%", std::to_string(activation_window_secs)},
                {"%LIVENESS%", std::to_string(liveness_window_secs)},
                {"%NEWEST%", newest_package_line("pkg", powershell_literal(package_name), "SilentlyContinue")},
                {"%FUNCTIONS%", kVersionAndMatchFunctions}});
}

std::optional<MsixHealthReport> read_msix_health(std::string_view output) {
  auto parsed = json::parse(output, {.duplicates = json::Duplicates::KeepLast});
  if (!parsed.ok()) return std::nullopt;
  const json::Value& value = *parsed;
  MsixHealthReport report;
  report.probe_ran = true;
  report.package_registered = bool_key(value, "packageRegistered");
  report.status_ok = bool_key(value, "statusOk");
  report.aumid_resolved = bool_key(value, "aumidResolved");
  report.activation_ok = bool_key(value, "activationOk");
  report.status = text_key(value, "status");
  report.missing_dependencies = split_list(text_key(value, "missingDependencies"));
  if (!report.package_registered) {
    report.failure_kind = "not-registered";
    report.message = "the package is not registered after install";
  } else if (!report.status_ok) {
    report.failure_kind = "status-bad";
    report.message = "package status is " + report.status;
  } else if (!report.aumid_resolved) {
    report.failure_kind = "aumid-unresolved";
    report.message = "could not resolve the app entry (AUMID)";
  } else if (!report.missing_dependencies.empty()) {
    report.failure_kind = "missing-dependencies";
    report.message = "missing framework dependencies: " + join(report.missing_dependencies, ", ");
  } else if (report.activation_ok) {
    report.healthy = true;
  } else {
    const std::string kind = text_key(value, "failureKind");
    const std::string detail = text_key(value, "activationDetail");
    report.failure_kind = kind.empty() ? "activation-failed" : kind;
    report.message =
        detail.empty() ? "package failed real activation / liveness check" : "package activation failed: " + detail;
  }
  return report;
}

MsixHealthReport check_msix_health(const MsixSettings& settings) {
  auto output =
      run_powershell(msix_health_script(chatgpt_app::kMsixPackageName, kActivationWindowSecs, kLivenessWindowSecs),
                     powershell_deadlines(kHealthDeadline, settings.powershell), settings.powershell);
  std::optional<MsixHealthReport> report;
  if (output.ok()) report = read_msix_health(*output);
  if (!report) {
    if (auto closed = close_msix_processes(kHealthCleanupGraceSecs, settings); !closed.ok())
      emit_diagnostic(
          DiagnosticLevel::Warn, kTarget,
          "best-effort MSIX process cleanup after probe failed error=" + display_package_error(closed.error()));
    const bool timed_out = !output.ok() && output.error().kind == PowerShellError::Kind::Deadline;
    report = timed_out ? fixed_health_report("timeout", "health probe timed out; routed to portable fallback", true)
                       : fixed_health_report("probe-failed", "health probe could not run; routed to portable fallback",
                                             false);
  }
  emit_diagnostic(DiagnosticLevel::Info, kTarget,
                  std::string("MSIX health check result healthy=") + (report->healthy ? "true" : "false") +
                      " status=" + report->status + " failure_kind=" + report->failure_kind);
  return std::move(*report);
}

}  // namespace wrenlow::packages
