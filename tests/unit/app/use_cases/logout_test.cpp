// Forgetting the remembered vendor login ends the WeChat connection first, over the session's real
// Secret Service under entries of this test alone.
#include "app/use_cases/logout.h"

#include <gtest/gtest.h>

#include "codex_home/config/credential_store.h"
#include "fakes/credentials/suffixed_credential_store.h"
#include "platform/environment.h"

namespace wrenlow::app::use_cases {
namespace {

records::PersistedSessionRecord session_record() {
  records::PersistedSessionRecord record;
  record.session = {"user-1", "device-1", "wl-dev-key-abc", "wl-d…abc", std::nullopt};
  record.lastUsedAt = 1700000000000;
  return record;
}

std::string error_of(const Status<>& s) { return s.ok() ? "" : s.error(); }

TEST(Logout, ClearStopsTheWeixinConnectionFirst) {
  ASSERT_TRUE(platform::environment_variable("DBUS_SESSION_BUS_ADDRESS").has_value())
      << "run the tests through scripts/with-test-services";
  wrenlow::testing::SuffixedCredentialStore store;
  ProgramStops stops;
  ASSERT_TRUE(codex_home::save_persisted_session(session_record(), store).ok());
  stops.stop_weixin_for_logout = [] { return Status<>(err("微信连接尚未停止，请稍后重试退出登录。")); };
  EXPECT_EQ(error_of(clear_persisted_session(store, stops)), "微信连接尚未停止，请稍后重试退出登录。");
  EXPECT_TRUE(codex_home::read_remembered_session(store).value().has_value());

  int stopped = 0;
  stops.stop_weixin_for_logout = [&] {
    ++stopped;
    return Status<>(Ok{});
  };
  ASSERT_TRUE(clear_persisted_session(store, stops).ok());
  EXPECT_EQ(stopped, 1);
  EXPECT_FALSE(codex_home::read_remembered_session(store).value().has_value());
  EXPECT_TRUE(clear_persisted_session(store, stops).ok());
}

}  // namespace
}  // namespace wrenlow::app::use_cases
