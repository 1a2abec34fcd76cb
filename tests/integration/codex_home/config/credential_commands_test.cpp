// The credential commands' bodies against the real Secret Service, through a store that gives the
// application identifier a suffix of its own and can make single calls fail.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "codex_home/config/codex_config_commands.h"
#include "codex_home/config/credential_store.h"
#include "fakes/credentials/suffixed_credential_store.h"
#include "platform/process.h"

namespace wrenlow::codex_home {
namespace {

using TestStore = wrenlow::testing::SuffixedCredentialStore;

std::string error_of(const Status<>& s) { return s.ok() ? "" : s.error(); }
template <class T>
std::string error_of(const Result<T>& r) {
  return r.ok() ? "" : r.error();
}

class CredentialCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run the tests through scripts/with-test-services";
  }
  TestStore store;
};

TEST_F(CredentialCommands, LoginNameIsNormalisedForSaveLoadAndDelete) {
  ASSERT_TRUE(save_saved_login("  Alice@Example.COM\u3000", "pässwörd 1", store).ok());
  auto loaded = load_saved_login_password("alice@example.com", store);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded.value(), "pässwörd 1");
  EXPECT_EQ(store.stored(saved_login_user("alice@example.com")), "pässwörd 1");

  ASSERT_TRUE(delete_saved_login("ALICE@EXAMPLE.com ", store).ok());
  auto gone = load_saved_login_password("alice@example.com", store);
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone.value().has_value());
  // Never saved: null for loading, no failure for deleting.
  EXPECT_TRUE(delete_saved_login("nobody", store).ok());
  EXPECT_FALSE(load_saved_login_password(std::string(400, 'x'), store).value().has_value());
}

TEST_F(CredentialCommands, FullUnicodeLowerCasingWithFinalSigma) {
  struct Case {
    std::string typed;
    std::string normalized;
  };
  const Case cases[] = {
      {"ΟΔΥΣΣΕΥΣ", "οδυσσευς"},         {"ΣΑ ΣΑΣ", "σα σας"},
      {"İstanbul", "i\xCC\x87stanbul"}, {" ÀÉÎ@Ｅｘａｍｐｌｅ ", "àéî@ｅｘａｍｐｌｅ"},
      {"\u2003name\u2003", "name"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_login_name(c.typed), c.normalized) << c.typed;

  ASSERT_TRUE(save_saved_login("ΟΔΥΣΣΕΥΣ", "secret", store).ok());
  EXPECT_EQ(load_saved_login_password("οδυσσευς", store).value(), "secret");
  EXPECT_EQ(saved_login_user("x").substr(0, 12), "saved-login-");
  EXPECT_EQ(saved_login_user("x").size(), 12u + 64u);
}

TEST_F(CredentialCommands, SavedLoginLimits) {
  struct Case {
    std::string identifier;
    std::string password;
    const char* error;
  };
  const Case cases[] = {
      {"   ", "pw", "账号或密码无效"},
      {std::string(321, 'n'), "pw", "账号或密码无效"},
      {"  " + std::string(320, 'n') + "  ", "pw", ""},
      {"name", "", "账号或密码无效"},
      {"name", std::string(2049, 'p'), "账号或密码无效"},
      // Within the command's limit, over the store's 1280 UTF-16 units.
      {"name", std::string(1281, 'p'), "无法安全保存密码"},
      {"name", std::string(1280, 'p'), ""},
      {"name",
       [] {
         std::string s;
         for (int i = 0; i < 683; ++i) s += "密";
         return s;
       }(),
       "账号或密码无效"},
      {"name",
       [] {
         std::string s;
         for (int i = 0; i < 640; ++i) s += "密";
         return s;
       }(),
       ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(delete_saved_login(c.identifier, store).ok());
    Status<> saved = save_saved_login(c.identifier, c.password, store);
    EXPECT_EQ(error_of(saved), c.error) << c.identifier.size() << "/" << c.password.size();
    auto loaded = load_saved_login_password(c.identifier, store);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded.value().has_value(), std::string(c.error).empty()) << c.password.size();
  }
}

TEST_F(CredentialCommands, SavedLoginFailuresOfTheStore) {
  store.fail_writes = true;
  EXPECT_EQ(error_of(save_saved_login("name", "pw", store)), "无法安全保存密码");
  store.fail_writes = false;
  ASSERT_TRUE(save_saved_login("name", "pw", store).ok());
  store.fail_reads = true;
  EXPECT_EQ(error_of(load_saved_login_password("name", store)), "无法读取已保存的密码");
  store.fail_reads = false;
  store.refuse_open = true;
  EXPECT_EQ(error_of(save_saved_login("name", "pw", store)), "无法访问 Windows 凭据管理器");
  EXPECT_EQ(error_of(load_saved_login_password("name", store)), "无法访问 Windows 凭据管理器");
  EXPECT_EQ(error_of(delete_saved_login("name", store)), "无法访问 Windows 凭据管理器");
}

TEST_F(CredentialCommands, StableDeviceIdIsMadeOnceAndKept) {
  auto first = stable_device_id(store);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value().size(), 36u);
  EXPECT_EQ(first.value()[14], '4');
  EXPECT_EQ(stable_device_id(store).value(), first.value());
  EXPECT_EQ(store.stored(kStableDeviceIdEntry), first.value());

  // A read that fails must not replace the id: the store may be back a moment later.
  store.fail_reads = true;
  EXPECT_EQ(error_of(stable_device_id(store)), "无法读取设备信息");
  store.fail_reads = false;
  EXPECT_EQ(stable_device_id(store).value(), first.value());

  // Stored values are handed back untrimmed; a blank one is replaced.
  store.put(kStableDeviceIdEntry, " kept as is ");
  EXPECT_EQ(stable_device_id(store).value(), " kept as is ");
  store.put(kStableDeviceIdEntry, "   ");
  auto renewed = stable_device_id(store);
  ASSERT_TRUE(renewed.ok());
  EXPECT_EQ(renewed.value().size(), 36u);
  EXPECT_EQ(store.stored(kStableDeviceIdEntry), renewed.value());

  store.put(kStableDeviceIdEntry, "");
  store.fail_writes = true;
  EXPECT_EQ(error_of(stable_device_id(store)), "无法安全保存设备信息");
}

records::PersistedSessionRecord session_record() {
  records::PersistedSessionRecord record;
  record.session = {"user-1", "device-1", "wl-dev-key-abc", "wl-d…abc", std::nullopt};
  record.lastUsedAt = 1700000000000;
  return record;
}

TEST_F(CredentialCommands, RememberedSessionRoundTrip) {
  auto none = read_remembered_session(store);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().has_value());

  ASSERT_TRUE(save_persisted_session(session_record(), store).ok());
  EXPECT_EQ(store.stored(kRememberedSessionEntry),
            R"({"session":{"userId":"user-1","deviceId":"device-1","deviceToken":"wl-dev-key-abc",)"
            R"("displayToken":"wl-d…abc"},"lastUsedAt":1700000000000})");
  auto read = read_remembered_session(store);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), session_record());

  store.put(kRememberedSessionEntry, R"({"session":{"userId":"u"},"lastUsedAt":1})");
  EXPECT_EQ(error_of(read_remembered_session(store)), "无法读取已保存的登录状态");
  store.fail_reads = true;
  EXPECT_EQ(error_of(read_remembered_session(store)), "无法读取已保存的登录状态");
}

TEST_F(CredentialCommands, RememberedSessionChecksAndLimits) {
  using Edit = void (*)(records::PersistedSessionRecord&);
  struct Case {
    const char* what;
    Edit edit;
    const char* error;
  };
  const Case cases[] = {
      {"empty user id", [](auto& r) { r.session.userId = ""; }, "登录状态无效"},
      {"empty device id", [](auto& r) { r.session.deviceId = ""; }, "登录状态无效"},
      {"empty token", [](auto& r) { r.session.deviceToken = ""; }, "登录状态无效"},
      {"tab in token", [](auto& r) { r.session.deviceToken = "a\tb"; }, "登录状态无效"},
      {"newline in token", [](auto& r) { r.session.deviceToken = "ab\n"; }, "登录状态无效"},
      {"U+009F in token", [](auto& r) { r.session.deviceToken = "a\xC2\x9F"; }, "登录状态无效"},
      {"token of 4097 bytes", [](auto& r) { r.session.deviceToken = std::string(4097, 't'); }, "登录状态无效"},
      {"text over the store's limit", [](auto& r) { r.session.deviceToken = std::string(1200, 't'); },
       "无法安全保存登录状态"},
      {"empty display token is stored as it comes", [](auto& r) { r.session.displayToken = ""; }, ""},
      {"with e-mail", [](auto& r) { r.session.accountEmail = "a@b.c"; }, ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(save_persisted_session(session_record(), store).ok());
    auto record = session_record();
    c.edit(record);
    EXPECT_EQ(error_of(save_persisted_session(record, store)), c.error) << c.what;
    // A refused record leaves the remembered one in place.
    auto read = read_remembered_session(store);
    ASSERT_TRUE(read.ok() && read.value().has_value()) << c.what;
    EXPECT_EQ(*read.value(), std::string(c.error).empty() ? record : session_record()) << c.what;
  }
  store.fail_writes = true;
  EXPECT_EQ(error_of(save_persisted_session(session_record(), store)), "无法安全保存登录状态");
}

TEST_F(CredentialCommands, RememberedLoginCheckOfTheConfigurationWrite) {
  EXPECT_EQ(error_of(check_remembered_session("wl-dev-key-abc", store)), "请先登录 Wrenlow");
  store.put(kRememberedSessionEntry, "not json");
  EXPECT_EQ(error_of(check_remembered_session("wl-dev-key-abc", store)), "无法读取已保存的登录状态");
  ASSERT_TRUE(save_persisted_session(session_record(), store).ok());
  EXPECT_TRUE(check_remembered_session("wl-dev-key-abc", store).ok());
  EXPECT_EQ(error_of(check_remembered_session(" wl-dev-key-abc", store)), "登录账号已变化，请重新检查 ChatGPT 配置");
  store.fail_reads = true;
  EXPECT_EQ(error_of(check_remembered_session("wl-dev-key-abc", store)), "请先登录 Wrenlow");
  store.refuse_open = true;
  EXPECT_EQ(error_of(check_remembered_session("wl-dev-key-abc", store)), "无法访问 Windows 凭据管理器");
}

// ---- a locked keyring ------------------------------------------------------------------------

// Another store, counting the writes that reach it.
class CountingStore final : public CredentialService {
 public:
  explicit CountingStore(CredentialService& inner) : inner_(inner) {}
  Result<platform::CredentialEntry, platform::CredentialError> open_entry(std::string_view service,
                                                                          std::string_view user) override {
    return inner_.open_entry(service, user);
  }
  Result<std::string, platform::CredentialError> read_secret(const platform::CredentialEntry& entry) override {
    return inner_.read_secret(entry);
  }
  Status<platform::CredentialError> write_secret(const platform::CredentialEntry& entry,
                                                 std::string_view secret) override {
    ++writes;
    return inner_.write_secret(entry, secret);
  }
  Status<platform::CredentialError> delete_entry(const platform::CredentialEntry& entry) override {
    return inner_.delete_entry(entry);
  }
  int writes = 0;

 private:
  CredentialService& inner_;
};

// Runs a program to its end; its exit code and everything it wrote.
std::pair<int, std::string> run(const std::string& program, std::vector<std::string> args,
                                std::vector<platform::EnvChange> env = {}) {
  platform::ChildCommand command;
  command.program = program;
  command.args = std::move(args);
  command.env = std::move(env);
  command.stdin_mode = platform::StdinMode::Null;
  command.stdout_mode = platform::OutputMode::Pipe;
  command.stderr_mode = platform::OutputMode::Pipe;
  auto child = platform::spawn_child(command);
  if (!child.ok()) return {-1, program + ": " + child.error()};
  auto drained = child.value().drain_until(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  if (!drained.ok() || !drained.value()) child.value().kill_tree();
  auto status = child.value().wait();
  const std::string output = child.value().take_stdout() + child.value().take_stderr();
  if (!status.ok() || status.value().kind != platform::ExitStatus::Kind::Exited) return {-1, output};
  return {status.value().code, output};
}

// gnome-keyring's default collection, locked through the Secret Service's own Lock call.
void lock_the_keyring() {
  const auto [code, output] = run(
      "gdbus", {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets",
                "--method", "org.freedesktop.Secret.Service.Lock", "['/org/freedesktop/secrets/collection/login']"});
  ASSERT_EQ(code, 0) << output;
  ASSERT_NE(output.find("/org/freedesktop/secrets/collection/login"), std::string::npos) << output;
}

constexpr const char* kInsideLockedKeyring = "WRENLOW_INSIDE_LOCKED_KEYRING";

// A keyring that is locked and whose unlock is refused answers a lookup with nothing, and no
// error, just as for an entry that does not exist. Every read must still tell the two apart: the
// device id must not be replaced, and a saved password or the remembered login is not "none".
// Runs on a session bus and keyring of its own, since it locks the keyring for good.
TEST(LockedKeyring, ALockedEntryIsNeitherMissingNorReplaced) {
  if (std::getenv(kInsideLockedKeyring) == nullptr) {
    const auto [code, output] = run(WRENLOW_WITH_LOCKED_KEYRING, {WRENLOW_THIS_TEST, "--gtest_filter=LockedKeyring.*"},
                                    {{kInsideLockedKeyring, "1"}});
    EXPECT_EQ(code, 0) << output;
    return;
  }
  TestStore store;
  ASSERT_TRUE(stable_device_id(store).ok());
  ASSERT_TRUE(save_saved_login("alice", "pw", store).ok());
  ASSERT_TRUE(save_persisted_session(session_record(), store).ok());

  lock_the_keyring();
  auto entry = store.open_entry(settings::kAppIdentifier, kStableDeviceIdEntry);
  ASSERT_TRUE(entry.ok());
  auto locked = store.read_secret(entry.value());
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().kind, platform::CredentialFailure::Other) << locked.error().text;
  // Nothing under the name, locked keyring or not, is still no entry.
  auto none = store.open_entry(settings::kAppIdentifier, "never-written");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(store.read_secret(none.value()).error().kind, platform::CredentialFailure::NotFound);

  CountingStore counting(store);
  EXPECT_EQ(error_of(stable_device_id(counting)), "无法读取设备信息");
  EXPECT_EQ(counting.writes, 0) << "the device id was replaced";
  EXPECT_EQ(error_of(load_saved_login_password("alice", store)), "无法读取已保存的密码");
  EXPECT_EQ(error_of(read_remembered_session(store)), "无法读取已保存的登录状态");
  EXPECT_EQ(error_of(check_remembered_session("wl-dev-key-abc", store)), "请先登录 Wrenlow");
  // Nor is a locked entry gone when it is deleted.
  EXPECT_EQ(error_of(delete_saved_login("alice", store)), "无法删除已保存的密码");
  EXPECT_EQ(error_of(remove_persisted_session(store)), "无法清除登录状态");
}

}  // namespace
}  // namespace wrenlow::codex_home
