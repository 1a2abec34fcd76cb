#include "chatgpt/managed_install.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "chatgpt/installation_status.h"
#include "chatgpt/mirror_metadata.h"
#include "chatgpt_fixture.h"
#include "records/chatgpt_app.h"

namespace wrenlow::chatgpt {
namespace {

using testing::ContextFixture;
using testing::install_of;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

TEST(VersionBuildNumber, PacksUpToFourNumericPieces) {
  const std::uint64_t max = ~std::uint64_t{0};
  struct Case {
    const char* version;
    std::uint64_t build;
  };
  for (const Case& c : std::vector<Case>{
           {"1.2.3.4", 0x1000200030004},
           {"1.2.3.4.5", 0x1000200030004},
           {"26.1", 1703937},
           {"1.x.3", 65539},
           {"1..2", 65538},
           {"+7", 7},
           {"1.+7", 65543},
           {"+", 0},
           {"-3.2", 2},
           {"++1.2", 2},
           {"x.1.2.3.4", 0x100020003},
           {"", 0},
           {"beta", 0},
           {"18446744073709551615", max},
           {"18446744073709551616.5", 5},
           {"65536.0.0.0", max},
           {"18446744073709551615.1", max},
           {"70000.1.1.1", max},
           {" 1.2", 2},
       }) {
    EXPECT_EQ(version_build_number(c.version), c.build) << c.version;
  }
}

TEST(FindCodexExe, SearchesTheFolderAndFiveLevelsBelow) {
  wrenlow::testing::TempFolder folder;
  const fs::path root = folder.path() / "app";
  fs::path deep = root;
  for (int level = 1; level <= 6; ++level) deep /= "l" + std::to_string(level);
  fs::create_directories(deep);
  write_file(deep / "codex.exe", "six");
  EXPECT_EQ(find_codex_exe(root, 0), std::nullopt) << "six levels below is too deep";
  write_file(deep.parent_path() / "Codex.EXE", "five");
  EXPECT_EQ(find_codex_exe(root, 0), deep.parent_path() / "Codex.EXE");
  EXPECT_EQ(find_codex_exe(root, 1), std::nullopt) << "the depth counts from the caller's value";
  // A folder named codex.exe is searched, not answered.
  const fs::path other = folder.path() / "other";
  write_file(other / "codex.exe" / "inner" / "CODEX.exe", "x");
  EXPECT_EQ(find_codex_exe(other, 0), other / "codex.exe" / "inner" / "CODEX.exe");
  EXPECT_EQ(find_codex_exe(root / "missing", 0), std::nullopt);
  EXPECT_EQ(find_codex_exe(deep / "codex.exe", 0), std::nullopt) << "a file is not a folder to search";
  EXPECT_EQ(find_codex_exe(root, 6), std::nullopt);
}

// Which copy is managed, for each mix of places that hold one.
TEST(FindManagedInstall, TriesThePortableRootThenTheRecordThenThePackage) {
  WRENLOW_REQUIRE_RELEASE_TOOLS();
  struct Case {
    const char* id;
    bool at_root;
    const char* record_source;  // nullptr: no record
    bool at_record;
    bool msix;
    const char* expected;  // "root", "record", "msix" or nullptr
  };
  for (const Case& c : std::vector<Case>{
           {"root_wins_over_record_and_package", true, "portable", true, true, "root"},
           {"record_next", false, "portable", true, true, "record"},
           {"record_naming_nothing_falls_to_package", false, "portable", false, true, "msix"},
           {"record_of_msix_is_ignored", false, "msix", true, false, nullptr},
           {"record_of_msix_then_package", false, "msix", true, true, "msix"},
           {"package_alone", false, nullptr, false, true, "msix"},
           {"nothing", false, nullptr, false, false, nullptr},
       }) {
    ContextFixture f;
    const fs::path elsewhere = f.folder.path() / "Elsewhere" / "ChatGPT";
    if (c.at_root) f.add_portable(f.root(), "3.0");
    if (c.at_record) f.add_portable(elsewhere, "2.0");
    if (c.msix) f.msix = install_of(f.folder.path() / "WindowsApps" / "DideRI.Vivid", "4.0", "msix");
    if (c.record_source) {
      records::ManagedInstallRecord record{path_to_utf8(elsewhere), "2.0", c.record_source, std::nullopt};
      write_file(f.record_file(), records::managed_install_record_to_json(record));
    }
    auto found = find_managed_install(f.context);
    if (!c.expected) {
      EXPECT_EQ(found, std::nullopt) << c.id;
      continue;
    }
    ASSERT_TRUE(found) << c.id;
    const std::string want = c.expected;
    EXPECT_EQ(found->version, want == "root" ? "3.0" : want == "record" ? "2.0" : "4.0") << c.id;
  }
}

TEST(FindManagedInstall, APortableAnswerOfThePackageQueryDoesNotCount) {
  ContextFixture f;
  // Only a package of source "msix" is the package, whatever else the query answers.
  f.msix = install_of(f.root(), "1.0", "portable");
  EXPECT_EQ(find_managed_install(f.context), std::nullopt);
  EXPECT_EQ(f.msix_queries, 1);
}

TEST(FindManagedInstall, WithoutLocalAppDataNothingIsAskedAndTheRootFails) {
  WRENLOW_REQUIRE_RELEASE_TOOLS();
  ContextFixture f;
  f.msix = install_of("/pkg", "4.0", "msix");
  // A copy where the portable root would be without its base folder, seen from the working one.
  f.add_portable(f.folder.path() / "Programs" / "Wrenlow" / "ChatGPT", "3.0");
  const fs::path working = fs::current_path();
  fs::current_path(f.folder.path());
  f.variables.erase("LOCALAPPDATA");
  EXPECT_EQ(find_managed_install(f.context), std::nullopt);
  fs::current_path(working);
  EXPECT_EQ(f.msix_queries, 0);
  EXPECT_EQ(portable_install_root(f.context).error(), "无法确定 Windows 用户数据目录");
  EXPECT_EQ(managed_install_record_path(f.context).error(), "无法确定 Windows 用户数据目录");
  EXPECT_EQ(portable_codex_cli_path(f.context).error(), "无法确定 Windows 用户数据目录");
  f.variables["LOCALAPPDATA"] = "";
  EXPECT_EQ(portable_install_root(f.context).error(), "无法确定 Windows 用户数据目录") << "empty counts as unset";
  auto status = run_detect_codex_installation(f.context);
  EXPECT_EQ(records::codex_installation_status_to_json(status),
            R"({"installed":false,"readyForWrenLow":false,"downloadRequired":true,"currentVersion":null,)"
            R"("currentBuild":null,"installPath":null,"localizationStatus":"unknown","localizationReason":""})");
}

// A record naming a root is never an app folder to close, even with the app's executable in it
// (an app unpacked to D:\): ending what runs under a root ends everything on the drive.
TEST(AppFoldersToClose, ARootInAnyFormIsNoAppFolder) {
  struct Case {
    const char* folder;
    bool root;
  };
  for (const Case& c : std::vector<Case>{
#ifdef _WIN32
           {"C:\\", true},
           {"C:/", true},
           {"C:\\Apps\\..", true},
           {"C:\\.\\", true},
           {"C:\\Apps", false},
           {"C:\\Apps\\", false},
#else
           {"///", true},
#endif
           {"/", true},
           {"/tmp/..", true},
           {"/./", true},
           {"/tmp", false},
           {"/tmp/", false},
           {"/tmp/../usr", false},
       }) {
    EXPECT_EQ(names_a_file_system_root(path_from_utf8(c.folder)), c.root) << c.folder;
  }
}

TEST(CodexCliPaths, BundledPlacesFirstThenTheDeepSearchForTheManagedApp) {
  WRENLOW_REQUIRE_RELEASE_TOOLS();
  ContextFixture f;
  EXPECT_EQ(managed_codex_cli_path(f.context), std::nullopt);
  EXPECT_EQ(portable_codex_cli_path(f.context).error(), "便携版 Codex CLI 尚未准备好");
  // A copy whose package carried no Codex tool.
  f.add_portable(f.root(), "1.0");
  fs::remove(f.root() / "resources" / "codex.exe");
  write_file(f.root() / "deep" / "er" / "codex.exe", "x");
  EXPECT_EQ(managed_codex_cli_path(f.context), f.root() / "deep" / "er" / "codex.exe");
  EXPECT_EQ(portable_codex_cli_path(f.context).error(), "便携版 Codex CLI 尚未准备好") << "no deep search";
  write_file(f.root() / "resources" / "bin" / "codex.exe", "x");
  EXPECT_EQ(managed_codex_cli_path(f.context), f.root() / "resources" / "bin" / "codex.exe");
  EXPECT_EQ(portable_codex_cli_path(f.context).value(), f.root() / "resources" / "bin" / "codex.exe");
  write_file(f.root() / "resources" / "codex.exe", "x");
  EXPECT_EQ(managed_codex_cli_path(f.context), f.root() / "resources" / "codex.exe");
  EXPECT_EQ(portable_codex_cli_path(f.context).value(), f.root() / "resources" / "codex.exe");
}

TEST(InstallationStatus, ByKindAndResourceCheck) {
  WRENLOW_REQUIRE_RELEASE_TOOLS();
  struct Case {
    const char* source;
    bool verified;
    const char* json;
  };
  for (
      const Case& c : std::vector<Case>{
          {"msix", true,
           R"({"installed":true,"readyForWrenLow":false,"downloadRequired":true,"currentVersion":"26.1.2",)"
           R"("currentBuild":111669215234,"installPath":"/p","localizationStatus":"deferred","localizationReason":""})"},
          {"portable", true,
           R"({"installed":true,"readyForWrenLow":true,"downloadRequired":false,"currentVersion":"26.1.2",)"
           R"("currentBuild":111669215234,"installPath":"/p","localizationStatus":"deferred","localizationReason":""})"},
          {"portable", false,
           R"({"installed":true,"readyForWrenLow":false,"downloadRequired":true,"currentVersion":"26.1.2",)"
           R"("currentBuild":111669215234,"installPath":"/p","localizationStatus":"repairRequired",)"
           R"("localizationReason":"resourceIntegrityFailed"})"},
      }) {
    // The copy the status names, its app.asar overwritten where the check is to fail.
    ContextFixture f;
    f.add_portable(f.root(), "26.1.2");
    if (!c.verified) write_file(f.root() / "resources" / "app.asar", "damaged");
    auto status = installation_status(install_of(f.root(), "26.1.2", c.source));
    // The copy's folder stands where the case names "/p".
    std::string expected = c.json;
    expected.replace(expected.find("\"/p\""), 4, nlohmann::json(path_to_utf8(f.root())).dump());
    EXPECT_EQ(records::codex_installation_status_to_json(status), expected) << c.source << " " << c.verified;
  }
}

TEST(UpdateOffered, OlderAppVersionThatIsNotThePackageVersion) {
  struct Case {
    const char* installed;
    const char* app_version;
    const char* package_version;
    bool offered;
  };
  for (const Case& c : std::vector<Case>{
           {"26.1", "26.2", "1.0.0.0", true},
           {"26.2", "26.2", "1.0.0.0", false},
           {"26.3", "26.2", "1.0.0.0", false},
           {"26.1", "26.10", "1.0.0.0", true},     // numeric, not byte-wise
           {"1.0.0.0", "26.2", "1.0.0.0", false},  // the package version itself is current
           {"1.0.0.A", "26.2", "1.0.0.a", false},  // compared without ASCII case
           {"abc", "abd", "1", true},              // not versions: byte-wise
       }) {
    EXPECT_EQ(update_offered(c.installed, c.app_version, c.package_version), c.offered)
        << c.installed << " vs " << c.app_version << " / " << c.package_version;
  }
}

TEST(PackageArchitectureName, EntryNameFirstThenArchitecture) {
  struct Case {
    std::optional<std::string> entry;
    std::optional<std::string> architecture;
    const char* name;
  };
  for (const Case& c : std::vector<Case>{{"arm64", "x64", "arm64"},
                                         {"x64", "ARM64", "x64"},
                                         {std::nullopt, "ARM64", "arm64"},
                                         {std::nullopt, "arm", "x64"},
                                         {std::nullopt, std::nullopt, "x64"}}) {
    packages::WindowsPackageSelection selection;
    selection.selected_architecture = c.entry;
    selection.architecture = c.architecture;
    EXPECT_EQ(package_architecture_name(selection), c.name);
  }
}

TEST(ManagedInstallRecord, WrittenPrettyWithTheAsarDigestOfAPortableCopy) {
  ContextFixture f;
  write_file(f.root() / "resources" / "app.asar", "archive bytes");
  ASSERT_TRUE(write_managed_install_record(f.context, install_of(f.root(), "26.1", "portable")).ok());
  const std::string digest = sha256_hex("archive bytes");
  // The path as a JSON string holds it: Windows' backslashes come doubled.
  std::string path_json;
  for (char c : path_to_utf8(f.root())) path_json += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_EQ(read_file(f.record_file()), "{\n  \"path\": \"" + path_json +
                                            "\",\n  \"version\": \"26.1\",\n  \"source\": \"portable\",\n"
                                            "  \"asarSha256\": \"" +
                                            digest + "\"\n}");
  auto back = read_managed_install_record(f.context);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->asarSha256, digest);

  ASSERT_TRUE(write_managed_install_record(f.context, install_of("/WindowsApps/x", "27.0", "msix")).ok());
  EXPECT_EQ(read_file(f.record_file()),
            "{\n  \"path\": \"/WindowsApps/x\",\n  \"version\": \"27.0\",\n  \"source\": \"msix\",\n"
            "  \"asarSha256\": null\n}");
  // Nothing but the record is left in the folder.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(f.record_file().parent_path()))
    names.push_back(path_to_utf8(entry.path().filename()));
  EXPECT_EQ(names, std::vector<std::string>{"windows-chatgpt-install.json"});
}

TEST(ManagedInstallRecord, APortableCopyWithoutAnArchiveKeepsThePreviousRecord) {
  ContextFixture f;
  ASSERT_TRUE(write_managed_install_record(f.context, install_of("/m", "1.0", "msix")).ok());
  const std::string before = read_file(f.record_file());
  auto failed = write_managed_install_record(f.context, install_of(f.root(), "2.0", "portable"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("校验便携版资源失败: io error: ", 0), 0u) << failed.error();
  EXPECT_EQ(read_file(f.record_file()), before);
  f.variables.erase("LOCALAPPDATA");
  EXPECT_EQ(write_managed_install_record(f.context, install_of("/m", "1.0", "msix")).error(),
            "无法确定 Windows 用户数据目录");
}

TEST(ManagedInstallRecord, UnreadableFormsReadAsNoRecord) {
  for (const char* text :
       {"", "{", R"({"path":"/p","version":"1"})", R"({"path":"/p","path":"/q","version":"1","source":"portable"})",
        R"({"path":1,"version":"1","source":"portable"})", R"({"path":"/p","version":"1","source":"portable"} x)"}) {
    ContextFixture f;
    write_file(f.record_file(), text);
    EXPECT_EQ(read_managed_install_record(f.context), std::nullopt) << text;
  }
  ContextFixture f;
  write_file(f.record_file(), R"(["/p","1","portable"]  )");
  ASSERT_TRUE(read_managed_install_record(f.context)) << "the array form may stop after source";
}

// Writers in parallel never meet in one temporary file: every write lands whole.
TEST(ManagedInstallRecord, ConcurrentWritersEachReplaceTheWholeFile) {
  ContextFixture f;
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) {
        auto install = install_of("/p" + std::to_string(w), std::to_string(i), "msix");
        if (!write_managed_install_record(f.context, install).ok()) ++failures;
        if (!read_managed_install_record(f.context)) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace wrenlow::chatgpt
