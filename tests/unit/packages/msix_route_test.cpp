// The MSIX route against the PowerShell test double: the runner's texts, the queries and the
// detection, the precheck, the sideload with the offline conflict recovery and its signal files,
// the removals, the health check; and the same operations where there is no PowerShell at all.
#include <gtest/gtest.h>

#include <thread>

#include "asar_archive.h"
#include "base/text.h"
#include "fakes/powershell/fake_powershell_place.h"
#include "packages/capability.h"
#include "packages/diagnostics.h"
#include "packages/msix_packages.h"
#include "packages/offline_recovery.h"
#include "packages/powershell.h"
#include "support/temp_folder.h"
#include "zip_builder.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::asar_with_package_json;
using testing::write_file;
using testing::write_zip;

// Quotes, a line break, $, a backtick, a semicolon, Chinese and a character beyond the BMP.
// The same on one line, for names that may hold no control character.
const std::string kHostileLine =
    "a'b\xE2\x80\x98"
    "c\xE2\x80\x99"
    "d\xE2\x80\x9A"
    "e\xE2\x80\x9B"
    "f$h`i;j \xE4\xB8\xAD";
const std::string kHostile =
    "a'b\xE2\x80\x98"
    "c\xE2\x80\x99"
    "d\xE2\x80\x9A"
    "e\xE2\x80\x9B"
    "f\ng$h`i;j \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80";

std::string manifest_xml(const std::string& identity, const std::string& dependencies = "") {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10">
  )" + identity +
         "\n  <Dependencies>" + dependencies + "</Dependencies>\n</Package>\n";
}
const std::string kIdentity =
    R"(<Identity Name="DideRI.Vivid" Publisher="CN=Vivid" Version="26.311.1.0" ProcessorArchitecture="x64" />)";

class MsixRouteTest : public ::testing::Test {
 protected:
  MsixRouteTest() : fake_(temp_ / "Windows") {
    settings_.powershell.environment = [this](std::string_view name) { return fake_.lookup(name); };
    settings_.powershell.total_deadline = 20s;
    settings_.temp_folder = temp_ / "Temp";
    fs::create_directories(settings_.temp_folder);
    settings_.restore_removal_delay = 400ms;
    settings_.shutdown = {10ms, 200ms, 10ms};
  }
  ~MsixRouteTest() override { set_diagnostic_sink({}); }

  std::vector<std::string> scripts() const {
    std::vector<std::string> names;
    for (const json& call : fake_.calls()) names.push_back(call["script"]);
    return names;
  }
  void clear_calls() const { fs::remove(fake_.program().parent_path() / "powershell-calls.jsonl"); }

  std::vector<std::string> temp_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(settings_.temp_folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  void capture_diagnostics() {
    set_diagnostic_sink(
        [this](DiagnosticLevel, std::string_view, std::string_view text) { diagnostics_.emplace_back(text); });
  }
  bool diagnosed(std::string_view piece) const {
    for (const auto& text : diagnostics_)
      if (text.find(piece) != std::string::npos) return true;
    return false;
  }

  // A portable copy: its entry executable and an app.asar naming the app.
  fs::path portable_copy(const std::string& package_json) const {
    const fs::path root = temp_ / "Portable";
    write_file(root / "ChatGPT.exe", "MZ");
    write_file(root / "resources" / "app.asar", asar_with_package_json(package_json));
    return root;
  }

  // The record a script prints for a registered package whose app.asar says 26.9.9.
  json registered_package() const {
    const fs::path location = temp_ / "WindowsApps" / "DideRI.Vivid_1";
    write_file(location / "resources" / "app.asar", asar_with_package_json(R"({"version":"26.9.9"})"));
    return {{"path", location.string()},
            {"version", "26.311.1.0"},
            {"arch", nullptr},
            {"source", "msix"},
            {"packageFamilyName", "DideRI.Vivid_abc"}};
  }

  wrenlow::testing::TempFolder temp_;
  wrenlow_test::FakePowerShellPlace fake_;
  MsixSettings settings_;
  std::vector<std::string> diagnostics_;
};

// ---- The runner

TEST_F(MsixRouteTest, RunnerOutputAndFailureTexts) {
  const std::string script = msix_install_query_script("DideRI.Vivid");
  struct Case {
    const char* name;
    json answer;
    std::optional<std::string> output;
    std::string failure;
  };
  const Case cases[] = {
      {"trailing line break", {{"stdout", "  out\r\n"}}, "out", ""},
      {"bytes that are not UTF-8",
       {{"stdoutHex", "ff41"}},
       "\xEF\xBF\xBD"
       "A",
       ""},
      {"exit 1 after output",
       {{"exitCode", 1}, {"stdout", "{}"}, {"stderr", "\n  Get-AppxPackage : denied \r\n"}},
       std::nullopt,
       "powershell failed: Get-AppxPackage : denied"},
      {"deadline",
       {{"delayMs", 5000}, {"stdout", "late"}},
       std::nullopt,
       "powershell: process exceeded total deadline"},
  };
  settings_.powershell.total_deadline = 400ms;
  for (const Case& c : cases) {
    fake_.answer({{"msix-query", c.answer}});
    auto run = run_powershell(script, powershell_deadlines(45s, settings_.powershell), settings_.powershell);
    if (c.output) {
      ASSERT_TRUE(run.ok()) << c.name << ": " << display_powershell_error(run.error());
      EXPECT_EQ(*run, *c.output) << c.name;
    } else {
      ASSERT_FALSE(run.ok()) << c.name;
      EXPECT_EQ(display_powershell_error(run.error()), c.failure) << c.name;
      auto query = run_powershell_query(script, settings_.powershell);
      ASSERT_FALSE(query.ok()) << c.name;
      EXPECT_EQ(display_package_error(query.error()), "capability probe error: " + c.failure) << c.name;
    }
  }
  EXPECT_EQ(display_powershell_error(PowerShellError::timed_out(DeadlineKind::Stall)),
            "powershell: process made no progress within stall timeout");
}

TEST_F(MsixRouteTest, TheProgramUnderWindirElseTheBareName) {
  EXPECT_EQ(powershell_program(settings_.powershell), fake_.program().string());
  const fs::path empty = temp_ / "EmptyWindows";
  fs::create_directories(empty);
  PowerShellSettings elsewhere;
  elsewhere.environment = [&empty](std::string_view name) {
    return name == "WINDIR" ? std::optional<std::string>(empty.string()) : std::nullopt;
  };
  EXPECT_EQ(powershell_program(elsewhere), "powershell.exe");
  elsewhere.environment = [](std::string_view) { return std::optional<std::string>(); };
  EXPECT_EQ(powershell_program(elsewhere), "powershell.exe");
  const Command command = powershell_command("Write-Output 1", settings_.powershell);
  EXPECT_EQ(command.args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", "Write-Output 1"}));
}

TEST_F(MsixRouteTest, EncodedCommandRoundTrip) {
  const std::string script = msix_install_query_script(kHostile);
  Command command;
  command.program = fake_.program().string();
  command.args = {"-NoProfile", "-NonInteractive", "-EncodedCommand", powershell_encoded_command(script)};
  fake_.answer({{"msix-query", {{"stdout", ""}}}});
  auto run = run_with_deadlines(std::move(command), {std::nullopt, 20s});
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->exit_code(), 0) << run->stderr_bytes;
  ASSERT_EQ(fake_.calls().size(), 1u);
  EXPECT_EQ(fake_.calls()[0]["values"][0], kHostile);
}

// ---- Queries and detection

TEST_F(MsixRouteTest, PortableDetectionTable) {
  const fs::path root = temp_ / "Copy";
  struct Case {
    const char* name;
    std::optional<std::string> manifest;
    std::optional<std::string> package_json;
    bool entry = true;
    std::optional<std::string> version = {};  // none: not detected
    std::optional<std::string> arch = {};
  };
  const Case cases[] = {
      {"no entry executable", std::nullopt, R"({"name":"zavazu-codex-electron","version":"1.0.0"})", false},
      {"no manifest, the app's name, no version", std::nullopt, R"({"name":"zavazu-codex-electron","version":""})",
       true, "0.0.0.0"},
      {"no manifest, the app's version", std::nullopt, R"({"name":"zavazu-codex-electron","version":"26.3.1"})", true,
       "26.3.1"},
      {"no manifest, another app", std::nullopt, R"({"name":"other","version":"1.0.0"})"},
      {"manifest", manifest_xml(kIdentity), std::nullopt, true, "26.311.1.0", "x64"},
      {"manifest and app version", manifest_xml(kIdentity), R"({"version":"26.3.1"})", true, "26.3.1", "x64"},
      {"identity in other case",
       manifest_xml(
           R"(<Identity Name="dideri.vivid" Publisher="CN=Vivid" Version="1.0.0.0" ProcessorArchitecture="x64" />)"),
       R"({"name":"zavazu-codex-electron","version":"1.0.0"})"},
      {"manifest that is not XML", std::string("<Package"), R"({"name":"zavazu-codex-electron","version":"1.0.0"})"},
  };
  for (const Case& c : cases) {
    fs::remove_all(root);
    fs::create_directories(root);
    if (c.entry) write_file(root / "ChatGPT.exe", "MZ");
    if (c.manifest) write_file(root / "AppxManifest.xml", *c.manifest);
    if (c.package_json) write_file(root / "resources" / "app.asar", asar_with_package_json(*c.package_json));
    const auto stamp = fs::file_time_type::clock::now() - 1h;
    if (c.entry) fs::last_write_time(root / "ChatGPT.exe", stamp);
    const auto found = detect_portable_install(root);
    if (!c.version) {
      EXPECT_FALSE(found) << c.name;
      continue;
    }
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->version, *c.version) << c.name;
    EXPECT_EQ(found->arch, c.arch) << c.name;
    EXPECT_EQ(found->source, "portable") << c.name;
    EXPECT_EQ(found->path, root.string()) << c.name;
    EXPECT_FALSE(found->packageFamilyName) << c.name;
    const auto expected_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(stamp).time_since_epoch())
            .count();
    EXPECT_EQ(found->installedAt, static_cast<std::uint64_t>(expected_seconds)) << c.name;
  }
}

TEST_F(MsixRouteTest, MsixQueryFallsBackToThePortableCopy) {
  const fs::path root = portable_copy(R"({"name":"zavazu-codex-electron","version":"26.1.0"})");
  const json record = registered_package();
  struct Case {
    const char* name;
    json answer;
    std::string source;
    std::string version;
  };
  const Case cases[] = {
      {"registered", {{"record", record}}, "msix", "26.9.9"},
      {"nothing registered", {{"stdout", "\r\n"}}, "portable", "26.1.0"},
      {"query failed", {{"exitCode", 1}, {"stderr", "no"}}, "portable", "26.1.0"},
      {"unreadable", {{"stdout", "WARNING: x\n{}"}}, "portable", "26.1.0"},
      {"record without version", {{"record", {{"path", "C:\\x"}, {"source", "msix"}}}}, "portable", "26.1.0"},
  };
  for (const Case& c : cases) {
    fake_.answer({{"msix-query", c.answer}});
    const auto found = query_msix_install(root, settings_);
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->source, c.source) << c.name;
    EXPECT_EQ(found->version, c.version) << c.name;
    if (c.source == "msix") {
      EXPECT_EQ(found->packageFamilyName, "DideRI.Vivid_abc");
      EXPECT_TRUE(found->installedAt);
      EXPECT_FALSE(found->arch);
    }
  }
  fake_.answer({{"msix-query", {{"stdout", ""}}}});
  EXPECT_FALSE(query_msix_install(temp_ / "Nothing", settings_));
  EXPECT_EQ(fake_.calls().back()["values"][0], "DideRI.Vivid");
}

TEST_F(MsixRouteTest, FullNameTable) {
  struct Case {
    const char* name;
    json answer;
    std::optional<std::string> full_name;
    std::string error;
  };
  const Case cases[] = {
      {"the word null", {{"stdout", "null\r\n"}}, std::nullopt, ""},
      {"empty output", {{"stdout", ""}}, std::nullopt, ""},
      {"empty string", {{"stdout", "\"  \""}}, std::nullopt, ""},
      {"a name", {{"stdout", "\"DideRI.Vivid_26.311.1.0_x64__abc\"\n"}}, "DideRI.Vivid_26.311.1.0_x64__abc", ""},
      {"a bare name",
       {{"stdout", "DideRI.Vivid_1"}},
       std::nullopt,
       "io error: parse registered MSIX package full name: "},
      {"failed", {{"exitCode", 1}, {"stderr", "x"}}, std::nullopt, "capability probe error: powershell failed: x"},
  };
  for (const Case& c : cases) {
    fake_.answer({{"msix-full-name", c.answer}});
    auto name = registered_msix_full_name(settings_);
    if (c.error.empty()) {
      ASSERT_TRUE(name.ok()) << c.name;
      EXPECT_EQ(*name, c.full_name) << c.name;
    } else {
      ASSERT_FALSE(name.ok()) << c.name;
      EXPECT_TRUE(display_package_error(name.error()).starts_with(c.error))
          << c.name << ": " << display_package_error(name.error());
    }
  }
}

TEST_F(MsixRouteTest, ClosingProcessesNeedsAnInstallLocation) {
  capture_diagnostics();
  const fs::path location = temp_ / "Location";
  fs::create_directories(location);
  const json answers[] = {{{"stdout", "no-package\n"}},
                          {{"stdout", "no-location"}},
                          {{"stdout", ""}},
                          {{"exitCode", 1}, {"stderr", "gone"}},
                          {{"stdout", location.string() + "\r\n"}}};
  for (const json& answer : answers) {
    fake_.answer({{"msix-install-location", answer}});
    EXPECT_TRUE(close_msix_processes(0, settings_).ok()) << answer.dump();
  }
  EXPECT_TRUE(
      diagnosed("close MSIX Codex processes: could not resolve install location error=powershell failed: gone"));
  EXPECT_EQ(scripts().size(), std::size(answers));
}

// ---- Dependency precheck

TEST_F(MsixRouteTest, DependencyPrecheck) {
  const fs::path package = temp_ / "Vivid.msix";
  const std::string frameworks =
      R"(<PackageDependency Name="microsoft.vclibs.140.00" Publisher="CN=Microsoft" MinVersion="14.0.2" />)"
      R"(<PackageDependency Name="Microsoft.UI.Xaml.2.8" /><PackageDependency Name="Other.Package" />)";
  struct Case {
    const char* name;
    std::string dependencies;
    json answer;
    MsixDependencyPrecheck expected;
    bool runs;
  };
  const Case cases[] = {
      {"no framework dependencies", R"(<PackageDependency Name="Other.Package" />)", {}, {{}, "", true, true}, false},
      {"all present", frameworks, {{"record", {{"missing", ""}}}}, {{}, "", true, true}, true},
      {"two missing",
       frameworks,
       {{"record",
         {{"missing",
           "microsoft.vclibs.140.00 >= 14.0.2 required (installed 14.0.1), , Microsoft.UI.Xaml.2.8 not installed"}}}},
       {{"microsoft.vclibs.140.00 >= 14.0.2 required (installed 14.0.1)", "Microsoft.UI.Xaml.2.8 not installed"},
        "required framework packages are not installed: microsoft.vclibs.140.00 >= 14.0.2 required (installed "
        "14.0.1), Microsoft.UI.Xaml.2.8 not installed",
        true,
        false},
       true},
      {"missing of another type", frameworks, {{"record", {{"missing", 3}}}}, {{}, "", true, true}, true},
      {"probe failed",
       frameworks,
       {{"exitCode", 1}},
       {{}, "framework dependency probe could not run; proceeding with sideload", false, true},
       true},
      {"not JSON",
       frameworks,
       {{"stdout", "oops"}},
       {{}, "framework dependency probe could not run; proceeding with sideload", false, true},
       true},
  };
  for (const Case& c : cases) {
    clear_calls();
    write_zip(package, {{"AppxManifest.xml", manifest_xml(kIdentity, c.dependencies)}});
    fake_.answer({{"dependency-probe", c.answer}});
    EXPECT_EQ(precheck_msix_dependencies(package, settings_), c.expected) << c.name;
    EXPECT_EQ(scripts().size(), c.runs ? 1u : 0u) << c.name;
    if (c.runs) {
      const json values = fake_.calls()[0]["values"];
      // Name, publisher and minimum of the first framework, the second's name, the main architecture.
      EXPECT_NE(std::find(values.begin(), values.end(), "microsoft.vclibs.140.00"), values.end()) << c.name;
      EXPECT_NE(std::find(values.begin(), values.end(), "Microsoft.UI.Xaml.2.8"), values.end()) << c.name;
      EXPECT_EQ(std::find(values.begin(), values.end(), "Other.Package"), values.end()) << c.name;
      EXPECT_NE(std::find(values.begin(), values.end(), "x64"), values.end()) << c.name;
    }
  }
  clear_calls();
  const auto unreadable = precheck_msix_dependencies(temp_ / "missing.msix", settings_);
  EXPECT_FALSE(unreadable.checked);
  EXPECT_TRUE(unreadable.can_proceed);
  EXPECT_TRUE(unreadable.message.starts_with("could not read staged MSIX dependencies: io error: open MSIX: "))
      << unreadable.message;
  EXPECT_TRUE(scripts().empty());
}

// ---- Sideload, conflict recovery, removal

const json kNoConflict = {{"record",
                           {{"active", false},
                            {"activityId", nullptr},
                            {"fileId", nullptr},
                            {"message", "No conflicting SYSTEM Windows Update deployment"}}}};

json conflict(const json& activity, const json& file_id) {
  return {{"record",
           {{"active", true},
            {"activityId", activity},
            {"fileId", file_id},
            {"message", "SYSTEM Windows Update owns an active stage operation for the exact target package"}}}};
}

TEST_F(MsixRouteTest, SideloadReportsWhatWindowsAnswered) {
  capture_diagnostics();
  const fs::path package = temp_ / ("Vivid " + kHostile + ".msix");
  const json installed = registered_package();
  struct Case {
    const char* name;
    json probe;
    json add;
    std::string error;  // empty: a report
    bool success = false;
  };
  const Case cases[] = {
      {"added",
       kNoConflict,
       {{"record",
         {{"success", true},
          {"message", "Add-AppxPackage succeeded"},
          {"fallbackRecommended", false},
          {"rawError", nullptr},
          {"installed", installed}}}},
       "",
       true},
      {"refused by policy, probe unavailable",
       {{"exitCode", 1}},
       {{"record",
         {{"success", false},
          {"message", "Deployment failed with HRESULT: 0x80073CFF"},
          {"fallbackRecommended", true},
          {"rawError", "Add-AppxPackage : Deployment failed"},
          {"installed", nullptr}}}},
       ""},
      {"probe unreadable, add fails",
       {{"stdout", "nope"}},
       {{"exitCode", 1}, {"stderr", "boom"}},
       "install error: run Add-AppxPackage: powershell failed: boom"},
      {"unreadable report",
       kNoConflict,
       {{"stdout", "{\"success\":true}"}},
       "install error: parse Add-AppxPackage result: "},
  };
  for (const Case& c : cases) {
    clear_calls();
    fake_.answer({{"conflict-probe", c.probe}, {"add-appx", c.add}});
    auto report = sideload_msix(package, "Vivid_26.311.1.0_x64.msix", settings_);
    EXPECT_EQ(scripts(), (std::vector<std::string>{"conflict-probe", "add-appx"})) << c.name;
    if (!c.error.empty()) {
      ASSERT_FALSE(report.ok()) << c.name;
      EXPECT_TRUE(display_package_error(report.error()).starts_with(c.error))
          << c.name << ": " << display_package_error(report.error());
      continue;
    }
    ASSERT_TRUE(report.ok()) << c.name << ": " << display_package_error(report.error());
    EXPECT_EQ(report->success, c.success) << c.name;
    EXPECT_EQ(report->fallbackRecommended, !c.success) << c.name;
    EXPECT_EQ(report->installed.has_value(), c.success) << c.name;
    if (c.success) {
      EXPECT_EQ(report->installed->version, "26.9.9");
    }
    // The package path reaches PowerShell exactly, quotes and all.
    const json values = fake_.calls()[1]["values"];
    EXPECT_NE(std::find(values.begin(), values.end(), package.string()), values.end()) << c.name;
    EXPECT_EQ(fake_.calls()[0]["values"][1], "Vivid_26.311.1.0_x64.msix") << c.name;
  }
  EXPECT_TRUE(temp_files().empty());
  EXPECT_TRUE(diagnosed(
      "offline AppX conflict probe unavailable; proceeding with verified local MSIX error=powershell failed: "));
  EXPECT_TRUE(
      diagnosed("offline AppX conflict probe returned invalid JSON; proceeding with verified local MSIX error="));
}

TEST_F(MsixRouteTest, RecoveryOutcomesAndTheirSignalFiles) {
  const json written = {{{"variable", "RecoveryStartedSignal"}, {"text", "started"}, {"encoded", true}},
                        {{"variable", "RecoveryDoneSignal"}, {"text", "done"}, {"encoded", true}}};
  json stuck = written;
  stuck.push_back({{"variable", "RecoveryTimedOutSignal"}, {"text", ""}, {"encoded", true}});
  const json added = {{"record",
                       {{"success", true},
                        {"message", "Add-AppxPackage succeeded"},
                        {"fallbackRecommended", false},
                        {"rawError", nullptr},
                        {"installed", nullptr}}}};
  struct Case {
    const char* name;
    json launcher;
    std::string error;              // empty: the sideload runs
    std::vector<std::string> left;  // signal extensions left right after
  };
  const Case cases[] = {
      {"released",
       {{"record", {{"started", true}, {"exitCode", 0}, {"error", ""}}}, {"writes", written}},
       "",
       {"recovery-done", "restore"}},
      {"already finished", {{"record", {{"started", true}, {"exitCode", 0}, {"error", ""}}}}, "", {"restore"}},
      {"helper refused or stopped by its deadline",
       {{"record", {{"started", true}, {"exitCode", 1}, {"error", ""}}}, {"writes", stuck}},
       "install error: could not release the exact SYSTEM Windows Update deployment (exit 1)",
       {"recovery-done"}},
      {"prompt declined",
       {{"record", {{"started", false}, {"exitCode", -1}, {"error", "The operation was canceled by the user."}}},
        {"writes", written}},
       "install error: Windows Update owns this Codex deployment; administrator approval is required to release only "
       "that transaction. The verified local MSIX remains staged; retry and approve the prompt: The operation was "
       "canceled by the user.",
       {}},
      {"unreadable launch report",
       {{"stdout", "{\"started\":true}"}, {"writes", stuck}},
       "install error: parse elevated AppX recovery result: ",
       {"recovery-done"}},
      {"launcher failed",
       {{"exitCode", 1}, {"stderr", "denied"}, {"writes", stuck}},
       "install error: run administrator-approved offline AppX recovery: powershell failed: denied",
       {"recovery-done"}},
  };
  const std::string activity = "{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}";
  const std::string file_id(40, 'a');
  for (const Case& c : cases) {
    clear_calls();
    for (const auto& name : temp_files()) fs::remove(settings_.temp_folder / name);
    fake_.answer(
        {{"conflict-probe", conflict(activity, file_id)}, {"recovery-launcher", c.launcher}, {"add-appx", added}});
    const auto unix_ms = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
    const auto before = unix_ms();
    auto report = sideload_msix(temp_ / "Vivid.msix", kHostile, settings_);
    const auto after = unix_ms();
    std::vector<std::string> left;
    for (const auto& name : temp_files()) left.push_back(name.substr(name.rfind('.') + 1));
    EXPECT_EQ(left, c.left) << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(report.ok()) << c.name << ": " << display_package_error(report.error());
      EXPECT_EQ(scripts(), (std::vector<std::string>{"conflict-probe", "recovery-launcher", "add-appx"})) << c.name;
      for (const auto& name : temp_files())
        if (name.ends_with(".restore")) {
          EXPECT_EQ(wrenlow::testing::read_text(settings_.temp_folder / name), "restore") << c.name;
        }
      std::this_thread::sleep_for(settings_.restore_removal_delay + 400ms);
      for (const auto& name : temp_files()) EXPECT_FALSE(name.ends_with(".restore")) << c.name;
    } else {
      ASSERT_FALSE(report.ok()) << c.name;
      EXPECT_TRUE(display_package_error(report.error()).starts_with(c.error))
          << c.name << ": " << display_package_error(report.error());
      EXPECT_EQ(scripts(), (std::vector<std::string>{"conflict-probe", "recovery-launcher"})) << c.name;
    }
    // The helper went through the administrator start, encoded, with every value as it was given.
    const json helper = fake_.calls()[1]["encoded"];
    EXPECT_EQ(helper["script"], "recovery-helper") << c.name;
    EXPECT_EQ(helper["values"][1], kHostile) << c.name;
    EXPECT_EQ(helper["values"][2], activity) << c.name;
    EXPECT_EQ(helper["values"][3], file_id) << c.name;
    EXPECT_TRUE(helper["text"].get<std::string>().starts_with("$ErrorActionPreference = 'Stop'\n$TargetMoniker = "))
        << c.name;
    // The helper's deadline lies 240 s after it was built; the restore watchdogs wait 600 s.
    const std::string text = helper["text"];
    const std::string deadline_at = "$RecoveryDeadlineUnixMs = [int64]";
    const auto at = text.find(deadline_at);
    ASSERT_NE(at, std::string::npos) << c.name;
    const long long deadline = std::stoll(text.substr(at + deadline_at.size()));
    EXPECT_GE(deadline, before + 240000) << c.name;
    EXPECT_LE(deadline, after + 240000) << c.name;
    EXPECT_NE(text.find("\n$RestoreLimitSecs = 600\n"), std::string::npos) << c.name;
  }
}

TEST_F(MsixRouteTest, RecoveryChecksTheConflictReportFirst) {
  capture_diagnostics();
  struct Case {
    const char* name;
    json activity;
    json file_id;
    std::string error;  // empty: the helper runs
    std::string helper_file_id = {};
  };
  const std::string hex128(128, 'F');
  const Case cases[] = {
      {"no activity id", nullptr, nullptr, "install error: SYSTEM AppX conflict had no activity id"},
      {"not a UUID", "{not-a-uuid}", nullptr, "install error: SYSTEM AppX conflict had an invalid activity id"},
      {"braces only", "{}", nullptr, "install error: SYSTEM AppX conflict had an invalid activity id"},
      {"bare UUID, a path payload", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "C:\\Windows\\SoftwareDistribution\\x.msix",
       "", ""},
      {"128 hex digits", "{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}", hex128, "", hex128},
      {"39 hex digits", "{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}", std::string(39, 'a'), "", ""},
      {"129 hex digits", "{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}", hex128 + "0", "", ""},
  };
  for (const Case& c : cases) {
    clear_calls();
    for (const auto& name : temp_files()) fs::remove(settings_.temp_folder / name);
    fake_.answer({{"conflict-probe", conflict(c.activity, c.file_id)},
                  {"recovery-launcher", {{"record", {{"started", true}, {"exitCode", 0}, {"error", ""}}}}},
                  {"add-appx", {{"exitCode", 1}}}});
    auto report = sideload_msix(temp_ / "Vivid.msix", "m", settings_);
    if (!c.error.empty()) {
      ASSERT_FALSE(report.ok()) << c.name;
      EXPECT_EQ(display_package_error(report.error()), c.error) << c.name;
      EXPECT_EQ(scripts(), std::vector<std::string>{"conflict-probe"}) << c.name;
      continue;
    }
    ASSERT_GE(fake_.calls().size(), 2u) << c.name;
    EXPECT_EQ(fake_.calls()[1]["encoded"]["values"][3], c.helper_file_id) << c.name;
    // Add-AppxPackage failed, and the paused services are still told to start again.
    ASSERT_FALSE(report.ok()) << c.name;
    EXPECT_TRUE(report.error().message().starts_with("run Add-AppxPackage: ")) << c.name;
    const auto files = temp_files();
    EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::string& n) { return n.ends_with(".restore"); }),
              1)
        << c.name;
  }
  EXPECT_TRUE(
      diagnosed("AppX conflict event had a non-FileId Path payload; skipping Delivery Optimization cache cleanup"));
}

TEST_F(MsixRouteTest, RestoreSignalIsNeverWrittenThroughALink) {
  capture_diagnostics();
  const fs::path victim = temp_ / "victim.txt";
  wrenlow::testing::write_text(victim, "keep");
  const fs::path restore = settings_.temp_folder / "codex-offline-appx-0.restore";
  fs::create_symlink(victim, restore);
  signal_service_restore(restore, settings_);
  EXPECT_EQ(wrenlow::testing::read_text(victim), "keep");
  EXPECT_TRUE(fs::is_symlink(restore));
  EXPECT_TRUE(diagnosed("signal Windows update service restoration failed path=" + restore.string() + " error="));
  signal_service_restore(std::nullopt, settings_);
}

TEST_F(MsixRouteTest, ExactRemovalRefusesOtherNamesBeforeAnyPowerShell) {
  const char* refused[] = {"DideRI.Vivid",
                           "Other.Package_1",
                           "dideri.vivid_1",
                           "DideRI.Vivid_1\nx",
                           "DideRI.Vivid_1\x7F",
                           "DideRI.Vivid_1\xC2\x85",
                           ""};
  for (const char* name : refused) {
    auto report = remove_msix_package_exact(name, settings_);
    ASSERT_FALSE(report.ok()) << name;
    EXPECT_EQ(display_package_error(report.error()), "install error: invalid MSIX package identity") << name;
  }
  EXPECT_TRUE(scripts().empty());

  const std::string full_name = "DideRI.Vivid_26.311.1.0_x64__" + kHostileLine;
  fake_.answer({{"remove-exact",
                 {{"record",
                   {{"success", true},
                    {"message", "MSIX removal completed"},
                    {"rawError", nullptr},
                    {"notes", json::array()}}}}}});
  auto report = remove_msix_package_exact(full_name, settings_);
  ASSERT_TRUE(report.ok()) << display_package_error(report.error());
  EXPECT_EQ(report->message, "MSIX removal completed");
  const json values = fake_.calls().back()["values"];
  EXPECT_EQ(std::count(values.begin(), values.end(), full_name), 2);

  fake_.answer({{"remove-exact", {{"exitCode", 1}, {"stderr", "busy"}}}});
  EXPECT_EQ(display_package_error(remove_msix_package_exact(full_name, settings_).error()),
            "install error: powershell failed: busy");
  fake_.answer({{"remove-exact", {{"stdout", "{\"success\":true}"}}}});
  EXPECT_TRUE(display_package_error(remove_msix_package_exact(full_name, settings_).error())
                  .starts_with("install error: parse MSIX removal result: "));
}

TEST_F(MsixRouteTest, RemovingEveryPackage) {
  struct Case {
    const char* name;
    json answer;
    std::string error;
    std::vector<std::string> notes = {};
  };
  const Case cases[] = {
      {"nothing installed, provisioned",
       {{"record",
         {{"success", true},
          {"message", "MSIX package was not installed"},
          {"rawError", nullptr},
          {"notes", {"Provisioned MSIX package remains"}}}}},
       "",
       {"Provisioned MSIX package remains"}},
      {"notes missing", {{"record", {{"success", true}, {"message", "Remove-AppxPackage succeeded"}}}}, "", {}},
      {"notes null",
       {{"record", {{"success", true}, {"message", "x"}, {"notes", nullptr}}}},
       "install error: parse Remove-AppxPackage result: "},
      {"failed", {{"exitCode", 1}, {"stderr", "x"}}, "install error: run Remove-AppxPackage: powershell failed: x"},
  };
  for (const Case& c : cases) {
    fake_.answer({{"remove-all", c.answer}});
    auto report = remove_msix_packages(settings_);
    if (c.error.empty()) {
      ASSERT_TRUE(report.ok()) << c.name;
      EXPECT_EQ(report->notes, c.notes) << c.name;
    } else {
      ASSERT_FALSE(report.ok()) << c.name;
      EXPECT_TRUE(display_package_error(report.error()).starts_with(c.error)) << c.name;
    }
  }
}

// ---- Health check

TEST_F(MsixRouteTest, HealthCheckFixedReportsCloseTheApp) {
  settings_.powershell.total_deadline = 400ms;
  struct Case {
    const char* name;
    json answer;
    std::string kind;
    std::string message;
    bool probe_ran;
  };
  const Case cases[] = {
      {"deadline", {{"delayMs", 5000}}, "timeout", "health probe timed out; routed to portable fallback", true},
      {"failed", {{"exitCode", 1}}, "probe-failed", "health probe could not run; routed to portable fallback", false},
      {"not JSON", {{"stdout", "x"}}, "probe-failed", "health probe could not run; routed to portable fallback", false},
  };
  for (const Case& c : cases) {
    clear_calls();
    fake_.answer({{"health", c.answer}, {"msix-install-location", {{"stdout", "no-package"}}}});
    const MsixHealthReport report = check_msix_health(settings_);
    EXPECT_EQ(report.status, c.kind) << c.name;
    EXPECT_EQ(report.failure_kind, c.kind) << c.name;
    EXPECT_EQ(report.message, c.message) << c.name;
    EXPECT_EQ(report.probe_ran, c.probe_ran) << c.name;
    EXPECT_TRUE(report.package_registered) << c.name;
    EXPECT_FALSE(report.healthy || report.status_ok || report.aumid_resolved || report.activation_ok) << c.name;
    EXPECT_EQ(scripts(), (std::vector<std::string>{"health", "msix-install-location"})) << c.name;
  }
  clear_calls();
  fake_.answer({{"health",
                 {{"record",
                   {{"packageRegistered", true},
                    {"statusOk", true},
                    {"status", "Ok"},
                    {"aumidResolved", true},
                    {"missingDependencies", ""},
                    {"activationOk", true},
                    {"failureKind", ""},
                    {"activationDetail", ""}}}}}});
  const MsixHealthReport healthy = check_msix_health(settings_);
  EXPECT_TRUE(healthy.healthy && healthy.probe_ran);
  EXPECT_EQ(scripts(), std::vector<std::string>{"health"});
  EXPECT_EQ(fake_.calls()[0]["values"][1], "DideRI.Vivid");
}

TEST_F(MsixRouteTest, CapabilityProbeThroughPowerShell) {
  fake_.answer({{"capability-probe", {{"stdout", "{\"addAppxPackage\":true}"}}}});
  const MsixCapability blocked = probe_windows_capabilities(settings_);
  EXPECT_TRUE(blocked.fallback_recommended);
  EXPECT_EQ(blocked.appx_service.detail, "AppXSvc service is missing");
  EXPECT_EQ(blocked.add_appx.status, CapabilityStatus::Available);
  fake_.answer({{"capability-probe", {{"exitCode", 1}}}});
  const MsixCapability failed = probe_windows_capabilities(settings_);
  EXPECT_FALSE(failed.fallback_recommended);
  EXPECT_EQ(failed.add_appx.detail, "PowerShell capability probe failed");
  EXPECT_EQ(scripts().size(), 2u);
}

// ---- No PowerShell at all (as on this system without the double)

TEST(NoPowerShellTest, DetectionFindsThePortableCopyAndNothingHangs) {
  wrenlow::testing::TempFolder temp;
  MsixSettings settings;
  // No WINDIR: the bare "powershell.exe", which this system does not have.
  settings.powershell.environment = [](std::string_view) { return std::optional<std::string>(); };
  settings.temp_folder = temp.path();
  const fs::path root = temp / "Portable";
  write_file(root / "ChatGPT.exe", "MZ");
  write_file(root / "resources" / "app.asar",
             asar_with_package_json(R"({"name":"zavazu-codex-electron","version":"26.1.0"})"));

  const auto found = query_msix_install(root, settings);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, "portable");
  EXPECT_EQ(found->version, "26.1.0");
  EXPECT_FALSE(query_msix_install(temp / "none", settings));

  const std::string spawn_failed = "powershell: spawn failed: ";
  auto full_name = registered_msix_full_name(settings);
  ASSERT_FALSE(full_name.ok());
  EXPECT_TRUE(full_name.error().message().starts_with(spawn_failed)) << full_name.error().message();
  EXPECT_TRUE(close_msix_processes(0, settings).ok());
  EXPECT_EQ(probe_windows_capabilities(settings).notes.front(), "Could not complete Windows capability probe.");
  EXPECT_EQ(check_msix_health(settings).failure_kind, "probe-failed");
  auto sideload = sideload_msix(temp / "Vivid.msix", "m", settings);
  ASSERT_FALSE(sideload.ok());
  EXPECT_TRUE(sideload.error().message().starts_with("run Add-AppxPackage: " + spawn_failed));
  auto removed = remove_msix_package_exact("DideRI.Vivid_1", settings);
  ASSERT_FALSE(removed.ok());
  EXPECT_TRUE(removed.error().message().starts_with(spawn_failed));
}

}  // namespace
}  // namespace wrenlow::packages
