// The app's Chromium language preferences: byte-exact edits, one backup, no write when nothing
// changes, the profile pointer, the folder containment refusals and the status file.
#include "packages/localization.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "asar_integrity_archive.h"
#include "base/fault_points.h"
#include "base/path_text.h"
#include "fakes/child/child_test_support.h"
#include "platform/environment.h"
#include "support/private_access.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(path_to_utf8(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

constexpr const char* kZhPreferences =
    R"({"intl":{"accept_languages":"zh-CN,zh,en-US,en","selected_languages":"zh-CN,zh,en-US,en"}})";

class Localization : public ::testing::Test {
 protected:
  void SetUp() override {
    variables["APPDATA"] = path_to_utf8(dir.path() / "Roaming");
    variables["LOCALAPPDATA"] = path_to_utf8(dir.path() / "Local");
    fs::create_directories(dir.path() / "Roaming");
    write(dir.path() / "app" / "resources" / "app.asar", "asar");
  }
  // The caller's folders, as the locale step is given them.
  EnvironmentLookup environment() const {
    return [this](std::string_view name) -> std::optional<std::string> {
      auto it = variables.find(std::string(name));
      if (it == variables.end()) return std::nullopt;
      return it->second;
    };
  }
  PackageResult<LocalizationStatus> configure() const { return configure_app_locale(install(), environment()); }
  fs::path user_data() const { return fs::canonical(dir.path() / "Roaming") / "Codex" / "web" / "Codex"; }
  fs::path status_file() const { return dir.path() / "Local" / "Wrenlow" / "windows-chatgpt-localization.json"; }
  InstalledWindowsCodex install() const { return {path_to_utf8(dir.path() / "app"), "1.0", {}, "portable", {}, {}}; }

  fake_child::TempDir dir;
  std::map<std::string, std::string> variables;
};

TEST_F(Localization, AFreshUserGetsBothFilesAndNoBackup) {
  auto status = configure();
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(*status, (LocalizationStatus{"checking", "", true, true}));
  EXPECT_EQ(read(user_data() / "Local State"), R"({"intl":{"app_locale":"zh-CN"}})");
  EXPECT_EQ(read(user_data() / "codex-browser-app" / "Preferences"), kZhPreferences);
  EXPECT_EQ(names_in(user_data()), (std::vector<std::string>{"Local State", "codex-browser-app"}));
  EXPECT_EQ(names_in(user_data() / "codex-browser-app"), std::vector<std::string>{"Preferences"});
  EXPECT_EQ(read(status_file()),
            R"({"status":"checking","reason":"","resourcesReady":true,"preferencesConfigured":true})");
}

TEST_F(Localization, ExistingFilesAreEditedOnceWithOneBackupAndThenLeftAlone) {
  const std::string local_state =
      "{\n  \"profile\": {\"last_used\": \"Profile 1\"},\n  \"intl\": {\"app_locale\": \"en-US\", \"x\": 1.5},\n"
      "  \"big\": 18446744073709551615, \"neg\": -3, \"a\": [true, null]\n}\n";
  const std::string preferences = R"({"zeta":{"b":2,"a":1},"intl":"not an object","alpha":"\u00e9"})";
  write(user_data() / "Local State", local_state);
  write(user_data() / "Profile 1" / "Preferences", preferences);
  ASSERT_TRUE(configure().ok());

  EXPECT_EQ(read(user_data() / "Local State"),
            R"({"a":[true,null],"big":18446744073709551615,"intl":{"app_locale":"zh-CN","x":1.5},"neg":-3,)"
            R"("profile":{"last_used":"Profile 1"}})");
  EXPECT_EQ(read(user_data() / "Profile 1" / "Preferences"),
            "{\"alpha\":\"\xC3\xA9\",\"intl\":{\"accept_languages\":\"zh-CN,zh,en-US,en\",\"selected_languages\":"
            "\"zh-CN,zh,en-US,en\"},\"zeta\":{\"a\":1,\"b\":2}}");
  EXPECT_EQ(read(user_data() / "Local State.wrenlow-backup.json"), local_state);
  EXPECT_EQ(read(user_data() / "Profile 1" / "Preferences.wrenlow-backup.json"), preferences);
  EXPECT_FALSE(fs::exists(user_data() / "codex-browser-app"));

  // A second run finds both files as wanted: no file is written, no temporary, no new backup.
  const auto before_ls = fs::last_write_time(user_data() / "Local State");
  const auto names_before = names_in(user_data());
  const auto profile_before = names_in(user_data() / "Profile 1");
  fs::remove(status_file());
  ASSERT_TRUE(configure().ok());
  EXPECT_EQ(fs::last_write_time(user_data() / "Local State"), before_ls);
  EXPECT_EQ(names_in(user_data()), names_before);
  EXPECT_EQ(names_in(user_data() / "Profile 1"), profile_before);
  EXPECT_TRUE(fs::exists(status_file()));  // the status is written again
}

TEST_F(Localization, AnExistingBackupIsNeverOverwritten) {
  write(user_data() / "Local State", R"({"intl":{"app_locale":"fr"}})");
  write(user_data() / "Local State.wrenlow-backup.json", "not json at all");
  ASSERT_TRUE(configure().ok());
  EXPECT_EQ(read(user_data() / "Local State.wrenlow-backup.json"), "not json at all");
  EXPECT_EQ(read(user_data() / "Local State"), R"({"intl":{"app_locale":"zh-CN"}})");
}

TEST_F(Localization, ARootThatIsNotAnObjectBecomesOneAndIsBackedUp) {
  write(user_data() / "Local State", "[1,2]");
  ASSERT_TRUE(configure().ok());
  EXPECT_EQ(read(user_data() / "Local State"), R"({"intl":{"app_locale":"zh-CN"}})");
  EXPECT_EQ(read(user_data() / "Local State.wrenlow-backup.json"), "[1,2]");
}

TEST_F(Localization, BrokenJsonFailsAndWritesNothing) {
  write(user_data() / "Local State", "{\"intl\":");
  write(status_file(), "earlier");
  auto status = configure();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind(), PackageErrorKind::Io);
  EXPECT_TRUE(status.error().message().starts_with("parse " + path_to_utf8(user_data() / "Local State") + ": "))
      << status.error().message();
  EXPECT_EQ(read(user_data() / "Local State"), "{\"intl\":");
  EXPECT_EQ(names_in(user_data()), std::vector<std::string>{"Local State"});
  EXPECT_EQ(read(status_file()), "earlier");
}

// The app's files and the status file are no secret of this program's: each has the access a file
// any program creates in its folder gets (here one the test makes itself), never an owner-only one.
TEST_F(Localization, TheWrittenFilesHaveTheAccessOfAnyNewFileThere) {
  struct Case {
    const char* name;
    bool existing;  // the app's files were there, owner-only, before the run
  };
  // An everyday umask, under which an ordinary new file is not an owner-only one.
  const wrenlow_test::ScopedUmask umask(022);
  for (const Case& c : {Case{"fresh user", false}, Case{"files there before", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path() / "Roaming" / "Codex");
    fs::remove_all(dir.path() / "Local");
    if (c.existing) {
      write(user_data() / "Local State", R"({"intl":{"app_locale":"en-US"}})");
      write(user_data() / "codex-browser-app" / "Preferences", "{}");
      write(status_file(), "earlier");
      for (const fs::path& file :
           {user_data() / "Local State", user_data() / "codex-browser-app" / "Preferences", status_file()})
        ASSERT_TRUE(wrenlow_test::give_private_access(file));
    }
    ASSERT_TRUE(configure().ok());
    for (const fs::path& file :
         {user_data() / "Local State", user_data() / "codex-browser-app" / "Preferences", status_file()}) {
      const fs::path beside = file.parent_path() / "made by the test";
      std::ofstream(beside, std::ios::binary) << "x";
      EXPECT_EQ(wrenlow_test::access_text(file), wrenlow_test::access_text(beside)) << file;
      EXPECT_FALSE(wrenlow_test::has_private_access(file));
      fs::remove(beside);
    }
  }
}

// A preference write that fails names its step as it always has and goes no further. One that
// failed before its new bytes were whole on the disk leaves the file and its folder as they were
// (no backup of a file it never changed, no temporary); from the flush on the new file may already
// have the name, so the backup of the user's own file stays.
TEST_F(Localization, AFailedPreferenceWriteNamesItsStep) {
  constexpr const char* kOld = R"({"intl":{"app_locale":"en-US"}})";
  struct Case {
    const char* point;  // where the write fails
    const char* error;
    bool backup_kept;
    bool replaced;  // the target holds the new preferences
  };
  const Case cases[] = {
      {"atomic_write.create_temp", "write temporary Codex locale preferences: injected failure", false, false},
      {"atomic_write.write_temp", "write temporary Codex locale preferences: injected failure", false, false},
      {"atomic_write.write_temp_half", "write temporary Codex locale preferences: injected failure", false, false},
      {"atomic_write.sync_temp", "replace Codex locale preferences: injected failure", true, false},
      {"atomic_write.rename", "replace Codex locale preferences: injected failure", true, false},
      // The folder's flush failed after the new file took the name.
      {"atomic_write.renamed", "replace Codex locale preferences: injected failure", true, true},
      // The temporary copy changed on the disk before it was read back.
      {"changed on the disk", "verify Codex locale preferences: the file read back differs from the bytes written",
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    fs::remove_all(dir.path() / "Roaming" / "Codex");
    write(user_data() / "Local State", kOld);
    const std::string point = c.point;
    ScopedFaultHook hook([&](std::string_view name) -> Status<> {
      if (point == "changed on the disk" && name == "atomic_write.sync_temp") {
        for (const std::string& temp : names_in(user_data()))
          if (temp.starts_with("wrenlow-tmp-")) std::ofstream(user_data() / temp, std::ios::app) << "tail";
      }
      if (name == point) return err("injected failure");
      return Ok{};
    });
    auto status = configure();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), PackageError::io(c.error)) << status.error().message();
    EXPECT_EQ(read(user_data() / "Local State") == kOld, !c.replaced);
    const std::vector<std::string> left =
        c.backup_kept ? std::vector<std::string>{"Local State", "Local State.wrenlow-backup.json"}
                      : std::vector<std::string>{"Local State"};
    EXPECT_EQ(names_in(user_data()), left);
    if (c.backup_kept) {
      EXPECT_EQ(read(user_data() / "Local State.wrenlow-backup.json"), kOld);
    }
  }
}

TEST_F(Localization, TheProfilePointerNamesOneFolderOrTheDefault) {
  struct Case {
    const char* profile_json;
    const char* chosen;
  };
  const Case cases[] = {
      {R"("Profile 1")", "Profile 1"},
      {R"("a/b")", "codex-browser-app"},
      {R"("a\\b")", "codex-browser-app"},
      {R"(".")", "codex-browser-app"},
      {R"("..")", "codex-browser-app"},
      {R"("")", "codex-browser-app"},
      {"7", "codex-browser-app"},
      {R"("tab\there")", "codex-browser-app"},
      {R"("c1\u0085")", "codex-browser-app"},
      {R"("del\u007f")", "codex-browser-app"},
      {R"("é")", "é"},
  };
  for (const auto& c : cases) {
    write(user_data() / "Local State", std::string(R"({"profile":{"last_used":)") + c.profile_json + "}}");
    auto chosen = resolve_chromium_profile(user_data());
    ASSERT_TRUE(chosen.ok());
    EXPECT_EQ(*chosen, c.chosen) << c.profile_json;
  }
  write(user_data() / "Local State", R"({"profile":{}})");
  EXPECT_EQ(*resolve_chromium_profile(user_data()), "codex-browser-app");
  write(user_data() / "Local State", "[");
  EXPECT_TRUE(resolve_chromium_profile(user_data()).error().message().starts_with("parse Codex Local State: "));
  fs::remove(user_data() / "Local State");
  EXPECT_EQ(*resolve_chromium_profile(user_data()), "codex-browser-app");
}

TEST_F(Localization, FoldersLeadingOutOfTheirParentsAreRefused) {
  // A profile folder that is a link out of the user-data folder: Local State is localized by then.
  fs::create_directories(dir.path() / "elsewhere");
  write(user_data() / "Local State", R"({"profile":{"last_used":"Escape"}})");
  fs::create_directory_symlink(dir.path() / "elsewhere", user_data() / "Escape");
  auto status = configure();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), PackageError::io("Codex profile resolves outside its user data directory"));
  EXPECT_EQ(read(user_data() / "Local State"), R"({"intl":{"app_locale":"zh-CN"},"profile":{"last_used":"Escape"}})");
  EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));

  // The user-data folder itself leading out of APPDATA.
  fs::remove_all(dir.path() / "Roaming" / "Codex");
  fs::create_directories(dir.path() / "Roaming" / "Codex");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "Roaming" / "Codex" / "web");
  status = configure();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), PackageError::io("Codex user data directory resolves outside APPDATA"));
}

TEST_F(Localization, AMissingAppAsarAsksForRepairWithoutReadingAppdata) {
  fs::remove(dir.path() / "app" / "resources" / "app.asar");
  fs::create_directory(dir.path() / "app" / "resources" / "app.asar");  // a folder does not count
  variables.erase("APPDATA");
  auto status = configure();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, (LocalizationStatus{"repairRequired", "localeMissing", false, false}));
  EXPECT_EQ(
      read(status_file()),
      R"({"status":"repairRequired","reason":"localeMissing","resourcesReady":false,"preferencesConfigured":false})");
  fs::remove(dir.path() / "app" / "resources" / "app.asar");
  write(dir.path() / "app" / "resources" / "app.asar", "asar");
  EXPECT_EQ(configure().error(), PackageError::io("APPDATA is unavailable"));
  variables["APPDATA"] = "";
  EXPECT_EQ(configure().error(), PackageError::io("APPDATA is unavailable"));
  variables.erase("LOCALAPPDATA");
  EXPECT_EQ(localization_status_path(environment()).error(), PackageError::io("LOCALAPPDATA is unavailable"));
  variables["LOCALAPPDATA"] = "";
  EXPECT_EQ(localization_status_path(environment()).error(), PackageError::io("LOCALAPPDATA is unavailable"));
  // No lookup at all is no folder either.
  EXPECT_EQ(configure_app_locale(install(), {}).error(), PackageError::io("APPDATA is unavailable"));
  EXPECT_EQ(localization_status_path({}).error(), PackageError::io("LOCALAPPDATA is unavailable"));
}

// The folders are the caller's: the process's own APPDATA and LOCALAPPDATA are left alone.
TEST_F(Localization, TheFoldersComeFromTheCallerNotFromTheProcess) {
  const fs::path other = dir.path() / "Other";
  fs::create_directories(other / "Roaming");
  fs::create_directories(other / "Local");
  ASSERT_TRUE(platform::set_environment_variable("APPDATA", path_to_utf8(other / "Roaming")).ok());
  ASSERT_TRUE(platform::set_environment_variable("LOCALAPPDATA", path_to_utf8(other / "Local")).ok());
  auto status = configure();
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(read(user_data() / "codex-browser-app" / "Preferences"), kZhPreferences);
  EXPECT_TRUE(fs::exists(status_file()));
  EXPECT_TRUE(fs::is_empty(other / "Roaming"));
  EXPECT_TRUE(fs::is_empty(other / "Local"));
}

TEST_F(Localization, PortableResourcesAreVerifiedOnlyForAPortableCopyWithItsArchive) {
  int calls = 0;
  bool answer = true;
  AsarIntegrityCheck check = [&](const fs::path& root, const fs::path& asar) {
    ++calls;
    EXPECT_EQ(asar, root / "resources/app.asar");
    return answer;
  };
  auto msix = install();
  msix.source = "msix";
  EXPECT_FALSE(portable_resources_verified(msix, check));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(portable_resources_verified(install(), check));
  answer = false;
  EXPECT_FALSE(portable_resources_verified(install(), check));
  EXPECT_EQ(calls, 2);
  fs::remove(dir.path() / "app" / "resources" / "app.asar");
  EXPECT_FALSE(portable_resources_verified(install(), check));
  EXPECT_EQ(calls, 2);

  // Without a check of the caller's, the archive is checked against the entry executable's record.
  testing::AsarIntegrityArchive archive;
  archive.add_file("package.json", R"({"name":"zavazu-codex-electron","version":"1.0.0"})");
  write(dir.path() / "app" / "ChatGPT.exe", testing::executable_with(testing::integrity_record(archive.header_hash())));
  write(dir.path() / "app" / "resources" / "app.asar", archive.bytes());
  EXPECT_TRUE(portable_resources_verified(install()));
  EXPECT_FALSE(portable_resources_verified(msix));
  std::string damaged = archive.bytes();
  damaged.back() = damaged.back() == '}' ? '!' : '}';  // the last byte of package.json
  write(dir.path() / "app" / "resources" / "app.asar", damaged);
  EXPECT_FALSE(portable_resources_verified(install()));
}

}  // namespace
}  // namespace wrenlow::packages
