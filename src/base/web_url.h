// Reading the gateway base URL the way a browser does (the WHATWG URL Standard), as far as the
// configuration check needs it: whether the text parses as an absolute URL, its scheme, its host
// as the standard serialises it, and which optional components it carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wrenlow {

struct UrlParts {
  std::string scheme;  // lower case, without ':'
  // The serialised host: a lower-case ASCII domain, dotted IPv4, or bracketed IPv6 in its
  // shortest form. None for a URL without a host; empty for an empty host.
  std::optional<std::string> host;
  // The port when the URL names one other than its scheme's default.
  std::optional<std::uint16_t> port;
  // What follows the host and port up to the fragment (path and query), as written.
  std::string path_and_query;
  bool has_username = false;
  bool has_password = false;
  bool has_query = false;     // an empty "?" counts
  bool has_fragment = false;  // an empty "#" counts
};

// None when the text does not parse as an absolute URL.
std::optional<UrlParts> parse_absolute_url(std::string_view input);

enum class GatewayUrlVerdict {
  Ok,
  Invalid,      // not an absolute URL
  NotHttps,     // neither https nor http to a loopback name
  Components,   // user name, password, query or fragment
};

// The scheme rule: https, or http when the host is "localhost", "127.0.0.1" or "[::1]" (after
// parsing, so that "127.1" or "[0:0::1]" count as the loopback names they stand for).
GatewayUrlVerdict check_gateway_url(std::string_view url);

}  // namespace wrenlow
