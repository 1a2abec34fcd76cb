// Repair of a damaged app.asar from its backup: only for a trusted signer of the entry executable
// (asked of the PowerShell test double, with recorded answers and with real signatures), leaving
// the resources folder exactly as each outcome says.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "asar_integrity_archive.h"
#include "base/path_text.h"
#include "code_signing.h"
#include "fakes/powershell/fake_powershell_place.h"
#include "packages/asar_integrity.h"
#include "support/temp_folder.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using Folder = std::map<std::string, std::string>;  // name → bytes ("<folder>" for a folder)

const PackageError kIntegrity = PackageError::io(std::string(kAsarIntegrityMessage));
const std::string kUuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

const json kStoreSigned = {
    {"record",
     {{"status", "Valid"},
      {"statusMessage", "Signature verified."},
      {"subject", "CN=50bdfd77-8903-4850-9ffe-6e8522f64d5b"},
      {"issuer", "CN=Microsoft Marketplace CA G 024, O=Microsoft Corporation, L=Redmond, S=Washington, C=US"},
      {"thumbprint", "00"}}}};
const json kNamedPublisher = {
    {"record",
     {{"status", "Valid"}, {"subject", "CN=\"ZavaZU OpCo, LLC\", O=\"ZavaZU OpCo, LLC\", L=San Francisco, C=US"}}}};

class AsarRepairTest : public ::testing::Test {
 public:
  AsarRepairTest() : fake_(temp_ / "Windows") {
    settings_.powershell.environment = [this](std::string_view name) { return fake_.lookup(name); };
    settings_.deadline = 20s;
    testing::AsarIntegrityArchive archive;
    archive.add_file("package.json", R"({"version":"26.311.1"})");
    archive.add_file("dist/main.js", std::string(9000, 'm'), 4096);
    good_ = archive.bytes();
    damaged_ = good_;
    damaged_[damaged_.size() - 10] ^= 0x01;
    record_ = testing::integrity_record(archive.header_hash());
    executable(testing::executable_with(record_));
    testing::write_file(resources() / "app.asar", damaged_);
    wrenlow::testing::write_text(resources() / "app.asar.wrenlow-backup", good_);
  }

  fs::path resources() const { return root_ / "resources"; }
  void executable(const std::string& bytes) { testing::write_file(root_ / "ChatGPT.exe", bytes); }

  Folder folder() const {
    Folder all;
    for (const auto& entry : fs::directory_iterator(resources())) {
      all[path_to_utf8(entry.path().filename())] =
          entry.is_directory() ? "<folder>" : wrenlow::testing::read_text(entry.path());
    }
    return all;
  }

  PackageResult<bool> repair(const json& answer) {
    fake_.answer({{"authenticode", answer}});
    return verify_and_repair_app_resources(root_, settings_);
  }

  // Restored: app.asar holds the backup, the backup is as it was, the old app.asar (when there
  // was one) is kept under a damaged name, and no restore copy is left.
  void expect_restored(const Folder& after, bool with_damaged_copy) const {
    EXPECT_EQ(after.at("app.asar"), good_);
    EXPECT_EQ(after.at("app.asar.wrenlow-backup"), good_);
    std::size_t damaged_copies = 0;
    for (const auto& [name, bytes] : after) {
      EXPECT_FALSE(name.starts_with("app.asar.restore-")) << name;
      if (name.starts_with("app.asar.damaged-")) {
        ++damaged_copies;
        EXPECT_TRUE(std::regex_match(name, std::regex("app\\.asar\\.damaged-" + kUuid))) << name;
        EXPECT_EQ(bytes, damaged_);
      }
    }
    EXPECT_EQ(damaged_copies, with_damaged_copy ? 1u : 0u);
    EXPECT_EQ(after.size(), with_damaged_copy ? 3u : 2u);
  }

  wrenlow::testing::TempFolder temp_;
  wrenlow_test::FakePowerShellPlace fake_;
  AuthenticodeSettings settings_;
  fs::path root_ = temp_ / "install";
  std::string good_;
  std::string damaged_;
  std::string record_;
};

TEST_F(AsarRepairTest, SoundArchiveIsLeftAloneWithoutAsking) {
  wrenlow::testing::write_text(resources() / "app.asar", good_);
  const Folder before = folder();
  auto repaired = repair(kStoreSigned);
  ASSERT_TRUE(repaired.ok()) << display_package_error(repaired.error());
  EXPECT_FALSE(*repaired);
  EXPECT_EQ(folder(), before);
  EXPECT_TRUE(fake_.calls().empty());
}

TEST_F(AsarRepairTest, TrustedSignersRestoreTheBackup) {
  for (const json& answer : {kStoreSigned, kNamedPublisher}) {
    testing::write_file(resources() / "app.asar", damaged_);
    for (const auto& [name, bytes] : folder()) {
      if (name.starts_with("app.asar.damaged-")) fs::remove(resources() / name);
    }
    auto repaired = repair(answer);
    ASSERT_TRUE(repaired.ok()) << display_package_error(repaired.error());
    EXPECT_TRUE(*repaired);
    expect_restored(folder(), true);
    EXPECT_TRUE(verify_asar_integrity(root_, resources() / "app.asar").ok());
    // The script's third literal is the file (after 'Stop' and the module path).
    EXPECT_EQ(fake_.calls().back()["values"][2], path_to_utf8(root_ / "ChatGPT.exe"));
  }
}

TEST_F(AsarRepairTest, MissingArchiveIsRestoredWithoutADamagedCopy) {
  fs::remove(resources() / "app.asar");
  auto repaired = repair(kStoreSigned);
  ASSERT_TRUE(repaired.ok()) << display_package_error(repaired.error());
  EXPECT_TRUE(*repaired);
  expect_restored(folder(), false);
}

TEST_F(AsarRepairTest, RefusalsTouchNothing) {
  struct Case {
    const char* name;
    json answer;
    std::function<void(AsarRepairTest&)> arrange;
    PackageError error;
  };
  const auto nothing = [](AsarRepairTest&) {};
  const Case cases[] = {
      {"common name without the organisation",
       {{"record", {{"status", "Valid"}, {"subject", "CN=\"ZavaZU OpCo, LLC\", C=US"}}}},
       nothing,
       kIntegrity},
      {"organisation without the common name",
       {{"record", {{"status", "Valid"}, {"subject", "O=\"ZavaZU OpCo, LLC\""}}}},
       nothing,
       kIntegrity},
      {"unquoted names",
       {{"record", {{"status", "Valid"}, {"subject", "CN=ZavaZU OpCo, LLC, O=ZavaZU OpCo, LLC"}}}},
       nothing,
       kIntegrity},
      {"store names without a valid signature",
       {{"record",
         {{"status", "NotTrusted"},
          {"subject", kStoreSigned["record"]["subject"]},
          {"issuer", kStoreSigned["record"]["issuer"]}}}},
       nothing,
       kIntegrity},
      {"unsigned", {{"record", {{"status", "NotSigned"}}}}, nothing, kIntegrity},
      {"failed query",
       {{"exitCode", 1}, {"stderr", "Get-AuthenticodeSignature : Cannot find path\r\n"}},
       nothing,
       PackageError::authenticode("Get-AuthenticodeSignature failed: Get-AuthenticodeSignature : Cannot find path")},
      {"unreadable answer",
       {{"stdout", "Valid"}},
       nothing,
       PackageError::authenticode("PowerShell JSON: expected value at line 1 column 1")},
      {"no backup", kStoreSigned, [](AsarRepairTest& t) { fs::remove(t.resources() / "app.asar.wrenlow-backup"); },
       kIntegrity},
      {"damaged backup", kStoreSigned,
       [](AsarRepairTest& t) { wrenlow::testing::write_text(t.resources() / "app.asar.wrenlow-backup", t.damaged_); },
       kIntegrity},
      {"backup a folder", kStoreSigned,
       [](AsarRepairTest& t) {
         fs::remove(t.resources() / "app.asar.wrenlow-backup");
         fs::create_directories(t.resources() / "app.asar.wrenlow-backup");
       },
       kIntegrity},
      // Fails when the damaged copy is made: the restore copy is removed again.
      {"app.asar a folder", kStoreSigned,
       [](AsarRepairTest& t) {
         fs::remove(t.resources() / "app.asar");
         fs::create_directories(t.resources() / "app.asar" / "inner");
       },
       kIntegrity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(resources());
    testing::write_file(resources() / "app.asar", damaged_);
    wrenlow::testing::write_text(resources() / "app.asar.wrenlow-backup", good_);
    c.arrange(*this);
    const Folder before = folder();
    auto repaired = repair(c.answer);
    ASSERT_FALSE(repaired.ok());
    EXPECT_EQ(repaired.error(), c.error) << display_package_error(repaired.error());
    EXPECT_EQ(folder(), before);
  }
}

TEST_F(AsarRepairTest, WithoutPowerShellTheQueryErrorIsReturned) {
  settings_.powershell.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  const Folder before = folder();
  auto repaired = verify_and_repair_app_resources(root_, settings_);
  ASSERT_FALSE(repaired.ok());
  EXPECT_EQ(repaired.error().kind(), PackageErrorKind::Authenticode);
  EXPECT_TRUE(repaired.error().message().starts_with("Get-AuthenticodeSignature: spawn failed: "))
      << repaired.error().message();
  EXPECT_EQ(folder(), before);
}

TEST_F(AsarRepairTest, WithoutAnEntryExecutableNothingIsAsked) {
  fs::remove(root_ / "ChatGPT.exe");
  const Folder before = folder();
  auto repaired = repair(kStoreSigned);
  ASSERT_FALSE(repaired.ok());
  EXPECT_EQ(repaired.error(), kIntegrity);
  EXPECT_EQ(folder(), before);
  EXPECT_TRUE(fake_.calls().empty());
}

TEST_F(AsarRepairTest, ReplaceNamesTheSystemError) {
  const auto moved = replace_file_with_temp(resources() / "missing", resources() / "app.asar");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(),
            PackageError::io("replace Codex locale preferences: No such file or directory (os error 2)"));
}

// The entry executable signed for real; osslsigncode checks it behind the PowerShell double.
TEST_F(AsarRepairTest, RealSignatures) {
  if (testing::signing_tools_missing()) GTEST_SKIP() << "osslsigncode or openssl is missing";
  const testing::SigningAuthority authority(temp_ / "authority");
  const fs::path image = temp_ / "unsigned.exe";
  wrenlow::testing::write_text(image, testing::minimal_pe(record_));
  const json verify = {{"verify", {{"caFile", path_to_utf8(authority.root_ca())}}}};
  struct Case {
    testing::Signer signer;
    bool trusted;
  };
  for (const Case c : {Case{testing::Signer::ZavaZu, true}, Case{testing::Signer::Store, true},
                       Case{testing::Signer::ZavaZuCnOnly, false}}) {
    SCOPED_TRACE(static_cast<int>(c.signer));
    fs::remove_all(resources());
    fs::remove(root_ / "ChatGPT.exe");
    testing::write_file(resources() / "app.asar", damaged_);
    wrenlow::testing::write_text(resources() / "app.asar.wrenlow-backup", good_);
    authority.sign(image, root_ / "ChatGPT.exe", c.signer);
    const Folder before = folder();
    auto repaired = repair(verify);
    if (c.trusted) {
      ASSERT_TRUE(repaired.ok()) << display_package_error(repaired.error());
      EXPECT_TRUE(*repaired);
      expect_restored(folder(), true);
    } else {
      ASSERT_FALSE(repaired.ok());
      EXPECT_EQ(repaired.error(), kIntegrity);
      EXPECT_EQ(folder(), before);
    }
  }
}

}  // namespace
}  // namespace wrenlow::packages
