// Reading the gateway base URL the way a browser does (the WHATWG URL Standard), as far as the
// configuration check needs it: whether the text parses as an absolute URL, its scheme, its host
// as the standard serialises it, and which optional components it carries.
#pragma once

#include <array>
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
  // For http, https, ws, wss and ftp: the serialised path (at least "/", dot segments resolved,
  // percent-encoded as a browser does). Empty for other schemes.
  std::string path;
};

// None when the text does not parse as an absolute URL.
std::optional<UrlParts> parse_absolute_url(std::string_view input);

// scheme "://" host [":" port] path, the serialisation of a URL without user information,
// query or fragment. Only meaningful for the schemes that carry a path above.
std::string serialize_without_extras(const UrlParts& parts);

// An IPv4 address in the dotted form a parsed URL reports ("127.0.0.1"); none for anything else.
std::optional<std::array<std::uint8_t, 4>> dotted_ipv4(std::string_view text);
// An IPv6 address as written between the brackets of a URL host; none when it is not one.
std::optional<std::array<std::uint16_t, 8>> ipv6_address(std::string_view text);

enum class GatewayUrlVerdict {
  Ok,
  Invalid,     // not an absolute URL
  NotHttps,    // neither https nor http to a loopback name
  Components,  // user name, password, query or fragment
};

// The scheme rule: https, or http when the host is "localhost", "127.0.0.1" or "[::1]" (after
// parsing, so that "127.1" or "[0:0::1]" count as the loopback names they stand for).
GatewayUrlVerdict check_gateway_url(std::string_view url);

}  // namespace wrenlow
