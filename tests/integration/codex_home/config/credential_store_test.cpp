// The credential store against the real Secret Service of a private session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/credentials.h"
#include "platform/process.h"
#include "platform/random.h"

namespace wrenlow::platform {
namespace {

class CredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run the tests through scripts/with-test-services";
    auto id = new_uuid_text();
    ASSERT_TRUE(id.ok());
    // A service of its own per test, so parallel runs never see each other's entries.
    service_ = "test.wrenlow." + id.value();
  }
  void TearDown() override {
    for (const char* user : {"alpha", "beta", "raw"}) {
      auto entry = store().open_entry(service_, user);
      if (entry.ok()) (void)store().delete_entry(entry.value());
    }
  }

  CredentialService& store() { return system_credential_service(); }
  CredentialEntry entry(std::string_view user) {
    auto opened = store().open_entry(service_, user);
    EXPECT_TRUE(opened.ok());
    return opened.ok() ? opened.value() : CredentialEntry{};
  }

  std::string service_;
};

TEST_F(CredentialStoreTest, WriteReplaceReadAndDelete) {
  const CredentialEntry alpha = entry("alpha");
  auto missing = store().read_secret(alpha);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, CredentialFailure::NotFound);

  ASSERT_TRUE(store().write_secret(alpha, "first").ok());
  ASSERT_TRUE(store().write_secret(alpha, "密码 🔑 second").ok());
  auto read = store().read_secret(alpha);
  ASSERT_TRUE(read.ok()) << read.error().text;
  EXPECT_EQ(read.value(), "密码 🔑 second");

  // The same user name under another service is another entry.
  auto other = store().open_entry(service_ + ".other", "alpha");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(store().read_secret(other.value()).error().kind, CredentialFailure::NotFound);

  ASSERT_TRUE(store().delete_entry(alpha).ok());
  auto gone = store().delete_entry(alpha);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().kind, CredentialFailure::NotFound);
  EXPECT_EQ(store().read_secret(alpha).error().kind, CredentialFailure::NotFound);
}

TEST_F(CredentialStoreTest, EmptySecretIsAnEntry) {
  const CredentialEntry beta = entry("beta");
  ASSERT_TRUE(store().write_secret(beta, "").ok());
  auto read = store().read_secret(beta);
  ASSERT_TRUE(read.ok()) << read.error().text;
  EXPECT_EQ(read.value(), "");
}

// The limit counts UTF-16 code units, as the Windows store does: a character outside the basic
// plane takes two.
TEST_F(CredentialStoreTest, SecretLimitInUtf16Units) {
  struct Case {
    std::string secret;
    bool stored;
  };
  std::string emoji_640;
  for (int i = 0; i < 640; ++i) emoji_640 += "🔑";
  const Case cases[] = {
      {std::string(1280, 'a'), true},
      {std::string(1281, 'a'), false},
      {emoji_640, true},
      {emoji_640 + "a", false},
      {std::string(1280, 'a').replace(0, 3, "中"), true},  // 1278 + 1 units
      {std::string("bad \xff byte"), false},
  };
  const CredentialEntry beta = entry("beta");
  for (const Case& c : cases) {
    ASSERT_TRUE(store().write_secret(beta, "before").ok());
    auto written = store().write_secret(beta, c.secret);
    EXPECT_EQ(written.ok(), c.stored) << c.secret.size();
    auto read = store().read_secret(beta);
    ASSERT_TRUE(read.ok());
    // A refused secret leaves the entry as it was.
    EXPECT_EQ(read.value(), c.stored ? c.secret : std::string("before")) << c.secret.size();
  }
}

TEST_F(CredentialStoreTest, StoredBytesThatAreNotTextReadAsFailure) {
  // Another program may put anything into the keyring under our names.
  ChildCommand command;
  command.program = "secret-tool";
  command.args = {"store",   "--label=raw", "xdg:schema", "org.freedesktop.Secret.Generic",
                  "service", service_,      "user",       "raw"};
  command.stdin_mode = StdinMode::Pipe;
  command.stdout_mode = OutputMode::Pipe;
  command.stderr_mode = OutputMode::Pipe;
  auto child = spawn_child(command);
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE(child.value().write_stdin("caf\xe9").ok());
  child.value().close_stdin();
  auto status = child.value().wait();
  ASSERT_TRUE(status.ok());
  ASSERT_EQ(status.value(), ExitStatus::exited(0)) << child.value().take_stderr();

  auto read = store().read_secret(entry("raw"));
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, CredentialFailure::Other);
  // It can still be deleted and written over.
  ASSERT_TRUE(store().write_secret(entry("raw"), "café").ok());
  EXPECT_EQ(store().read_secret(entry("raw")).value(), "café");
}

TEST_F(CredentialStoreTest, RefusesUnusableNames) {
  for (std::string_view user : {std::string_view(""), std::string_view("a\0b", 3), std::string_view("\xc3")}) {
    EXPECT_FALSE(store().open_entry(service_, user).ok());
  }
  EXPECT_FALSE(store().open_entry("", "alpha").ok());
  EXPECT_TRUE(store().open_entry(service_, "saved-login-00ff").ok());
}

}  // namespace
}  // namespace wrenlow::platform
