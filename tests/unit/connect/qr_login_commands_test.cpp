// The QR login's two commands against the fake iLink server: the addresses the service hands back
// are held to the base URL rules, a confirmation needs both credentials, and a login that changed
// while the service was asked is refused. Every refusal saves nothing.
#include <gtest/gtest.h>

#include <future>

#include "codex_home/config/credential_store.h"
#include "connect/commands/weixin_desktop.h"
#include "fakes/credentials/suffixed_credential_store.h"
#include "fakes/ilink/fake_ilink.h"
#include "fakes/ilink/fake_ilink_route.h"
#include "support/temp_folder.h"

namespace wrenlow::connect {
namespace {

using namespace std::chrono_literals;
using wrenlow_test::FakeIlink;

constexpr const char* kStatusPath = "/ilink/bot/get_qrcode_status";
constexpr const char* kCodePath = "/ilink/bot/get_bot_qrcode";

struct QrLoginCommands : ::testing::Test {
  testing::TempFolder dir;
  wrenlow_test::ThrowawayCa ca{dir.path(), {FakeIlink::kHost}};
  FakeIlink ilink{ca};
  PoisonableMutex<> lock;
  wrenlow::testing::SuffixedCredentialStore store;
  WeixinDesktop desktop;

  QrLoginCommands() {
    desktop.ilink_route = wrenlow_test::fake_ilink_route(ilink.port(), ca.ca_file());
    desktop.settings = WeixinSettingsPlace{dir.path() / "app", &lock};
    desktop.credentials = &store;
    records::PersistedSessionRecord login;
    login.session = {"user", "device", "device-key", "display", std::nullopt};
    EXPECT_TRUE(codex_home::save_persisted_session(login, store).ok());
  }

  void start_code() {
    auto code = weixin_connect_qr_start(desktop, ilink.base_url(), "");
    ASSERT_TRUE(code.ok()) << code.error();
  }
  std::string stored_token() { return load_weixin_settings(desktop.settings)->token; }
};

TEST_F(QrLoginCommands, AddressesAndCredentialsTheServiceHandsBackAreChecked) {
  struct Case {
    const char* label;
    std::string status, members;
    const char* refusal;
  };
  const std::string creds = R"("bot_token":"bot-token","ilink_bot_id":"bot-1")";
  const Case cases[] = {
      {"redirect to a private address", "scaned_but_redirect", R"("redirect_host":"10.1.2.3")",
       "微信返回的跳转地址不安全：微信服务地址不能指向本机或私有网络"},
      {"redirect to this machine", "scaned_but_redirect", R"("redirect_host":" localhost ")",
       "微信返回的跳转地址不安全：微信服务地址不能指向本机"},
      {"redirect with a query", "scaned_but_redirect", R"("redirect_host":"ilink.example?x=1")",
       "微信返回的跳转地址不安全：微信服务地址不能包含查询参数或片段"},
      {"service on loopback", "confirmed", creds + R"(,"baseurl":"https://127.0.0.1")",
       "微信返回的服务地址不安全：微信服务地址不能指向本机或私有网络"},
      {"service over http", "confirmed", creds + R"(,"baseurl":"http://ilink.example")",
       "微信返回的服务地址不安全：微信服务地址必须使用 HTTPS"},
      {"no bot token", "confirmed", R"("bot_token":"  ","ilink_bot_id":"bot-1")", "微信已确认登录，但未返回完整凭据。"},
      {"no bot id", "confirmed", R"("bot_token":"bot-token")", "微信已确认登录，但未返回完整凭据。"},
  };
  ASSERT_NO_FATAL_FAILURE(start_code());
  for (const Case& c : cases) {
    ilink.script(kStatusPath, {FakeIlink::qr_status(c.status, c.members)});
    auto answered = weixin_connect_qr_status(desktop);
    ASSERT_FALSE(answered.ok()) << c.label;
    EXPECT_EQ(answered.error(), c.refusal) << c.label;
    EXPECT_EQ(stored_token(), "") << c.label;
  }
  // The login stays pending at the address it had: the next answer is asked of the same service.
  ilink.script(kStatusPath, {FakeIlink::qr_status("wait")});
  auto waiting = weixin_connect_qr_status(desktop);
  ASSERT_TRUE(waiting.ok()) << waiting.error();
  EXPECT_EQ(waiting->status, "wait");
  EXPECT_EQ(ilink.requests(kStatusPath).size(), std::size(cases) + 1);
}

TEST_F(QrLoginCommands, ALoginReplacedWhileTheServiceWasAskedIsRefused) {
  ASSERT_NO_FATAL_FAILURE(start_code());
  FakeIlink::Reply slow = FakeIlink::qr_status("confirmed", R"("bot_token":"bot-token","ilink_bot_id":"bot-1")");
  // Long enough for the new start below even on a loaded machine; the answer waits for nothing else.
  slow.delay = 3s;
  ilink.script(kStatusPath, {slow});
  auto asked = std::async(std::launch::async, [&] { return weixin_connect_qr_status(desktop); });
  ASSERT_EQ(ilink.wait_for_requests(kStatusPath, 1).size(), 1u);
  // A new code is started meanwhile: the confirmation was for the old one.
  ASSERT_NO_FATAL_FAILURE(start_code());
  auto answered = asked.get();
  ASSERT_FALSE(answered.ok());
  EXPECT_EQ(answered.error(), "二维码已刷新，请使用新二维码。");
  EXPECT_EQ(stored_token(), "");
  EXPECT_TRUE(desktop.pending_qr.lock()->has_value());
}

TEST_F(QrLoginCommands, ALogoutWhileTheCodeIsFetchedRefusesTheStart) {
  FakeIlink::Reply slow;
  slow.body = R"({"qrcode":"qr-2","qrcode_img_content":"https://liteapp.example/q/qr-2"})";
  slow.delay = 3s;  // the logout below runs well within it, even on a loaded machine
  ilink.script(kCodePath, {slow});
  auto started = std::async(std::launch::async, [&] { return weixin_connect_qr_start(desktop, ilink.base_url(), ""); });
  ASSERT_EQ(ilink.wait_for_requests(kCodePath, 1).size(), 1u);
  ASSERT_TRUE(stop_weixin_for_logout(desktop).ok());
  auto answered = started.get();
  ASSERT_FALSE(answered.ok());
  EXPECT_EQ(answered.error(), "登录状态已变化，请重新打开微信连接。");
  EXPECT_FALSE(desktop.pending_qr.lock()->has_value());
}

}  // namespace
}  // namespace wrenlow::connect
