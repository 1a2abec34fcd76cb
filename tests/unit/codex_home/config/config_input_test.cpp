// The English input checks of the gateway configuration, in their order.
#include "codex_home/config/config_input.h"

#include <gtest/gtest.h>

namespace wrenlow::codex_home {
namespace {

records::WriteRealCodexConfigInput good() {
  return {"https://api.example.com/v1", "gpt-6-moss", "Wrenlow", "wl-dev-key-0123456789", true};
}

TEST(ValidateConfigInput, MessagesAndLimits) {
  using Edit = void (*)(records::WriteRealCodexConfigInput&);
  struct Case {
    const char* what;
    Edit edit;
    const char* error;  // nullptr: passes
  };
  const Case cases[] = {
      {"as the page sends it", [](auto&) {}, nullptr},
      {"allow_real_write is not looked at", [](auto& i) { i.allow_real_write = false; }, nullptr},
      {"URL with surrounding spaces", [](auto& i) { i.gateway_base_url = "  https://a.example/v1 \u3000"; }, nullptr},
      {"http to localhost", [](auto& i) { i.gateway_base_url = "http://localhost:18443/v1"; }, nullptr},
      {"http to 127.1", [](auto& i) { i.gateway_base_url = "http://127.1/v1"; }, nullptr},
      {"http to [::1]", [](auto& i) { i.gateway_base_url = "http://[::1]:9/v1"; }, nullptr},
      {"capital scheme", [](auto& i) { i.gateway_base_url = "HTTPS://a.example/v1"; }, nullptr},
      {"not a URL", [](auto& i) { i.gateway_base_url = "a.example/v1"; }, "Gateway base URL is invalid"},
      {"blank URL", [](auto& i) { i.gateway_base_url = "   "; }, "Gateway base URL is invalid"},
      {"http elsewhere", [](auto& i) { i.gateway_base_url = "http://a.example/v1"; }, "Gateway must use HTTPS"},
      {"empty query", [](auto& i) { i.gateway_base_url = "https://a.example/v1?"; },
       "Gateway base URL contains unsupported components"},
      {"empty fragment", [](auto& i) { i.gateway_base_url = "https://a.example/v1#"; },
       "Gateway base URL contains unsupported components"},
      {"user name", [](auto& i) { i.gateway_base_url = "https://u@a.example/v1"; },
       "Gateway base URL contains unsupported components"},
      {"URL checked before the model",
       [](auto& i) {
         i.gateway_base_url = "x";
         i.model = "";
       },
       "Gateway base URL is invalid"},
      {"model of 128 bytes", [](auto& i) { i.model = std::string(128, 'm'); }, nullptr},
      {"model of 129 bytes", [](auto& i) { i.model = std::string(129, 'm'); }, "Model is invalid"},
      {"model counted untrimmed", [](auto& i) { i.model = " " + std::string(128, 'm'); }, "Model is invalid"},
      {"model with surrounding spaces", [](auto& i) { i.model = "  gpt  "; }, nullptr},
      {"model of spaces", [](auto& i) { i.model = " \t "; }, "Model is invalid"},
      {"model with a tab inside", [](auto& i) { i.model = "gpt\t6"; }, "Model is invalid"},
      {"model with U+0085",
       [](auto& i) {
         i.model =
             "gpt\xC2\x85"
             "6";
       },
       "Model is invalid"},
      {"model with U+00A0",
       [](auto& i) {
         i.model =
             "gpt\xC2\xA0"
             "6";
       },
       nullptr},
      {"model with DEL", [](auto& i) { i.model = "gpt\x7F"; }, "Model is invalid"},
      {"provider of 64", [](auto& i) { i.provider = std::string(64, 'p'); }, nullptr},
      {"provider of 65", [](auto& i) { i.provider = std::string(65, 'p'); }, "Provider is invalid"},
      {"provider with a space", [](auto& i) { i.provider = "Wren low"; }, "Provider is invalid"},
      {"provider with a dot", [](auto& i) { i.provider = "Wren.low"; }, "Provider is invalid"},
      {"provider with - and _", [](auto& i) { i.provider = "a-B_9"; }, nullptr},
      {"provider non-ASCII letter", [](auto& i) { i.provider = "Wrenlöw"; }, "Provider is invalid"},
      {"empty provider", [](auto& i) { i.provider = ""; }, "Provider is invalid"},
      {"token of 4096 bytes", [](auto& i) { i.device_token = std::string(4096, 't'); }, nullptr},
      {"token of 4097 bytes", [](auto& i) { i.device_token = std::string(4097, 't'); }, "Device token is invalid"},
      {"token with a newline", [](auto& i) { i.device_token = "wl-dev-key-1\n"; }, "Device token is invalid"},
      {"blank token", [](auto& i) { i.device_token = "  "; }, "Device token is invalid"},
      {"token with spaces around", [](auto& i) { i.device_token = " wl-dev-key-1 "; }, nullptr},
  };
  for (const Case& c : cases) {
    auto input = good();
    c.edit(input);
    Status<> result = validate_config_input(input);
    if (c.error == nullptr) {
      EXPECT_TRUE(result.ok()) << c.what << ": " << (result.ok() ? "" : result.error());
    } else {
      ASSERT_FALSE(result.ok()) << c.what;
      EXPECT_EQ(result.error(), c.error) << c.what;
    }
  }
}

TEST(ProviderHasInvalidChar, AsciiLettersDigitsHyphenUnderscore) {
  EXPECT_FALSE(provider_has_invalid_char(""));
  EXPECT_FALSE(provider_has_invalid_char("Wrenlow-2_x"));
  for (std::string_view bad : {"a b", "a.b", "a/b", "é", "a\tb", "Ａ"}) {
    EXPECT_TRUE(provider_has_invalid_char(bad)) << bad;
  }
}

}  // namespace
}  // namespace wrenlow::codex_home
