// The signature query through Windows PowerShell, played by the PowerShell test double: the
// quoting of the path, the judging of the answer, every failure text, and real signatures made
// with osslsigncode under authorities made at test time.
#include <gtest/gtest.h>

#include "base/path_text.h"
#include "base/text.h"
#include "code_signing.h"
#include "fakes/powershell/fake_powershell_place.h"
#include "packages/authenticode.h"
#include "packages/powershell.h"
#include "support/temp_folder.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

TEST(PowerShellLiteralTest, DoublesEverySingleQuoteCharacterAndNothingElse) {
  struct Case {
    const char* text;
    const char* literal;
  };
  const Case cases[] = {
      {"", "''"},
      {"it's", "'it''s'"},
      {"a''b", "'a''''b'"},
      {"\xE2\x80\x98x\xE2\x80\x99", "'\xE2\x80\x98\xE2\x80\x98x\xE2\x80\x99\xE2\x80\x99'"},  // ‘x’
      {"\xE2\x80\x9A\xE2\x80\x9B", "'\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B'"},    // ‚‛
      {"\xE2\x80\x9C\xE2\x80\x97\"", "'\xE2\x80\x9C\xE2\x80\x97\"'"},  // “, ‗ and " are no single quotes
      {"C:\\Program Files\\$x `y", "'C:\\Program Files\\$x `y'"},
      {"cut \xE2\x80", "'cut \xE2\x80'"},  // a sequence cut short is copied as it is
  };
  for (const Case& c : cases) EXPECT_EQ(powershell_literal(c.text), c.literal) << c.text;
}

TEST(PowerShellProgramTest, WindowsFolderOnlyWhenTheProgramIsThere) {
  wrenlow::testing::TempFolder temp;
  const fs::path windir = temp / "Windows";
  PowerShellSettings settings;
  settings.environment = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "WINDIR") return path_to_utf8(windir);
    return std::nullopt;
  };
  EXPECT_EQ(powershell_program(settings), "powershell.exe");
  const fs::path program = windir / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
  fs::create_directories(program.parent_path());
  wrenlow::testing::write_text(program, "");
  EXPECT_EQ(powershell_program(settings), path_to_utf8(program));
  const Command command = powershell_command("Get-Date", settings);
  EXPECT_EQ(command.program, path_to_utf8(program));
  EXPECT_EQ(command.args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", "Get-Date"}));

  settings.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(powershell_program(settings), "powershell.exe");
}

TEST(AuthenticodeJudgingTest, ValidStatus) {
  for (const char* status : {"Valid", "VALID", "valid", "vALiD"})
    EXPECT_TRUE(authenticode_status_is_valid(status)) << status;
  for (const char* status : {"", " Valid", "Valid ", "Valid.", "Valids", "NotSigned", "HashMismatch", "Vali"}) {
    EXPECT_FALSE(authenticode_status_is_valid(status)) << status;
  }
}

TEST(AuthenticodeJudgingTest, StorePublisherAndItsAuthority) {
  const std::string store = "CN=50bdfd77-8903-4850-9ffe-6e8522f64d5b";
  const std::string market =
      "CN=Microsoft Marketplace CA G 024, O=Microsoft Corporation, L=Redmond, S=Washington, C=US";
  struct Case {
    std::string subject;
    std::string issuer;
    bool store_signed;
  };
  const Case cases[] = {
      {store, market, true},
      {"  CN=50BDFD77-8903-4850-9FFE-6E8522F64D5B \t", market, true},
      {store, "CN=Microsoft Marketplace CA G 024,O=Microsoft Corporation", true},
      {store, "C=US,  ,O=MICROSOFT CORPORATION ,CN=microsoft marketplace ca", true},
      {store, "CN=Microsoft Marketplace CA G 024", false},
      {store, "O=Microsoft Corporation", false},
      {store, "CN=Microsoft Marketplace CA G 024, O=Microsoft Corporation Ltd", false},
      {store, "CN=Microsoft Market CA, O=Microsoft Corporation", false},
      {store, "CN=Other, O=Microsoft Corporation, OU=Microsoft Marketplace CA", false},
      {store + ", O=Someone", market, false},
      {"CN=50bdfd77-8903-4850-9ffe-6e8522f64d5c", market, false},
      {"", market, false},
      {store, "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_store_signer(c.subject, c.issuer), c.store_signed) << c.subject << " / " << c.issuer;
}

class AuthenticodeQueryTest : public ::testing::Test {
 protected:
  AuthenticodeQueryTest() : fake_(temp_ / "Windows") {
    settings_.powershell.environment = [this](std::string_view name) { return fake_.lookup(name); };
    settings_.deadline = 20s;
    wrenlow::testing::write_text(exe_, "MZ");
  }

  PackageResult<AuthenticodeSignature> query(const json& answer) {
    fake_.answer({{"authenticode", answer}});
    return read_authenticode_signature(exe_, settings_);
  }

  wrenlow::testing::TempFolder temp_;
  wrenlow_test::FakePowerShellPlace fake_;
  AuthenticodeSettings settings_;
  fs::path exe_ = temp_ / "ChatGPT.exe";
};

TEST_F(AuthenticodeQueryTest, AnswersBecomeRecords) {
  const json store = {{"status", "Valid"},
                      {"statusMessage", "Signature verified."},
                      {"subject", "CN=50bdfd77-8903-4850-9ffe-6e8522f64d5b"},
                      {"issuer", "CN=Microsoft Marketplace CA G 024, O=Microsoft Corporation, C=US"},
                      {"thumbprint", "AB12"}};
  struct Case {
    const char* name;
    json answer;
    AuthenticodeSignature expected;
  };
  const Case cases[] = {
      {"store signed",
       {{"record", store}},
       {"Valid", "Signature verified.", store["subject"], store["issuer"], "AB12", true, true}},
      {"unsigned",
       {{"record",
         {{"status", "NotSigned"},
          {"statusMessage", "not signed"},
          {"subject", ""},
          {"issuer", ""},
          {"thumbprint", ""}}}},
       {"NotSigned", "not signed", "", "", "", false, false}},
      {"valid but another signer",
       {{"record", {{"status", "VALID"}, {"subject", "CN=\"ZavaZU OpCo, LLC\""}}}},
       {"VALID", "", "CN=\"ZavaZU OpCo, LLC\"", "", "", true, false}},
      {"texts of other types read as empty",
       {{"record",
         {{"status", 1},
          {"statusMessage", nullptr},
          {"subject", {{"a", 1}}},
          {"issuer", json::array()},
          {"thumbprint", true},
          {"extra", "x"}}}},
       {"", "", "", "", "", false, false}},
      {"not an object", {{"stdout", "[\"Valid\"]"}}, {"", "", "", "", "", false, false}},
      {"white space around the value",
       {{"stdout", "\r\n  {\"status\":\"Valid\"}\r\n\r\n"}},
       {"Valid", "", "", "", "", true, false}},
      {"bytes that are not UTF-8 are replaced",
       {{"stdoutHex", hex_lower(std::string_view("{\"status\":\"Valid\",\"subject\":\"CN=\xFF\"}"))}},
       {"Valid", "", "CN=\xEF\xBF\xBD", "", "", true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto signature = query(c.answer);
    ASSERT_TRUE(signature.ok()) << display_package_error(signature.error());
    EXPECT_EQ(*signature, c.expected);
  }
  EXPECT_EQ(fake_.calls().size(), std::size(cases));
}

TEST_F(AuthenticodeQueryTest, FailureTexts) {
  struct Case {
    const char* name;
    json answer;
    std::string display;
  };
  const Case cases[] = {
      {"exit code",
       {{"exitCode", 1}, {"stderr", "  Import-Module : access denied\r\n"}, {"stdout", "{}"}},
       "Authenticode verification error: Get-AuthenticodeSignature failed: Import-Module : access denied"},
      {"anything besides the JSON",
       {{"stdout", "WARNING: slow\n{\"status\":\"Valid\"}"}},
       "Authenticode verification error: PowerShell JSON: expected value at line 1 column 1"},
      {"two values",
       {{"stdout", "{} {}"}},
       "Authenticode verification error: PowerShell JSON: trailing characters at line 1 column 4"},
      {"nothing",
       {{"stdout", ""}},
       "Authenticode verification error: PowerShell JSON: EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto signature = query(c.answer);
    ASSERT_FALSE(signature.ok());
    EXPECT_EQ(signature.error().kind(), PackageErrorKind::Authenticode);
    EXPECT_EQ(display_package_error(signature.error()), c.display);
  }
}

TEST_F(AuthenticodeQueryTest, TotalDeadlineEndsTheRun) {
  settings_.deadline = 300ms;
  auto signature = query({{"delayMs", 20000}, {"record", json::object()}});
  ASSERT_FALSE(signature.ok());
  EXPECT_EQ(signature.error().message(), "Get-AuthenticodeSignature: process exceeded total deadline");
}

TEST_F(AuthenticodeQueryTest, WithoutPowerShellTheRunFails) {
  settings_.powershell.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  auto signature = read_authenticode_signature(exe_, settings_);
  ASSERT_FALSE(signature.ok());
  EXPECT_EQ(signature.error().kind(), PackageErrorKind::Authenticode);
  EXPECT_TRUE(signature.error().message().starts_with("Get-AuthenticodeSignature: spawn failed: "))
      << signature.error().message();
  EXPECT_TRUE(fake_.calls().empty());
}

TEST_F(AuthenticodeQueryTest, PathsWithQuotesReachTheCmdletUnchanged) {
  const std::string names[] = {"it's.exe", "a''b.exe", "\xE2\x80\x98left\xE2\x80\x99 right.exe",
                               "\xE2\x80\x9Alow\xE2\x80\x9B reversed.exe", "$(Remove-Item x) `n.exe"};
  for (const std::string& name : names) {
    const fs::path file = temp_ / name;
    wrenlow::testing::write_text(file, "MZ");
    fake_.answer({{"authenticode", {{"record", {{"status", "NotSigned"}}}}}});
    auto signature = read_authenticode_signature(file, settings_);
    ASSERT_TRUE(signature.ok()) << name << ": " << display_package_error(signature.error());
    // The script's third literal is the file (after 'Stop' and the module path).
    EXPECT_EQ(fake_.calls().back()["values"][2], path_to_utf8(file)) << name;
  }
}

// Real signatures: osslsigncode checks them against the test's root, the double reports them in
// Windows' words and the library judges them.
class RealSignatureTest : public AuthenticodeQueryTest {
 protected:
  static void TearDownTestSuite() {
    delete authority_;
    delete authority_folder_;
    authority_ = nullptr;
    authority_folder_ = nullptr;
  }
  void SetUp() override {
    // Asked by each test, not once for the suite: a failed suite set-up has its tests reported
    // as skipped, and under CI a missing tool must fail them.
    if (testing::signing_tools_missing()) {
      // Under CI the check has failed the test; a fatal failure keeps the body from running.
      if (HasFailure()) GTEST_FAIL() << "the signing tools are needed under CI";
      GTEST_SKIP() << "osslsigncode or openssl is missing";
    }
    if (authority_ == nullptr) {
      authority_folder_ = new wrenlow::testing::TempFolder();
      authority_ = new testing::SigningAuthority(authority_folder_->path());
    }
    wrenlow::testing::write_text(unsigned_, testing::minimal_pe("integrity record goes here"));
  }

  AuthenticodeSignature verify(const fs::path& file, const fs::path& ca) {
    fake_.answer({{"authenticode", {{"verify", {{"caFile", path_to_utf8(ca)}}}}}});
    auto signature = read_authenticode_signature(file, settings_);
    EXPECT_TRUE(signature.ok()) << display_package_error(signature.error());
    return signature.ok() ? *signature : AuthenticodeSignature{};
  }

  static wrenlow::testing::TempFolder* authority_folder_;
  static testing::SigningAuthority* authority_;
  fs::path unsigned_ = temp_ / "unsigned.exe";
  fs::path signed_ = temp_ / "signed.exe";
};
wrenlow::testing::TempFolder* RealSignatureTest::authority_folder_ = nullptr;
testing::SigningAuthority* RealSignatureTest::authority_ = nullptr;

TEST_F(RealSignatureTest, NamedPublisher) {
  authority_->sign(unsigned_, signed_, testing::Signer::ZavaZu);
  const AuthenticodeSignature signature = verify(signed_, authority_->root_ca());
  EXPECT_EQ(signature.status, "Valid");
  EXPECT_TRUE(signature.valid);
  EXPECT_FALSE(signature.storeSigned);
  EXPECT_EQ(signature.subject, "CN=\"ZavaZU OpCo, LLC\", O=\"ZavaZU OpCo, LLC\", L=San Francisco, S=California, C=US");
  EXPECT_EQ(signature.issuer, "CN=Wrenlow Test Root");
  EXPECT_EQ(signature.thumbprint.size(), 40u);
}

TEST_F(RealSignatureTest, StorePublisher) {
  authority_->sign(unsigned_, signed_, testing::Signer::Store);
  const AuthenticodeSignature signature = verify(signed_, authority_->root_ca());
  EXPECT_TRUE(signature.valid);
  EXPECT_TRUE(signature.storeSigned);
  EXPECT_EQ(signature.subject, "CN=50bdfd77-8903-4850-9ffe-6e8522f64d5b");
  EXPECT_EQ(signature.issuer,
            "CN=Microsoft Marketplace CA G 024, O=Microsoft Corporation, L=Redmond, S=Washington, C=US");
}

TEST_F(RealSignatureTest, UnsignedTamperedAndUntrusted) {
  const AuthenticodeSignature none = verify(unsigned_, authority_->root_ca());
  EXPECT_EQ(none.status, "NotSigned");
  EXPECT_EQ(none, (AuthenticodeSignature{"NotSigned", none.statusMessage, "", "", "", false, false}));

  authority_->sign(unsigned_, signed_, testing::Signer::Store);
  const AuthenticodeSignature untrusted = verify(signed_, authority_->other_ca());
  EXPECT_EQ(untrusted.status, "UnknownError");
  EXPECT_FALSE(untrusted.valid);
  EXPECT_TRUE(untrusted.storeSigned);  // the names still match; `valid` is what fails

  std::string bytes = wrenlow::testing::read_text(signed_);
  bytes[0x200] ^= 0x01;  // the section's first byte
  wrenlow::testing::write_text(signed_, bytes);
  const AuthenticodeSignature tampered = verify(signed_, authority_->root_ca());
  EXPECT_EQ(tampered.status, "HashMismatch");
  EXPECT_FALSE(tampered.valid);
}

}  // namespace
}  // namespace wrenlow::packages
