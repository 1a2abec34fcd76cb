// The MSIX route's scripts as text (every outside value only inside its quoted literal, whatever
// it holds), the encoded-command form, and the pure readers: capability probe, verdict, plan,
// health answer.
#include <gtest/gtest.h>

#include <functional>

#include "base/path_text.h"
#include "packages/capability.h"
#include "packages/msix_packages.h"
#include "packages/offline_recovery.h"
#include "packages/powershell.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;

// All five quote characters, a line break, $, a backtick, a semicolon, a double quote, and the
// builder's own place names, which must not be filled inside a value.
const std::string kHostile =
    "a'b\xE2\x80\x98"
    "c\xE2\x80\x99"
    "d\xE2\x80\x9A"
    "e\xE2\x80\x9B"
    "f\ng$h`i;j %NAME% %PATH% %FULLNAME% %MONIKER%\"k";
const std::string kHostileLiteral =
    "'a''b\xE2\x80\x98\xE2\x80\x98"
    "c\xE2\x80\x99\xE2\x80\x99"
    "d\xE2\x80\x9A\xE2\x80\x9A"
    "e\xE2\x80\x9B\xE2\x80\x9B"
    "f\ng$h`i;j %NAME% %PATH% %FULLNAME% %MONIKER%\"k'";
constexpr std::string_view kPlain = "PLAIN-VALUE";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

RecoverySignals plain_signals() { return recovery_signals("/tmp", "0123456789abcdef0123456789abcdef"); }

TEST(MsixScriptTextTest, HostileValuesChangeOnlyTheirLiteral) {
  struct Case {
    const char* name;
    std::function<std::string(std::string_view)> build;
  };
  const auto helper_with = [](int slot) {
    return [slot](std::string_view v) {
      RecoverySignals s = plain_signals();
      const std::filesystem::path p = path_from_utf8(v);
      if (slot == 3) s.restore = p;
      if (slot == 4) s.started = p;
      if (slot == 5) s.done = p;
      if (slot == 6) s.timed_out = p;
      return offline_recovery_helper_script(slot == 0 ? v : "moniker", slot == 1 ? v : "{activity}",
                                            slot == 2 ? v : "abc", s, 1700000000000, 600);
    };
  };
  const Case cases[] = {
      {"msix query", [](std::string_view v) { return msix_install_query_script(v); }},
      {"full name", [](std::string_view v) { return msix_full_name_script(v); }},
      {"install location", [](std::string_view v) { return msix_install_location_script(v); }},
      {"add-appx path", [](std::string_view v) { return add_appx_package_script(v, "DideRI.Vivid"); }},
      {"add-appx name", [](std::string_view v) { return add_appx_package_script("C:\\p.msix", v); }},
      {"remove all", [](std::string_view v) { return remove_msix_packages_script(v); }},
      {"remove exact name", [](std::string_view v) { return remove_msix_package_exact_script(v, "DideRI.Vivid_1"); }},
      {"remove exact full name",
       [](std::string_view v) { return remove_msix_package_exact_script("DideRI.Vivid", v); }},
      {"health", [](std::string_view v) { return msix_health_script(v, 30, 3); }},
      {"dependency entries",
       [](std::string_view v) {
         const std::string s(v);
         return dependency_probe_script(dependency_probe_entries({{s, s, s, s}}), s);
       }},
      {"conflict probe", [](std::string_view v) { return offline_conflict_probe_script(v); }},
      {"helper moniker", helper_with(0)},
      {"helper activity", helper_with(1)},
      {"helper file id", helper_with(2)},
      {"helper restore", helper_with(3)},
      {"helper started", helper_with(4)},
      {"helper done", helper_with(5)},
      {"helper timed out", helper_with(6)},
      {"launcher", [](std::string_view v) { return elevated_recovery_launcher_script(v); }},
  };
  for (const Case& c : cases) {
    const std::string plain = c.build(kPlain);
    const std::string plain_literal = "'" + std::string(kPlain) + "'";
    ASSERT_NE(plain.find(plain_literal), std::string::npos) << c.name;
    EXPECT_EQ(c.build(kHostile), replace_all(plain, plain_literal, kHostileLiteral)) << c.name;
  }
}

TEST(MsixScriptTextTest, ShortScriptsWordForWord) {
  const std::string projection =
      "@{ path = [string]$p.InstallLocation; version = [string]$p.Version; arch = $null; source = 'msix'; "
      "packageFamilyName = [string]$p.PackageFamilyName }";
  const std::string newest =
      "Get-AppxPackage -Name 'DideRI.Vivid' -ErrorAction SilentlyContinue | Sort-Object -Property Version "
      "-Descending | Select-Object -First 1\n";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"projection", installed_codex_projection(), projection},
      {"msix query", msix_install_query_script("DideRI.Vivid"),
       "$p = " + newest + "if ($null -ne $p) { " + projection + " | ConvertTo-Json -Compress }\n"},
      {"full name", msix_full_name_script("DideRI.Vivid"),
       "$p = " + newest +
           "if ($null -eq $p) { 'null' } else { [string]$p.PackageFullName | ConvertTo-Json -Compress }\n"},
      {"install location", msix_install_location_script("DideRI.Vivid"),
       "$ErrorActionPreference = 'Stop'\n"
       "$pkg = Get-AppxPackage -Name 'DideRI.Vivid' -ErrorAction Stop | Sort-Object -Property Version -Descending | "
       "Select-Object -First 1\n"
       "if ($null -eq $pkg) { Write-Output 'no-package'; exit 0 }\n"
       "$loc = [string]$pkg.InstallLocation\n"
       "if ([string]::IsNullOrWhiteSpace($loc)) { Write-Output 'no-location'; exit 0 }\n"
       "try { $loc = ([string](Convert-Path -LiteralPath $loc -ErrorAction Stop)).TrimEnd('\\') } catch {}\n"
       "Write-Output $loc\n"},
      {"remove exact", remove_msix_package_exact_script("DideRI.Vivid", "DideRI.Vivid_1.0.0.0_x64__abc"),
       "$ErrorActionPreference = 'Stop'\n"
       "try {\n"
       "  $p = Get-AppxPackage -Name 'DideRI.Vivid' -ErrorAction Stop | Where-Object { $_.PackageFullName -eq "
       "'DideRI.Vivid_1.0.0.0_x64__abc' } | Select-Object -First 1\n"
       "  if ($null -ne $p) { Remove-AppxPackage -Package $p.PackageFullName -ErrorAction Stop }\n"
       "  $left = Get-AppxPackage -Name 'DideRI.Vivid' -ErrorAction Stop | Where-Object { $_.PackageFullName -eq "
       "'DideRI.Vivid_1.0.0.0_x64__abc' } | Select-Object -First 1\n"
       "  if ($null -ne $left) { throw 'MSIX registration still exists after removal' }\n"
       "  @{ success = $true; message = 'MSIX removal completed'; rawError = $null; notes = @() } | ConvertTo-Json "
       "-Compress\n"
       "} catch {\n"
       "  @{ success = $false; message = $_.Exception.Message; rawError = [string]$_; notes = @() } | ConvertTo-Json "
       "-Compress\n"
       "}\n"},
      {"launcher", elevated_recovery_launcher_script("-NoProfile -NonInteractive -EncodedCommand QQA="),
       "$ErrorActionPreference = 'Stop'\n"
       "try {\n"
       "  $process = Start-Process -FilePath (Join-Path $PSHOME 'powershell.exe') -Verb RunAs -ArgumentList "
       "'-NoProfile -NonInteractive -EncodedCommand QQA=' -WindowStyle Hidden -Wait -PassThru -ErrorAction Stop\n"
       "  @{ started = $true; exitCode = [int]$process.ExitCode; error = '' } | ConvertTo-Json -Compress\n"
       "} catch {\n"
       "  @{ started = $false; exitCode = -1; error = [string]$_.Exception.Message } | ConvertTo-Json -Compress\n"
       "}\n"},
      {"dependency entries",
       dependency_probe_entries({{"Microsoft.VCLibs.140.00", "CN=Microsoft", "14.0.1", "x64"},
                                 {"Microsoft.UI.Xaml.2.8", std::nullopt, std::nullopt, std::nullopt}}),
       "@{ Name = 'Microsoft.VCLibs.140.00'; Publisher = 'CN=Microsoft'; MinVersion = '14.0.1'; "
       "ProcessorArchitecture = 'x64' }, @{ Name = 'Microsoft.UI.Xaml.2.8'; Publisher = $null; MinVersion = $null; "
       "ProcessorArchitecture = $null }"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;
}

// The long scripts' own texts: every message, refusal, key, name and check that the scripts
// print or act on, each as the scripts must carry it.
TEST(MsixScriptTextTest, LongScriptsCarryTheirOwnTexts) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string_view> texts;
  };
  const Case cases[] = {
      {"capability probe",
       capability_probe_script(),
       {"$ErrorActionPreference = 'SilentlyContinue'\n",
        "[string]$ExecutionContext.SessionState.LanguageMode",
        "-eq 'ConstrainedLanguage'",
        "Get-Command Add-AppxPackage -ErrorAction SilentlyContinue",
        "Get-Service AppXSvc -ErrorAction SilentlyContinue",
        "Get-AppxPackage -Name Microsoft.DesktopAppInstaller -ErrorAction SilentlyContinue | Select-Object -First 1",
        "@('HKLM:\\SOFTWARE\\Policies\\Microsoft\\Windows\\Appx', "
        "'HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\AppModelUnlock')",
        "[int]((Get-ItemProperty -Path $p -Name AllowAllTrustedApps -ErrorAction Stop).AllowAllTrustedApps)",
        "[Windows.Networking.Connectivity.NetworkInformation,Windows.Networking.Connectivity,ContentType="
        "WindowsRuntime]::GetInternetConnectionProfile()",
        ".GetConnectionCost()",
        "[string]$cost.NetworkCostType",
        "$costType -ne 'Unrestricted' -or [bool]$cost.Roaming -or [bool]$cost.OverDataLimit",
        "'PackageManager probe skipped in ConstrainedLanguage'",
        "New-Object -TypeName Windows.Management.Deployment.PackageManager -ErrorAction Stop",
        "[int]$_.Exception.HResult",
        "'{0} (HRESULT=0x{1:X8})' -f $_.Exception.Message, $hresult",
        "languageMode = ",
        "addAppxPackage = [bool]",
        "appxSvcExists = [bool]",
        "appxSvcStatus = ",
        "appxSvcStartType = ",
        "appInstallerInstalled = [bool]",
        "appInstallerVersion = ",
        "allowAllTrustedApps = ",
        "allowAllTrustedAppsSource = ",
        "meteredKnown = ",
        "metered = ",
        "networkCostType = ",
        "msixDeploymentKnown = ",
        "msixDeploymentOk = ",
        "msixDeploymentError = ",
        "} | ConvertTo-Json -Compress\n"}},
      {"dependency probe",
       dependency_probe_script("", std::nullopt),
       {"$ErrorActionPreference = 'SilentlyContinue'\n", "$missing = @()\n",
        "if ([string]::IsNullOrWhiteSpace($text)) { return $null }",
        "try { return [version]$text } catch { return $null }", "([string]$package.Publisher -eq $publisher)",
        "$arch -eq 'neutral'", "$packageArch -eq 'Neutral'", "$requiredArch = [string]$mainArch",
        "Get-AppxPackage -Name $name -ErrorAction SilentlyContinue", "\"$name not installed\"",
        "\"$name publisher $publisher not installed\"", "\"$name architecture $requiredArch not installed\"",
        "-Descending | Select-Object -First 1", "\"$name >= $minText required (installed $($depPkg.Version))\"",
        "$installedVersion -lt $minVersion", "@{ missing = ($missing -join ', ') } | ConvertTo-Json -Compress\n"}},
      {"add-appx",
       add_appx_package_script("C:\\p.msix", "DideRI.Vivid"),
       {"$ErrorActionPreference = 'Stop'\ntry {\n", "$cmd = Get-Command Add-AppxPackage -ErrorAction Stop",
        "@{ ErrorAction = 'Stop' }", "$cmd.Parameters.Keys -contains 'LiteralPath'",
        "$args['LiteralPath'] = 'C:\\p.msix'", "$args['Path'] = 'C:\\p.msix'",
        "$args['ForceUpdateFromAnyVersion'] = $true", "$cmd.Parameters.Keys -contains 'ForceTargetApplicationShutdown'",
        "$args['ForceTargetApplicationShutdown'] = $true",
        "elseif ($cmd.Parameters.Keys -contains 'ForceApplicationShutdown')",
        "$args['ForceApplicationShutdown'] = $true", "Add-AppxPackage @args\n",
        "$p = Get-AppxPackage -Name 'DideRI.Vivid' -ErrorAction SilentlyContinue | Sort-Object -Property Version "
        "-Descending | Select-Object -First 1\n",
        "@{ path = [string]$p.InstallLocation; version = [string]$p.Version; arch = $null; source = 'msix'; "
        "packageFamilyName = [string]$p.PackageFamilyName }",
        "@{ success = $true; message = 'Add-AppxPackage succeeded'; fallbackRecommended = $false; rawError = $null; "
        "installed = $installed } | ConvertTo-Json -Compress -Depth 4",
        "@{ success = $false; message = $_.Exception.Message; fallbackRecommended = $true; rawError = [string]$_; "
        "installed = $null } | ConvertTo-Json -Compress -Depth 4"}},
      {"remove all",
       remove_msix_packages_script("DideRI.Vivid"),
       {"$ErrorActionPreference = 'Stop'\n$script:notes = @()\n",
        "Get-AppxPackage -AllUsers -Name 'DideRI.Vivid' -ErrorAction SilentlyContinue",
        "'MSIX package still exists for another user or elevated context: ' + (($others | ForEach-Object { "
        "[string]$_.PackageFullName }) -join ', ')",
        "'Could not query all-user MSIX registrations: ' + $_.Exception.Message",
        "Get-AppxProvisionedPackage -Online -ErrorAction SilentlyContinue | Where-Object { $_.DisplayName -eq "
        "'DideRI.Vivid' }",
        "'Provisioned MSIX package remains and may be reinstalled for new users; remove it from an elevated shell with "
        "Remove-AppxProvisionedPackage if desired.'",
        "'Could not query provisioned MSIX packages: ' + $_.Exception.Message",
        "$packages = @(Get-AppxPackage -Name 'DideRI.Vivid' -ErrorAction SilentlyContinue)",
        "@{ success = $true; message = 'MSIX package was not installed'; rawError = $null; notes = @($script:notes) } "
        "| "
        "ConvertTo-Json -Compress\n    exit 0",
        "Remove-AppxPackage -Package $p.PackageFullName -ErrorAction Stop",
        "@{ success = $true; message = 'Remove-AppxPackage succeeded'; rawError = $null; notes = @($script:notes) } | "
        "ConvertTo-Json -Compress",
        "@{ success = $false; message = $_.Exception.Message; rawError = [string]$_; notes = @($script:notes) } | "
        "ConvertTo-Json -Compress"}},
      {"health",
       msix_health_script("DideRI.Vivid", 30, 3),
       {"$ErrorActionPreference = 'SilentlyContinue'\n",
        "$pkg = Get-AppxPackage -Name 'DideRI.Vivid' -ErrorAction SilentlyContinue | Sort-Object -Property Version "
        "-Descending | Select-Object -First 1\n",
        "@{ packageRegistered = $false; statusOk = $false; status = 'not-registered'; aumidResolved = $false; "
        "missingDependencies = ''; activationOk = $false; failureKind = 'not-registered'; activationDetail = '' } | "
        "ConvertTo-Json -Compress\n  exit 0",
        "$statusStr -eq 'Ok'",
        "$process.MainModule.FileName",
        "Get-CimInstance -ClassName Win32_Process -Filter (\"ProcessId=\" + $process.Id)",
        "$cim.ExecutablePath",
        "Convert-Path -LiteralPath $path -ErrorAction Stop",
        "$path.Equals($root, [StringComparison]::OrdinalIgnoreCase)",
        "$path.StartsWith($root + '\\', [StringComparison]::OrdinalIgnoreCase)",
        "Get-Process -Name Codex,ChatGPT",
        "$deadline = (Get-Date).AddSeconds(5)",
        "Stop-Process -Id $id -Force -ErrorAction SilentlyContinue",
        "Start-Sleep -Milliseconds 200",
        "Select-Object -Unique",
        "$manifest = Get-AppxPackageManifest $pkg -ErrorAction Stop",
        "$manifest.Package.Applications.Application",
        "if ($app -is [array]) { $app = $app[0] }",
        "$mainArch = [string]$pkg.Architecture",
        "Get-AppxPackage -Name $dn -ErrorAction SilentlyContinue",
        "\"$dn architecture $depArch not installed\"",
        "\"$dn not installed\"",
        "\"$dn >= $depMinText required (installed $($depPkg.Version))\"",
        "if ($statusOk -and $aumidResolved -and $missing.Count -eq 0)",
        "$appId = 'App'",
        "[string]$pkg.PackageFamilyName + '!' + $appId",
        "[string]$pkg.InstallLocation",
        ".TrimEnd('\\')",
        "Start-Process (\"shell:AppsFolder\\\" + $aumid) -ErrorAction Stop",
        "AddSeconds($activationWindowSecs)",
        "Start-Sleep -Milliseconds 300",
        "AddSeconds($livenessWindowSecs)",
        "Start-Sleep -Milliseconds 250",
        "$failureKind = 'cleanup-failed'",
        "$activationDetail = 'package process remained running after health-check cleanup'",
        "$failureKind = 'immediate-exit'",
        "$activationDetail = 'package process started then exited during the liveness window'",
        "$failureKind = 'activation-failed'\n      $activationDetail = 'no process under install location after shell "
        "activation'",
        "$activationDetail = $_.Exception.Message",
        "-match '0x80073|policy|denied|Access is denied|0x80070005|blocked') { $failureKind = 'policy' } else { "
        "$failureKind = 'activation-failed' }",
        "if ($attempted -and -not $activationOk) { $null = Stop-PackageProcesses $root $ids }",
        "@{ packageRegistered = $true; statusOk = $statusOk; status = $statusStr; aumidResolved = $aumidResolved; "
        "missingDependencies = ($missing -join ', '); activationOk = $activationOk; failureKind = $failureKind; "
        "activationDetail = $activationDetail } | ConvertTo-Json -Compress\n"}},
      {"conflict probe",
       offline_conflict_probe_script("m"),
       {"$ErrorActionPreference = 'Stop'\n", "$log = 'Microsoft-Windows-AppXDeploymentServer/Operational'",
        "Get-WinEvent -FilterHashtable @{ LogName = $log; Id = 10002; StartTime = (Get-Date).AddDays(-7) } "
        "-ErrorAction Stop",
        "'MainPackageMoniker'", "$moniker -eq $TargetMoniker", "$event.ActivityId.ToString('B')",
        "Get-WinEvent -LogName $log -FilterXPath \"*[System[Correlation[@ActivityID='$activityId']]]\" -ErrorAction "
        "Stop",
        "($_.Id -eq 400 -and $_.Opcode -eq 2) -or $_.Id -eq 401 -or $_.Id -eq 404", "$_.Id -eq 603",
        "'DeploymentOperation'", "'CallingProcess'", "$deploymentXml.Event.System.Security.UserID",
        "$operation -ne '4' -or $caller -notmatch '(^|,)wuauserv($|,)' -or $user -ne 'S-1-5-18'", "'Path'",
        "@{ active = $false; activityId = $null; fileId = $null; message = 'No conflicting SYSTEM Windows Update "
        "deployment' } | ConvertTo-Json -Compress -Depth 3\n  exit 0",
        "@{ active = $true; activityId = [string]$found.activityId; fileId = [string]$found.fileId; message = 'SYSTEM "
        "Windows Update owns an active stage operation for the exact target package' } | ConvertTo-Json -Compress "
        "-Depth 3"}},
      {"helper",
       offline_recovery_helper_script("m", "{a}", "", plain_signals(), 1, 600),
       {"$ErrorActionPreference = 'Stop'\n",
        "Set-Content -LiteralPath $RecoveryStartedSignal -Value 'started' -Force -ErrorAction Stop",
        "try { Start-Service -Name $name.Trim() -ErrorAction Stop } catch {}",
        "Set-Content -LiteralPath $RecoveryDoneSignal -Value 'done' -Force",
        "[Convert]::ToBase64String([Text.Encoding]::Unicode.GetBytes($script))",
        "Start-Process -FilePath (Join-Path $PSHOME 'powershell.exe') -ArgumentList ('-NoProfile -NonInteractive "
        "-EncodedCommand ' + $encoded) -WindowStyle Hidden\n",
        "$deadline = [DateTimeOffset]::FromUnixTimeMilliseconds(__DEADLINE__)",
        "while (-not (Test-Path -LiteralPath $done) -and [DateTimeOffset]::UtcNow -lt $deadline) { Start-Sleep "
        "-Seconds 1 }",
        "Remove-Item -LiteralPath $done -Force\n  exit 0",
        "New-Item -ItemType File -Path $timedOut -Force",
        "$helper.StartTime.ToFileTimeUtc() -eq $helperStart) { Stop-Process -Id $helperId -Force }",
        "while (-not (Test-Path -LiteralPath $restore) -and ((Get-Date) - $begun).TotalSeconds -lt __LIMIT__) { "
        "Start-Sleep -Seconds 1 }",
        "Replace('__HELPERSTART__', [string]$self.StartTime.ToFileTimeUtc())",
        "@('InstallService', 'wuauserv', 'DoSvc', 'AppXSvc', 'ClipSVC')",
        "[string]$service.Status -eq 'Running'",
        "[DateTimeOffset]::UtcNow.ToUnixTimeMilliseconds() -ge $RecoveryDeadlineUnixMs) { throw 'Offline AppX "
        "recovery deadline expired before mutation began' }",
        "Start-RecoveryDeadlineWatchdog ($stopped -join ',')\n  Start-RestoreWatchdog ($stopped -join ',')",
        "Get-WinEvent -LogName $log -FilterXPath \"*[System[Correlation[@ActivityID='$ActivityId']]]\" -ErrorAction "
        "Stop",
        "($relatedEvent.Id -eq 400 -and $relatedEvent.Opcode -eq 2) -or $relatedEvent.Id -eq 401 -or "
        "$relatedEvent.Id -eq 404",
        "$_.Id -eq 10002",
        "$_.Id -eq 603",
        "throw 'AppX activity no longer has the expected start events'",
        "-not ($moniker -eq $TargetMoniker) -or $operation -ne '4' -or $caller -notmatch '(^|,)wuauserv($|,)' -or "
        "$user -ne 'S-1-5-18'",
        "throw 'Refusing to reset an AppX activity that is not the exact SYSTEM Windows Update stage operation'",
        "@('InstallService', 'wuauserv')",
        "Stop-Service -Name $name -Force -ErrorAction Stop",
        "Get-Command Get-DeliveryOptimizationStatus -ErrorAction SilentlyContinue",
        "Get-DeliveryOptimizationStatus | Where-Object { $_.FileId -eq $FileId } | Select-Object -First 1",
        "[string]$entry.PredefinedCallerApplication -ne 'WU Client Download'",
        "throw 'Refusing to clear a Delivery Optimization entry not owned by Windows Update'",
        "Get-Command Delete-DeliveryOptimizationCache -ErrorAction SilentlyContinue",
        "Delete-DeliveryOptimizationCache -FileId $FileId -Force",
        "Stop-Service -Name DoSvc -Force -ErrorAction Stop",
        "Get-CimInstance Win32_Service -Filter \"Name='AppXSvc'\"",
        "[uint32]$appx.ProcessId -ne 0",
        "Get-CimInstance Win32_Service -Filter (\"ProcessId=\" + $appx.ProcessId)",
        "$_.Name -ne 'AppXSvc' -and $_.Name -ne 'ClipSVC'",
        "$unrelated.Count -gt 0 -or $appxEntries.Count -ne 1",
        "throw 'Refusing to terminate an AppX service host containing unrelated services'",
        "Start-RestoreWatchdog ($coHosted -join ',')",
        "Stop-Process -Id ([uint32]$appx.ProcessId) -Force -ErrorAction Stop\n    Start-Sleep -Milliseconds 500",
        "Start-Service -Name AppXSvc -ErrorAction SilentlyContinue\n  Signal-RecoveryFinished\n  exit 0",
        "} catch {\n  Restore-PausedServices ($stopped -join ',')\n  Signal-RecoveryFinished\n  exit 1\n}"}},
  };
  for (const Case& c : cases)
    for (std::string_view text : c.texts)
      EXPECT_NE(c.script.find(text), std::string::npos) << c.name << " lacks: " << text;
}

TEST(MsixScriptTextTest, FilledNumbersAndTheMainArchitecture) {
  const std::string health = msix_health_script("DideRI.Vivid", 30, 3);
  EXPECT_NE(health.find("$activationWindowSecs = 30\n$livenessWindowSecs = 3\n"), std::string::npos);
  const std::string helper = offline_recovery_helper_script("m", "{a}", "", plain_signals(), 1700000000123, 600);
  EXPECT_NE(helper.find("$RecoveryDeadlineUnixMs = [int64]1700000000123\n$RestoreLimitSecs = 600\n"),
            std::string::npos);
  EXPECT_NE(dependency_probe_script("", std::nullopt).find("$deps = @()\n$mainArch = $null\n"), std::string::npos);
  EXPECT_NE(dependency_probe_script("", "arm64").find("$mainArch = 'arm64'\n"), std::string::npos);
}

TEST(MsixScriptTextTest, HelperRefusesToWriteSignalsThroughLinks) {
  const std::string helper = offline_recovery_helper_script("m", "{a}", "", plain_signals(), 1, 600);
  // Each write of a signal is preceded by the link check.
  EXPECT_NE(helper.find("Assert-NoSignalLink $RecoveryStartedSignal\n"
                        "Set-Content -LiteralPath $RecoveryStartedSignal"),
            std::string::npos);
  EXPECT_NE(helper.find("    Assert-NoSignalLink $RecoveryDoneSignal\n"
                        "    Set-Content -LiteralPath $RecoveryDoneSignal"),
            std::string::npos);
  EXPECT_NE(helper.find("-not ($existing.Attributes -band [IO.FileAttributes]::ReparsePoint)) { New-Item -ItemType "
                        "File -Path $timedOut"),
            std::string::npos);
}

TEST(EncodedCommandTest, Utf16LittleEndianBase64) {
  EXPECT_EQ(powershell_encoded_command("a\xE2\x82\xAC\xF0\x9F\x98\x80\n$x = '\xE4\xB8\xAD'"),
            "YQCsID3YAN4KACQAeAAgAD0AIAAnAC1OJwA=");
  EXPECT_EQ(powershell_encoded_command(""), "");
  EXPECT_EQ(encoded_command_arguments("A"), "-NoProfile -NonInteractive -EncodedCommand QQA=");
}

TEST(ScriptFillTest, ValuesAreNeverFilledAgain) {
  EXPECT_EQ(fill_powershell_script("%A%-%B%-%A%", {{"%A%", "%B%"}, {"%B%", "b"}}), "%B%-b-%B%");
  EXPECT_EQ(fill_powershell_script("100% %unknown%", {{"%A%", "x"}}), "100% %unknown%");
}

// ---- Capability probe, verdict and plan

using S = CapabilityStatus;

std::string probe_json(const std::string& members) {
  return "{\"languageMode\":\"FullLanguage\",\"addAppxPackage\":true,\"appxSvcExists\":true,"
         "\"appxSvcStatus\":\"Running\",\"appxSvcStartType\":\"Manual\",\"appInstallerInstalled\":true,"
         "\"appInstallerVersion\":\"1.21.3\",\"allowAllTrustedApps\":1,\"allowAllTrustedAppsSource\":"
         "\"HKLM:\\\\SOFTWARE\\\\Policies\\\\Microsoft\\\\Windows\\\\Appx\",\"meteredKnown\":true,\"metered\":false,"
         "\"networkCostType\":\"Unrestricted\",\"msixDeploymentKnown\":true,\"msixDeploymentOk\":true,"
         "\"msixDeploymentError\":\"\"" +
         members + "}";
}

MsixCapability verdict_of(const std::string& output) {
  MsixCapability read = read_capability_probe(output);
  return assess_msix_capability(read.add_appx, read.appx_service, read.sideload_policy, read.app_installer,
                                read.msix_deployment, read.metered, read.notes);
}

TEST(CapabilityReaderTest, HealthyMachine) {
  const MsixCapability c = verdict_of(probe_json(""));
  EXPECT_EQ(c.add_appx, (CapabilityCheck{"Add-AppxPackage command is present", S::Available}));
  EXPECT_EQ(c.appx_service, (CapabilityCheck{"AppXSvc is Running, start type Manual", S::Available}));
  EXPECT_EQ(
      c.sideload_policy,
      (CapabilityCheck{"AllowAllTrustedApps=1 at HKLM:\\SOFTWARE\\Policies\\Microsoft\\Windows\\Appx", S::Available}));
  EXPECT_EQ(c.app_installer, (CapabilityCheck{"Desktop App Installer 1.21.3", S::Available}));
  EXPECT_EQ(c.msix_deployment, (CapabilityCheck{"PackageManager (MSIX deployment runtime) activates", S::Available}));
  EXPECT_EQ(c.metered, (CapabilityCheck{"current connection is not metered (Unrestricted)", S::Available}));
  EXPECT_EQ(c.notes, std::vector<std::string>{"Certificate trust is verified after the MSIX is staged."});
  EXPECT_FALSE(c.fallback_recommended);
}

TEST(CapabilityReaderTest, ChecksTable) {
  const std::string policy = "HKLM:\\SOFTWARE\\Policies\\Microsoft\\Windows\\Appx";
  struct Case {
    const char* name;
    std::string members;  // override keys (a later key wins)
    CapabilityCheck MsixCapability::*check;
    CapabilityCheck expected;
    bool blocked;
  };
  const Case cases[] = {
      {"no cmdlet",
       ",\"addAppxPackage\":false",
       &MsixCapability::add_appx,
       {"Add-AppxPackage command is not present", S::Unavailable},
       true},
      {"cmdlet as text",
       ",\"addAppxPackage\":\"true\"",
       &MsixCapability::add_appx,
       {"Add-AppxPackage command is not present", S::Unavailable},
       true},
      {"no service",
       ",\"appxSvcExists\":false",
       &MsixCapability::appx_service,
       {"AppXSvc service is missing", S::Unavailable},
       true},
      {"disabled, any case",
       ",\"appxSvcStartType\":\"DISabled\"",
       &MsixCapability::appx_service,
       {"AppXSvc service is disabled", S::Unavailable},
       true},
      {"stopped manual",
       ",\"appxSvcStatus\":\"Stopped\"",
       &MsixCapability::appx_service,
       {"AppXSvc is Stopped, start type Manual", S::Available},
       false},
      {"policy null",
       ",\"allowAllTrustedApps\":null",
       &MsixCapability::sideload_policy,
       {"AllowAllTrustedApps is not explicitly set", S::Unknown},
       false},
      {"policy as text",
       ",\"allowAllTrustedApps\":\"1\"",
       &MsixCapability::sideload_policy,
       {"AllowAllTrustedApps is not explicitly set", S::Unknown},
       false},
      {"policy fraction",
       ",\"allowAllTrustedApps\":1.5",
       &MsixCapability::sideload_policy,
       {"AllowAllTrustedApps is not explicitly set", S::Unknown},
       false},
      {"policy 0",
       ",\"allowAllTrustedApps\":0",
       &MsixCapability::sideload_policy,
       {"AllowAllTrustedApps=0 at " + policy, S::Unavailable},
       true},
      {"policy 2",
       ",\"allowAllTrustedApps\":2",
       &MsixCapability::sideload_policy,
       {"AllowAllTrustedApps=2 at " + policy, S::Unknown},
       false},
      {"no app installer",
       ",\"appInstallerInstalled\":false",
       &MsixCapability::app_installer,
       {"Desktop App Installer package was not detected", S::Unknown},
       false},
      {"runtime fails",
       ",\"msixDeploymentOk\":false,\"msixDeploymentError\":\"Class not registered (HRESULT=0x80040154)\"",
       &MsixCapability::msix_deployment,
       {"PackageManager (MSIX deployment runtime) cannot activate: Class not registered (HRESULT=0x80040154)",
        S::Unavailable},
       true},
      {"runtime not probed",
       ",\"msixDeploymentKnown\":false",
       &MsixCapability::msix_deployment,
       {"MSIX deployment (PackageManager) could not be probed", S::Unknown},
       false},
      {"metered",
       ",\"metered\":true,\"networkCostType\":\"Fixed\"",
       &MsixCapability::metered,
       {"current connection is metered (Fixed)", S::Unavailable},
       false},
      {"metered null",
       ",\"metered\":null",
       &MsixCapability::metered,
       {"current connection is not metered (Unrestricted)", S::Available},
       false},
      {"cost unknown",
       ",\"meteredKnown\":false",
       &MsixCapability::metered,
       {"WinRT network cost could not be read", S::Unknown},
       false},
  };
  for (const Case& c : cases) {
    const MsixCapability verdict = verdict_of(probe_json(c.members));
    EXPECT_EQ(verdict.*c.check, c.expected) << c.name;
    EXPECT_EQ(verdict.fallback_recommended, c.blocked) << c.name;
  }
}

TEST(CapabilityReaderTest, NotesAndVerdict) {
  const std::string trust = "Certificate trust is verified after the MSIX is staged.";
  const std::string constrained =
      "PowerShell is running in ConstrainedLanguage; restricted WinRT probes remain unknown.";
  const std::string broken =
      "MSIX deployment is broken on this machine (the PackageManager COM class is not registered, e.g. 0x80040154); "
      "using the portable build.";
  const std::string blocked = "MSIX sideloading appears blocked; use the portable fallback when available.";
  const std::string policy =
      "Sideload policy is not explicitly enabled; installation may still succeed on modern Windows and will fall back "
      "if it fails.";
  struct Case {
    const char* name;
    std::string output;
    std::vector<std::string> notes;
    bool blocked;
  };
  const Case cases[] = {
      {"constrained",
       probe_json(",\"languageMode\":\"ConstrainedLanguage\",\"meteredKnown\":false,\"msixDeploymentKnown\":false,"
                  "\"msixDeploymentError\":\"PackageManager probe skipped in ConstrainedLanguage\""),
       {trust, constrained},
       false},
      {"constrained in other case", probe_json(",\"languageMode\":\"constrainedlanguage\""), {trust}, false},
      {"runtime broken and cmdlet missing",
       probe_json(",\"addAppxPackage\":false,\"msixDeploymentOk\":false"),
       {trust, broken},
       true},
      {"policy 0 under the policy key", probe_json(",\"allowAllTrustedApps\":0"), {trust, blocked}, true},
      {"policy unknown", probe_json(",\"allowAllTrustedApps\":null"), {trust, policy}, false},
      {"metered and no installer only",
       probe_json(",\"metered\":true,\"appInstallerInstalled\":false"),
       {trust},
       false},
      {"empty object", "{}", {trust, blocked}, true},
      {"a list", "[1,2]", {trust, blocked}, true},
      {"not JSON", "WARNING: something\n{}", {"Could not complete Windows capability probe.", policy}, false},
  };
  for (const Case& c : cases) {
    const MsixCapability verdict = verdict_of(c.output);
    EXPECT_EQ(verdict.notes, c.notes) << c.name;
    EXPECT_EQ(verdict.fallback_recommended, c.blocked) << c.name;
  }
  const MsixCapability failed = failed_capability_probe();
  EXPECT_EQ(failed.add_appx, (CapabilityCheck{"PowerShell capability probe failed", S::Unknown}));
  EXPECT_EQ(failed.metered, (CapabilityCheck{"PowerShell capability probe failed", S::Unknown}));
  EXPECT_EQ(capability_status_text(S::Available), "available");
  EXPECT_EQ(capability_status_text(S::Unavailable), "unavailable");
  EXPECT_EQ(capability_status_text(S::Unknown), "unknown");
}

TEST(InstallPlanTest, Table) {
  WindowsPackageSelection selection;
  selection.content_length = 123;
  selection.version = "26.10.0";
  selection.package_version = "26.10.0.0";
  selection.package_moniker = "Vivid_26.10.0.0_x64.msix";
  MsixCapability open;
  open.notes = {"n1"};
  MsixCapability blocked = open;
  blocked.fallback_recommended = true;
  const auto installed = [](std::string version) {
    return std::optional<InstalledWindowsCodex>(InstalledWindowsCodex{"C:\\x", std::move(version), {}, "msix", {}, {}});
  };
  struct Case {
    const char* name;
    std::optional<InstalledWindowsCodex> existing;
    const MsixCapability* capability;
    bool portable_available;
    std::optional<std::string> installed_version;
    bool current;
    std::vector<std::string> notes;
  };
  const std::string extra = "Portable fallback execution is unavailable in this context.";
  const Case cases[] = {
      {"nothing installed", std::nullopt, &open, true, std::nullopt, false, {"n1"}},
      {"installed without version", installed(""), &open, true, std::nullopt, false, {"n1"}},
      {"10 is more than 2", installed("26.2.1"), &open, true, "26.2.1", false, {"n1"}},
      {"same", installed("26.10.0"), &open, true, "26.10.0", true, {"n1"}},
      {"newer", installed("26.11.0"), &open, true, "26.11.0", true, {"n1"}},
      {"package version in other case", installed("26.10.0.0"), &open, true, "26.10.0.0", true, {"n1"}},
      {"blocked, portable available", std::nullopt, &blocked, true, std::nullopt, false, {"n1"}},
      {"blocked, no portable", std::nullopt, &blocked, false, std::nullopt, false, {"n1", extra}},
      {"open, no portable", std::nullopt, &open, false, std::nullopt, false, {"n1"}},
  };
  for (const Case& c : cases) {
    const WindowsInstallPlan plan = plan_windows_install(selection, "ABCdef01", "https://mirror/x.msix", c.existing,
                                                         *c.capability, c.portable_available);
    EXPECT_EQ(plan.installed_version, c.installed_version) << c.name;
    EXPECT_EQ(plan.installed_is_current, c.current) << c.name;
    EXPECT_EQ(plan.notes, c.notes) << c.name;
    EXPECT_EQ(plan.msix_fallback_recommended, c.capability->fallback_recommended) << c.name;
    EXPECT_EQ(plan.portable_fallback_available, c.portable_available) << c.name;
    EXPECT_EQ(plan.expected_sha256, "abcdef01") << c.name;
    EXPECT_EQ(plan.content_length, 123u) << c.name;
    EXPECT_EQ(plan.version, "26.10.0") << c.name;
    EXPECT_EQ(plan.package_moniker, "Vivid_26.10.0.0_x64.msix") << c.name;
    EXPECT_EQ(plan.download_url, "https://mirror/x.msix") << c.name;
  }
  selection.package_version = "ABD";
  selection.version = "abd";
  EXPECT_FALSE(plan_windows_install(selection, "", "", installed("abc"), open, true).installed_is_current);
  EXPECT_TRUE(plan_windows_install(selection, "", "", installed("abD"), open, true).installed_is_current);
}

// ---- Health answer

TEST(MsixHealthReaderTest, Table) {
  const auto answer = [](const std::string& members) {
    return "{\"packageRegistered\":true,\"statusOk\":true,\"status\":\"Ok\",\"aumidResolved\":true,"
           "\"missingDependencies\":\"\",\"activationOk\":true,\"failureKind\":\"\",\"activationDetail\":\"\"" +
           members + "}";
  };
  struct Case {
    const char* name;
    std::string output;
    std::string kind;
    std::string message;
    std::vector<std::string> missing;
  };
  const Case cases[] = {
      {"healthy", answer(""), "", "", {}},
      {"not registered",
       R"({"packageRegistered":false,"statusOk":false,"status":"not-registered","aumidResolved":false,"missingDependencies":"","activationOk":false,"failureKind":"not-registered","activationDetail":""})",
       "not-registered",
       "the package is not registered after install",
       {}},
      {"status bad",
       answer(",\"statusOk\":false,\"status\":\"Modified\""),
       "status-bad",
       "package status is Modified",
       {}},
      {"aumid", answer(",\"aumidResolved\":false"), "aumid-unresolved", "could not resolve the app entry (AUMID)", {}},
      {"missing dependencies",
       answer(",\"missingDependencies\":\"Microsoft.VCLibs.140.00 architecture x64 not installed, , B not installed\""),
       "missing-dependencies",
       "missing framework dependencies: Microsoft.VCLibs.140.00 architecture x64 not installed, B not installed",
       {"Microsoft.VCLibs.140.00 architecture x64 not installed", "B not installed"}},
      {"immediate exit",
       answer(",\"activationOk\":false,\"failureKind\":\"immediate-exit\",\"activationDetail\":\"package process "
              "started then exited during the liveness window\""),
       "immediate-exit",
       "package activation failed: package process started then exited during the liveness window",
       {}},
      {"policy",
       answer(",\"activationOk\":false,\"failureKind\":\"policy\",\"activationDetail\":\"Access is denied\""),
       "policy",
       "package activation failed: Access is denied",
       {}},
      {"no kind, no detail",
       answer(",\"activationOk\":false"),
       "activation-failed",
       "package failed real activation / liveness check",
       {}},
      {"flags of another type",
       answer(",\"activationOk\":\"true\""),
       "activation-failed",
       "package failed real activation / liveness check",
       {}},
      {"empty object", "{}", "not-registered", "the package is not registered after install", {}},
  };
  for (const Case& c : cases) {
    const auto report = read_msix_health(c.output);
    ASSERT_TRUE(report) << c.name;
    EXPECT_TRUE(report->probe_ran) << c.name;
    EXPECT_EQ(report->failure_kind, c.kind) << c.name;
    EXPECT_EQ(report->message, c.message) << c.name;
    EXPECT_EQ(report->healthy, c.kind.empty()) << c.name;
    EXPECT_EQ(report->missing_dependencies, c.missing) << c.name;
  }
  EXPECT_FALSE(read_msix_health("{} trailing"));
  EXPECT_FALSE(read_msix_health(""));
}

}  // namespace
}  // namespace wrenlow::packages
