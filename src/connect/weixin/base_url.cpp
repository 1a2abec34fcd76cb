#include "connect/weixin/base_url.h"

#include <wrenlow/build_settings.h>

#include <array>
#include <cstdint>

#include "base/text.h"
#include "base/web_url.h"

namespace wrenlow::connect {
namespace {

bool ipv4_forbidden(const std::array<std::uint8_t, 4>& a) {
  return a[0] == 0 || a[0] == 10 || a[0] == 127 || (a[0] == 169 && a[1] == 254) ||
         (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) || (a[0] & 0xF0) == 224 ||
         (a[0] == 255 && a[1] == 255 && a[2] == 255 && a[3] == 255);
}

bool ipv6_forbidden(const std::array<std::uint16_t, 8>& a) {
  bool leading_zero = true;
  for (int i = 0; i < 7; ++i) leading_zero = leading_zero && a[static_cast<std::size_t>(i)] == 0;
  if (leading_zero && (a[7] == 0 || a[7] == 1)) return true;  // :: and ::1
  if ((a[0] & 0xFFC0) == 0xFE80 || (a[0] & 0xFE00) == 0xFC00 || (a[0] & 0xFF00) == 0xFF00) return true;
  // ::ffff:a.b.c.d reaches the IPv4 address a.b.c.d.
  if (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0 && a[4] == 0 && a[5] == 0xFFFF) {
    return ipv4_forbidden({static_cast<std::uint8_t>(a[6] >> 8), static_cast<std::uint8_t>(a[6] & 0xFF),
                           static_cast<std::uint8_t>(a[7] >> 8), static_cast<std::uint8_t>(a[7] & 0xFF)});
  }
  return false;
}

}  // namespace

Result<std::string, ErrorChain> validate_weixin_base_url(std::string_view text) {
  std::string_view input = trim_white_space(text);
  while (!input.empty() && input.back() == '/') input.remove_suffix(1);
  if (input.empty()) input = settings::kIlinkBaseUrl;

  auto parts = parse_absolute_url(input);
  if (!parts) return err(chain("微信服务地址无效", "invalid URL"));
  if (parts->scheme != "https") return err(ErrorChain("微信服务地址必须使用 HTTPS"));
  if (parts->has_username || parts->has_password) {
    return err(ErrorChain("微信服务地址不能包含用户名或密码"));
  }
  if (parts->has_query || parts->has_fragment) return err(ErrorChain("微信服务地址不能包含查询参数或片段"));
  if (!parts->host || parts->host->empty()) return err(ErrorChain("微信服务地址缺少主机名"));

  const std::string& host = *parts->host;
  if (host == "localhost" || host.ends_with(".localhost")) {
    return err(ErrorChain("微信服务地址不能指向本机"));
  }
  std::string_view literal = host;
  if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']') {
    literal = literal.substr(1, literal.size() - 2);
  }
  const bool forbidden = [&] {
    if (auto v4 = dotted_ipv4(literal)) return ipv4_forbidden(*v4);
    if (auto v6 = ipv6_address(literal)) return ipv6_forbidden(*v6);
    return false;
  }();
  if (forbidden) return err(ErrorChain("微信服务地址不能指向本机或私有网络"));

  std::string serialized = serialize_without_extras(*parts);
  while (!serialized.empty() && serialized.back() == '/') serialized.pop_back();
  return serialized;
}

}  // namespace wrenlow::connect
