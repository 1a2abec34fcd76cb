#include "packages/offline_recovery.h"

#include <chrono>

#include "base/path_text.h"
#include "base/text.h"
#include "packages/diagnostics.h"
#include "platform/no_follow_files.h"
#include "platform/random.h"
#include "platform/temp_folder.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "wrenlow_windows_chatgpt::sys";
constexpr std::chrono::seconds kProbeDeadline{45};
constexpr std::chrono::seconds kLaunchDeadline{300};
constexpr std::chrono::seconds kRecoveryDeadline{240};
constexpr int kRestoreLimitSecs = 600;

// Reads one EventData item of an event's XML; shared by the probe and the helper.
constexpr std::string_view kEventDataFunction = R"PS(function Get-EventDataValue([xml]$xml, [string]$name) {
  $item = @($xml.Event.EventData.Data | Where-Object { $_.Name -eq $name }) | Select-Object -First 1
  if ($null -eq $item) { return $null }
  return [string]$item.InnerText
}
)PS";

constexpr std::string_view kConflictProbe = R"PS($ErrorActionPreference = 'Stop'
$TargetMoniker = %MONIKER%
$log = 'Microsoft-Windows-AppXDeploymentServer/Operational'
%EVENTDATA%function Get-ActiveWindowsUpdateDeployment {
  try {
    $starts = @(Get-WinEvent -FilterHashtable @{ LogName = $log; Id = 10002; StartTime = (Get-Date).AddDays(-7) } -ErrorAction Stop)
    foreach ($event in $starts) {
      $xml = [xml]$event.ToXml()
      $moniker = Get-EventDataValue $xml 'MainPackageMoniker'
      if ($null -eq $moniker -or -not ($moniker -eq $TargetMoniker)) { continue }
      $activityId = $event.ActivityId.ToString('B')
      $related = @(Get-WinEvent -LogName $log -FilterXPath "*[System[Correlation[@ActivityID='$activityId']]]" -ErrorAction Stop)
      $completed = @($related | Where-Object { ($_.Id -eq 400 -and $_.Opcode -eq 2) -or $_.Id -eq 401 -or $_.Id -eq 404 })
      if ($completed.Count -gt 0) { continue }
      $deployment = $related | Where-Object { $_.Id -eq 603 } | Select-Object -First 1
      if ($null -eq $deployment) { continue }
      $deploymentXml = [xml]$deployment.ToXml()
      $operation = Get-EventDataValue $deploymentXml 'DeploymentOperation'
      $caller = [string](Get-EventDataValue $deploymentXml 'CallingProcess')
      $user = [string]$deploymentXml.Event.System.Security.UserID
      if ($operation -ne '4' -or $caller -notmatch '(^|,)wuauserv($|,)' -or $user -ne 'S-1-5-18') { continue }
      $fileId = Get-EventDataValue $deploymentXml 'Path'
      if ($null -eq $fileId) { $fileId = '' }
      return @{ activityId = $activityId; fileId = $fileId }
    }
  } catch {
    return $null
  }
  return $null
}
$found = Get-ActiveWindowsUpdateDeployment
if ($null -eq $found) {
  @{ active = $false; activityId = $null; fileId = $null; message = 'No conflicting SYSTEM Windows Update deployment' } | ConvertTo-Json -Compress -Depth 3
  exit 0
}
@{ active = $true; activityId = [string]$found.activityId; fileId = [string]$found.fileId; message = 'SYSTEM Windows Update owns an active stage operation for the exact target package' } | ConvertTo-Json -Compress -Depth 3
)PS";

constexpr std::string_view kLauncher = R"PS($ErrorActionPreference = 'Stop'
try {
  $process = Start-Process -FilePath (Join-Path $PSHOME 'powershell.exe') -Verb RunAs -ArgumentList %ARGUMENTS% -WindowStyle Hidden -Wait -PassThru -ErrorAction Stop
  @{ started = $true; exitCode = [int]$process.ExitCode; error = '' } | ConvertTo-Json -Compress
} catch {
  @{ started = $false; exitCode = -1; error = [string]$_.Exception.Message } | ConvertTo-Json -Compress
}
)PS";

// Runs elevated. The signal files sit in the user's own temporary folder, where the user could
// have put a link to a system file in their place: nothing is written through a link there.
constexpr std::string_view kHelper = R"PS($ErrorActionPreference = 'Stop'
$TargetMoniker = %MONIKER%
$ActivityId = %ACTIVITY%
$FileId = %FILEID%
$RestoreSignal = %RESTORE%
$RecoveryStartedSignal = %STARTED%
$RecoveryDoneSignal = %DONE%
$RecoveryTimedOutSignal = %TIMEDOUT%
$RecoveryDeadlineUnixMs = [int64]%DEADLINE%
$RestoreLimitSecs = %LIMIT%
$stopped = @()
function Assert-NoSignalLink([string]$path) {
  $item = Get-Item -LiteralPath $path -Force -ErrorAction SilentlyContinue
  if ($null -ne $item -and ($item.Attributes -band [IO.FileAttributes]::ReparsePoint)) { throw ('Refusing to write a recovery signal through a link: ' + $path) }
}
Assert-NoSignalLink $RecoveryStartedSignal
Set-Content -LiteralPath $RecoveryStartedSignal -Value 'started' -Force -ErrorAction Stop
$log = 'Microsoft-Windows-AppXDeploymentServer/Operational'
%EVENTDATA%function Restore-PausedServices([string]$names) {
  foreach ($name in ($names -split ',')) {
    if (-not [string]::IsNullOrWhiteSpace($name)) { try { Start-Service -Name $name.Trim() -ErrorAction Stop } catch {} }
  }
}
function Signal-RecoveryFinished {
  try {
    Assert-NoSignalLink $RecoveryDoneSignal
    Set-Content -LiteralPath $RecoveryDoneSignal -Value 'done' -Force -ErrorAction Stop
  } catch {}
}
function ConvertTo-QuotedLiteral([string]$value) {
  return "'" + ($value -replace "['\u2018\u2019\u201A\u201B]", '$0$0') + "'"
}
function Start-EncodedWatchdog([string]$script) {
  $encoded = [Convert]::ToBase64String([Text.Encoding]::Unicode.GetBytes($script))
  Start-Process -FilePath (Join-Path $PSHOME 'powershell.exe') -ArgumentList ('-NoProfile -NonInteractive -EncodedCommand ' + $encoded) -WindowStyle Hidden
}
$deadlineWatchdog = @'
$ErrorActionPreference = 'SilentlyContinue'
$done = __DONE__
$timedOut = __TIMEDOUT__
$deadline = [DateTimeOffset]::FromUnixTimeMilliseconds(__DEADLINE__)
$helperId = __HELPERID__
$helperStart = [int64]__HELPERSTART__
$names = __NAMES__
while (-not (Test-Path -LiteralPath $done) -and [DateTimeOffset]::UtcNow -lt $deadline) { Start-Sleep -Seconds 1 }
if (Test-Path -LiteralPath $done) {
  Remove-Item -LiteralPath $done -Force
  exit 0
}
$existing = Get-Item -LiteralPath $timedOut -Force
if ($null -eq $existing -or -not ($existing.Attributes -band [IO.FileAttributes]::ReparsePoint)) { New-Item -ItemType File -Path $timedOut -Force | Out-Null }
$helper = Get-Process -Id $helperId
if ($null -ne $helper -and $helper.StartTime.ToFileTimeUtc() -eq $helperStart) { Stop-Process -Id $helperId -Force }
foreach ($name in ($names -split ',')) { if (-not [string]::IsNullOrWhiteSpace($name)) { Start-Service -Name $name.Trim() } }
'@
$restoreWatchdog = @'
$ErrorActionPreference = 'SilentlyContinue'
$restore = __RESTORE__
$names = __NAMES__
$begun = Get-Date
while (-not (Test-Path -LiteralPath $restore) -and ((Get-Date) - $begun).TotalSeconds -lt __LIMIT__) { Start-Sleep -Seconds 1 }
foreach ($name in ($names -split ',')) { if (-not [string]::IsNullOrWhiteSpace($name)) { Start-Service -Name $name.Trim() } }
'@
function Start-RecoveryDeadlineWatchdog([string]$names) {
  $self = Get-Process -Id $PID
  $script = $deadlineWatchdog.Replace('__DONE__', (ConvertTo-QuotedLiteral $RecoveryDoneSignal)).Replace('__TIMEDOUT__', (ConvertTo-QuotedLiteral $RecoveryTimedOutSignal)).Replace('__DEADLINE__', [string]$RecoveryDeadlineUnixMs).Replace('__HELPERID__', [string]$PID).Replace('__HELPERSTART__', [string]$self.StartTime.ToFileTimeUtc()).Replace('__NAMES__', (ConvertTo-QuotedLiteral $names))
  Start-EncodedWatchdog $script
}
function Start-RestoreWatchdog([string]$names) {
  $script = $restoreWatchdog.Replace('__RESTORE__', (ConvertTo-QuotedLiteral $RestoreSignal)).Replace('__LIMIT__', [string]$RestoreLimitSecs).Replace('__NAMES__', (ConvertTo-QuotedLiteral $names))
  Start-EncodedWatchdog $script
}
try {
  foreach ($name in @('InstallService', 'wuauserv', 'DoSvc', 'AppXSvc', 'ClipSVC')) {
    $service = Get-Service -Name $name -ErrorAction SilentlyContinue
    if ($null -ne $service -and [string]$service.Status -eq 'Running') { $stopped += $name }
  }
  if ([DateTimeOffset]::UtcNow.ToUnixTimeMilliseconds() -ge $RecoveryDeadlineUnixMs) { throw 'Offline AppX recovery deadline expired before mutation began' }
  Start-RecoveryDeadlineWatchdog ($stopped -join ',')
  Start-RestoreWatchdog ($stopped -join ',')
  $related = @(Get-WinEvent -LogName $log -FilterXPath "*[System[Correlation[@ActivityID='$ActivityId']]]" -ErrorAction Stop)
  foreach ($relatedEvent in $related) {
    if (($relatedEvent.Id -eq 400 -and $relatedEvent.Opcode -eq 2) -or $relatedEvent.Id -eq 401 -or $relatedEvent.Id -eq 404) {
      Signal-RecoveryFinished
      exit 0
    }
  }
  $startEvent = $related | Where-Object { $_.Id -eq 10002 } | Select-Object -First 1
  $deployment = $related | Where-Object { $_.Id -eq 603 } | Select-Object -First 1
  if ($null -eq $startEvent -or $null -eq $deployment) { throw 'AppX activity no longer has the expected start events' }
  $startXml = [xml]$startEvent.ToXml()
  $deploymentXml = [xml]$deployment.ToXml()
  $moniker = Get-EventDataValue $startXml 'MainPackageMoniker'
  $operation = Get-EventDataValue $deploymentXml 'DeploymentOperation'
  $caller = [string](Get-EventDataValue $deploymentXml 'CallingProcess')
  $user = [string]$deploymentXml.Event.System.Security.UserID
  if (-not ($moniker -eq $TargetMoniker) -or $operation -ne '4' -or $caller -notmatch '(^|,)wuauserv($|,)' -or $user -ne 'S-1-5-18') {
    throw 'Refusing to reset an AppX activity that is not the exact SYSTEM Windows Update stage operation'
  }
  foreach ($name in @('InstallService', 'wuauserv')) {
    $service = Get-Service -Name $name -ErrorAction SilentlyContinue
    if ($null -ne $service -and [string]$service.Status -eq 'Running') { Stop-Service -Name $name -Force -ErrorAction Stop }
  }
  if (-not [string]::IsNullOrWhiteSpace($FileId)) {
    if (Get-Command Get-DeliveryOptimizationStatus -ErrorAction SilentlyContinue) {
      $entry = Get-DeliveryOptimizationStatus | Where-Object { $_.FileId -eq $FileId } | Select-Object -First 1
      if ($null -ne $entry -and [string]$entry.PredefinedCallerApplication -ne 'WU Client Download') {
        throw 'Refusing to clear a Delivery Optimization entry not owned by Windows Update'
      }
      if ($null -ne $entry -and (Get-Command Delete-DeliveryOptimizationCache -ErrorAction SilentlyContinue)) {
        try { Delete-DeliveryOptimizationCache -FileId $FileId -Force -ErrorAction Stop } catch {}
      }
    }
  }
  $doSvc = Get-Service -Name DoSvc -ErrorAction SilentlyContinue
  if ($null -ne $doSvc -and [string]$doSvc.Status -eq 'Running') { Stop-Service -Name DoSvc -Force -ErrorAction Stop }
  $appx = Get-CimInstance Win32_Service -Filter "Name='AppXSvc'"
  if ($null -ne $appx -and [uint32]$appx.ProcessId -ne 0) {
    $hosted = @(Get-CimInstance Win32_Service -Filter ("ProcessId=" + $appx.ProcessId) | Where-Object { [string]$_.State -eq 'Running' })
    $unrelated = @($hosted | Where-Object { $_.Name -ne 'AppXSvc' -and $_.Name -ne 'ClipSVC' })
    $appxEntries = @($hosted | Where-Object { $_.Name -eq 'AppXSvc' })
    if ($unrelated.Count -gt 0 -or $appxEntries.Count -ne 1) { throw 'Refusing to terminate an AppX service host containing unrelated services' }
    $coHosted = @($hosted | Where-Object { $_.Name -ne 'AppXSvc' } | ForEach-Object { [string]$_.Name })
    if ($coHosted.Count -gt 0) {
      $stopped += $coHosted
      Start-RestoreWatchdog ($coHosted -join ',')
    }
    Stop-Process -Id ([uint32]$appx.ProcessId) -Force -ErrorAction Stop
    Start-Sleep -Milliseconds 500
  }
  Start-Service -Name AppXSvc -ErrorAction SilentlyContinue
  Signal-RecoveryFinished
  exit 0
} catch {
  Restore-PausedServices ($stopped -join ',')
  Signal-RecoveryFinished
  exit 1
}
)PS";

bool is_hex(std::string_view text) {
  for (char c : text)
    if (hex_digit_value(c) < 0) return false;
  return true;
}

// 32 hexadecimal digits, bare or in the 8-4-4-4-12 groups.
bool reads_as_uuid(std::string_view text) {
  if (text.size() == 32) return is_hex(text);
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place != (text[i] == '-')) return false;
    if (!hyphen_place && hex_digit_value(text[i]) < 0) return false;
  }
  return true;
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

RecoverySignals recovery_signals(const fs::path& folder, std::string_view stem_hex) {
  const std::string stem = "codex-offline-appx-" + std::string(stem_hex);
  return {folder / path_from_utf8(stem + ".restore"), folder / path_from_utf8(stem + ".recovery-started"),
          folder / path_from_utf8(stem + ".recovery-done"), folder / path_from_utf8(stem + ".recovery-timed-out")};
}

std::string offline_conflict_probe_script(std::string_view package_moniker) {
  return fill_powershell_script(
      kConflictProbe, {{"%MONIKER%", powershell_literal(package_moniker)}, {"%EVENTDATA%", kEventDataFunction}});
}

std::string offline_recovery_helper_script(std::string_view package_moniker, std::string_view activity_id,
                                           std::string_view file_id, const RecoverySignals& signals,
                                           std::int64_t deadline_unix_ms, int restore_limit_secs) {
  const auto path_literal = [](const fs::path& path) { return powershell_literal(path_to_utf8(path)); };
  return fill_powershell_script(kHelper, {{"%MONIKER%", powershell_literal(package_moniker)},
                                          {"%ACTIVITY%", powershell_literal(activity_id)},
                                          {"%FILEID%", powershell_literal(file_id)},
                                          {"%RESTORE%", path_literal(signals.restore)},
                                          {"%STARTED%", path_literal(signals.started)},
                                          {"%DONE%", path_literal(signals.done)},
                                          {"%TIMEDOUT%", path_literal(signals.timed_out)},
                                          {"%DEADLINE%", std::to_string(deadline_unix_ms)},
                                          {"%LIMIT%", std::to_string(restore_limit_secs)},
                                          {"%EVENTDATA%", kEventDataFunction}});
}

std::string elevated_recovery_launcher_script(std::string_view arguments) {
  return fill_powershell_script(kLauncher, {{"%ARGUMENTS%", powershell_literal(arguments)}});
}

std::string encoded_command_arguments(std::string_view script) {
  return "-NoProfile -NonInteractive -EncodedCommand " + powershell_encoded_command(script);
}

std::optional<OfflineAppxConflictReport> detect_offline_appx_conflict(std::string_view package_moniker,
                                                                      const MsixSettings& settings) {
  auto output = run_powershell(offline_conflict_probe_script(package_moniker),
                               powershell_deadlines(kProbeDeadline, settings.powershell), settings.powershell);
  if (!output.ok()) {
    emit_diagnostic(DiagnosticLevel::Warn, kTarget,
                    "offline AppX conflict probe unavailable; proceeding with verified local MSIX error=" +
                        display_powershell_error(output.error()));
    return std::nullopt;
  }
  auto report = offline_appx_conflict_report_from_json(*output);
  if (!report.ok()) {
    emit_diagnostic(DiagnosticLevel::Warn, kTarget,
                    "offline AppX conflict probe returned invalid JSON; proceeding with verified local MSIX error=" +
                        report.error());
    return std::nullopt;
  }
  return std::move(*report);
}

PackageResult<fs::path> release_windows_update_deployment(std::string_view package_moniker,
                                                          const OfflineAppxConflictReport& conflict,
                                                          const MsixSettings& settings) {
  if (!conflict.activityId) return err(PackageError::install("SYSTEM AppX conflict had no activity id"));
  const std::string& activity_id = *conflict.activityId;
  const std::size_t first = activity_id.find_first_not_of("{}");
  const std::size_t last = activity_id.find_last_not_of("{}");
  const std::string_view bare =
      first == std::string::npos ? std::string_view() : std::string_view(activity_id).substr(first, last - first + 1);
  if (!reads_as_uuid(bare)) return err(PackageError::install("SYSTEM AppX conflict had an invalid activity id"));
  std::string file_id = conflict.fileId.value_or("");
  if (!(file_id.size() >= 40 && file_id.size() <= 128 && is_hex(file_id))) {
    if (!file_id.empty())
      emit_diagnostic(
          DiagnosticLevel::Warn, kTarget,
          "AppX conflict event had a non-FileId Path payload; skipping Delivery Optimization cache cleanup");
    file_id.clear();
  }

  fs::path folder = settings.temp_folder;
  if (folder.empty()) {
    auto temporary = platform::temporary_folder();
    if (!temporary.ok()) return err(PackageError::install("locate temporary folder: " + temporary.error()));
    folder = std::move(*temporary);
  }
  auto uuid = platform::new_uuid_v4();
  if (!uuid.ok()) return err(PackageError::install("create AppX recovery signal name: " + uuid.error()));
  const RecoverySignals signals = recovery_signals(folder, uuid_simple(*uuid));
  const auto deadline = std::chrono::duration_cast<std::chrono::milliseconds>(
                            (std::chrono::system_clock::now() + kRecoveryDeadline).time_since_epoch())
                            .count();
  if (deadline <= 0) return err(PackageError::install("compute AppX recovery deadline: clock before 1970"));

  const std::string helper =
      offline_recovery_helper_script(package_moniker, activity_id, file_id, signals, deadline, kRestoreLimitSecs);
  auto output = run_powershell(elevated_recovery_launcher_script(encoded_command_arguments(helper)),
                               powershell_deadlines(kLaunchDeadline, settings.powershell), settings.powershell);
  remove_quietly(signals.started);
  remove_quietly(signals.timed_out);
  if (!output.ok())
    return err(PackageError::install("run administrator-approved offline AppX recovery: " +
                                     display_powershell_error(output.error())));
  auto report = elevated_recovery_launch_report_from_json(*output);
  if (!report.ok()) return err(PackageError::install("parse elevated AppX recovery result: " + report.error()));
  if (!report->started) {
    remove_quietly(signals.done);
    return err(PackageError::install(
        "Windows Update owns this Codex deployment; administrator approval is required to release only that "
        "transaction. The verified local MSIX remains staged; retry and approve the prompt: " +
        report->error));
  }
  if (report->exitCode != 0) {
    remove_quietly(signals.restore);
    return err(PackageError::install("could not release the exact SYSTEM Windows Update deployment (exit " +
                                     std::to_string(report->exitCode) + ")"));
  }
  emit_diagnostic(DiagnosticLevel::Info, kTarget,
                  "SYSTEM Windows Update deployment was released or had already completed; proceeding with verified "
                  "local MSIX");
  return signals.restore;
}

void signal_service_restore(const std::optional<fs::path>& restore, const MsixSettings& settings) {
  if (!restore) return;
  if (auto written = platform::write_file_no_follow(*restore, "restore"); !written.ok()) {
    emit_diagnostic(DiagnosticLevel::Warn, kTarget,
                    "signal Windows update service restoration failed path=" + path_to_utf8(*restore) +
                        " error=" + written.error());
    return;
  }
  remove_file_after_delay(*restore, settings.restore_removal_delay);
}

PackageResult<SideloadPermission> sideload_msix_with_recovery(const fs::path& msix_path,
                                                              std::string_view package_moniker,
                                                              const MsixSettings& settings) {
  (void)msix_path;
  const auto conflict = detect_offline_appx_conflict(package_moniker, settings);
  if (!conflict || !conflict->active) return SideloadPermission{};
  WRENLOW_TRY(fs::path restore, release_windows_update_deployment(package_moniker, *conflict, settings));
  return SideloadPermission{std::move(restore)};
}

}  // namespace wrenlow::packages
