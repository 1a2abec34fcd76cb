// The iLink client's rules that need no server: the base URL rule, credentials, URLs, headers,
// chunking and texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <wrenlow/build_settings.h>
#include "base/base64.h"

#include "connect/weixin/base_url.h"
#include "connect/weixin/http_status_text.h"
#include "connect/weixin/ilink_client.h"

namespace wrenlow::connect {
namespace {

TEST(ValidateWeixinBaseUrl, NormalisedUrlOrTheRuleBroken) {
  const std::string local = "微信服务地址不能指向本机";
  const std::string priv = "微信服务地址不能指向本机或私有网络";
  const std::pair<std::string, std::string> cases[] = {
      {"", std::string(settings::kIlinkBaseUrl)},
      {"  \t ", std::string(settings::kIlinkBaseUrl)},
      {"/", std::string(settings::kIlinkBaseUrl)},
      {"https://ILINK.Example.COM:443/api/", "https://ilink.example.com/api"},
      {" https://ilink.example.com// ", "https://ilink.example.com"},
      {"https://ilink.example.com:8443/a/../b", "https://ilink.example.com:8443/b"},
      {"https://@ilink.example.com/", "https://ilink.example.com"},
      {"http://ilink.example.com", "微信服务地址必须使用 HTTPS"},
      {"wss://ilink.example.com", "微信服务地址必须使用 HTTPS"},
      {"https://user@ilink.example.com", "微信服务地址不能包含用户名或密码"},
      {"https://:pw@ilink.example.com", "微信服务地址不能包含用户名或密码"},
      {"https://ilink.example.com/?", "微信服务地址不能包含查询参数或片段"},
      {"https://ilink.example.com/#", "微信服务地址不能包含查询参数或片段"},
      {"https://ilink.example.com?a=1", "微信服务地址不能包含查询参数或片段"},
      {"ilink.example.com", "微信服务地址无效"},
      {"https://", "微信服务地址无效"},
      {"https://LOCALHOST", local},
      {"https://a.localhost/", local},
      {"https://localhost./", "https://localhost."},
      {"https://127.0.0.2", priv},
      {"https://10.1.2.3", priv},
      {"https://172.31.0.1", priv},
      {"https://169.254.1.1", priv},
      {"https://0.1.2.3", priv},
      {"https://192.168.1.1", priv},
      {"https://224.0.0.1", priv},
      {"https://239.255.255.255", priv},
      {"https://255.255.255.255", priv},
      {"https://[::1]", priv},
      {"https://[::]", priv},
      {"https://[fe80::1]", priv},
      {"https://[febf::1]", priv},
      {"https://[fd00::1]", priv},
      {"https://[fc00::1]", priv},
      {"https://[ff02::1]", priv},
      // Numeric forms a URL parser reads as IPv4 addresses.
      {"https://2130706433/", priv},
      {"https://0x7f.1/", priv},
      {"https://127.1/", priv},
      {"https://0177.0.0.1/", priv},
      {"https://0x0a000001/", priv},
      {"https://127.0.0.%31/", priv},
      // IPv4-mapped IPv6 addresses reach the IPv4 address.
      {"https://[::ffff:127.0.0.1]/", priv},
      {"https://[::ffff:7f00:1]/", priv},
      {"https://[::ffff:10.0.0.1]/", priv},
      {"https://[::ffff:192.168.0.1]/", priv},
      {"https://[::ffff:8.8.8.8]/", "https://[::ffff:808:808]"},
      {"https://172.32.0.1", "https://172.32.0.1"},
      {"https://100.64.0.1", "https://100.64.0.1"},
      {"https://[2001:db8::1]", "https://[2001:db8::1]"},
      {"https://[fec0::1]", "https://[fec0::1]"},
      {"https://8.8.8.8:443/", "https://8.8.8.8"},
      {"https://1.2.3.4.example/", "https://1.2.3.4.example"},
  };
  for (const auto& [url, expected] : cases) {
    auto result = validate_weixin_base_url(url);
    EXPECT_EQ(result.ok() ? *result : result.error().plain_text(), expected) << url;
  }
  EXPECT_EQ(validate_weixin_base_url("nope").error().full_text(), "微信服务地址无效: invalid URL");
}

TEST(BuildWeixinHttpClient, CredentialSizesAreCheckedBeforeTrimming) {
  const std::string base = "https://ilink.example.com";
  EXPECT_TRUE(build_weixin_http_client(base, std::string(16384, 't'), std::string(2048, 'r')).ok());
  EXPECT_EQ(build_weixin_http_client(base, std::string(16385, 't'), "").error().plain_text(), "微信连接凭据格式异常");
  EXPECT_EQ(build_weixin_http_client(base, "", std::string(2049, 'r')).error().plain_text(), "微信连接凭据格式异常");
  EXPECT_EQ(build_weixin_http_client(base, " " + std::string(16384, 't'), "").error().plain_text(),
            "微信连接凭据格式异常");
  auto client = build_weixin_http_client(" https://ILINK.example.com/p/ ", " tok\n", " tag ");
  ASSERT_TRUE(client.ok());
  EXPECT_EQ(client->base_url, "https://ilink.example.com/p");
  EXPECT_EQ(client->token, "tok");
  EXPECT_EQ(client->route_tag, "tag");
  EXPECT_EQ(build_weixin_http_client("http://x.example", "", "").error().plain_text(), "微信服务地址必须使用 HTTPS");
}

TEST(IlinkUrl, KeepsThePathPrefix) {
  auto client = build_weixin_http_client("https://ilink.example.com/api", "t", "");
  ASSERT_TRUE(client.ok());
  EXPECT_EQ(*ilink_url(*client, "ilink/bot/getupdates"), "https://ilink.example.com/api/ilink/bot/getupdates");
  EXPECT_EQ(*ilink_url(*client, "//ilink/bot/sendmessage"), "https://ilink.example.com/api/ilink/bot/sendmessage");
  auto bare = build_weixin_http_client("https://ilink.example.com:8443", "t", "");
  EXPECT_EQ(*ilink_url(*bare, "ilink/bot/get_bot_qrcode"), "https://ilink.example.com:8443/ilink/bot/get_bot_qrcode");
}

TEST(IlinkHeaders, FixedRowsRouteTagAndAFreshUin) {
  auto plain = build_weixin_http_client("https://ilink.example.com", "tok", "  ");
  ASSERT_TRUE(plain.ok());
  auto base = ilink_base_headers(*plain);
  ASSERT_TRUE(base.ok());
  EXPECT_EQ(*base,
            (HeaderList{
                {"content-type", "application/json"}, {"ilink-app-id", "bot"}, {"ilink-app-clientversion", "131331"}}));
  auto tagged = build_weixin_http_client("https://ilink.example.com", "tok", "tag\t\x80");
  auto auth = ilink_auth_headers(*tagged);
  ASSERT_TRUE(auth.ok());
  ASSERT_EQ(auth->size(), 7u);
  EXPECT_EQ((*auth)[3], (std::pair<std::string, std::string>{"skroutetag", "tag\t\x80"}));
  EXPECT_EQ((*auth)[4], (std::pair<std::string, std::string>{"authorizationtype", "ilink_bot_token"}));
  EXPECT_EQ((*auth)[5], (std::pair<std::string, std::string>{"authorization", "Bearer tok"}));
  EXPECT_EQ((*auth)[6].first, "x-wechat-uin");

  std::set<std::string> uins;
  for (int i = 0; i < 20; ++i) {
    const std::string uin = (*ilink_auth_headers(*plain)).back().second;
    auto decimal = base64_decode(uin);
    ASSERT_TRUE(decimal.has_value()) << uin;
    ASSERT_FALSE(decimal->empty());
    EXPECT_TRUE(std::all_of(decimal->begin(), decimal->end(), ::isdigit)) << *decimal;
    EXPECT_TRUE(decimal->size() == 1 || (*decimal)[0] != '0') << *decimal;
    EXPECT_LE(std::stoull(*decimal), 4294967295ull);
    uins.insert(uin);
  }
  EXPECT_GT(uins.size(), 15u) << "drawn anew every time";

  for (const std::string& bad : {std::string("a\nb"),
                                 std::string("a\x01"
                                             "b"),
                                 std::string("x\x7f"
                                             "y"),
                                 std::string("a\0b", 3)}) {
    auto client = build_weixin_http_client("https://ilink.example.com", "tok", bad);
    ASSERT_TRUE(client.ok());
    EXPECT_EQ(ilink_base_headers(*client).error().plain_text(), "failed to parse header value") << bad;
  }
  auto bad_token = build_weixin_http_client("https://ilink.example.com", "to\x1fk", "");
  EXPECT_TRUE(ilink_base_headers(*bad_token).ok());
  EXPECT_EQ(ilink_auth_headers(*bad_token).error().plain_text(), "failed to parse header value");
}

TEST(IlinkBodies, CompactWithSortedKeys) {
  EXPECT_EQ(getupdates_body("cur\"1"), R"({"base_info":{"channel_version":"2.1.3"},"get_updates_buf":"cur\"1"})");
  EXPECT_EQ(sendmessage_body("id-1", " ctx ", "peer", "你好"),
            R"({"base_info":{"channel_version":"2.1.3"},"msg":{"client_id":"id-1","context_token":" ctx ",)"
            R"("from_user_id":"","item_list":[{"text_item":{"text":"你好"},"type":1}],"message_state":2,)"
            R"("message_type":2,"to_user_id":"peer"}})");
}

TEST(IlinkTexts, ChunksClampsStatusAndRefusal) {
  EXPECT_TRUE(split_into_char_chunks("", 3).empty());
  EXPECT_EQ(split_into_char_chunks("abcdefg", 3), (std::vector<std::string>{"abc", "def", "g"}));
  EXPECT_EQ(split_into_char_chunks("你好世界😀", 2), (std::vector<std::string>{"你好", "世界", "😀"}));
  std::string long_text;
  for (int i = 0; i < 3801; ++i) long_text += "字";
  const auto chunks = split_into_char_chunks(long_text, 3800);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].size(), 3800u * 3);
  EXPECT_EQ(chunks[1], "字");

  EXPECT_EQ(clamp_long_poll_timeout(0), std::chrono::milliseconds(1000));
  EXPECT_EQ(clamp_long_poll_timeout(35'000), std::chrono::milliseconds(35'000));
  EXPECT_EQ(clamp_long_poll_timeout(90'000), std::chrono::milliseconds(60'000));

  EXPECT_EQ(http_status_text(502), "502 Bad Gateway");
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
  EXPECT_EQ(format_send_rejected(-2, 0, ""), "发送微信回复被拒绝：ret=-2 errcode=0 ");
  EXPECT_EQ(format_send_rejected(1, -14, "session expired"), "发送微信回复被拒绝：ret=1 errcode=-14 session expired");
  EXPECT_EQ(with_read_failed_context("timeout", "微信二维码").full_text(), "读取微信二维码失败: timeout");
}

}  // namespace
}  // namespace wrenlow::connect
