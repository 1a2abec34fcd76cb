#include "base/web_url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <vector>

#include "base/text.h"

namespace wrenlow {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return hex_digit_value(c) >= 0; }

bool is_special(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" || scheme == "ws" ||
         scheme == "wss";
}

bool is_forbidden_host_char(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return is_forbidden_host_char(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

// ---- IPv6 ----------------------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int { return i < in.size() ? in[i] : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)], address[static_cast<std::size_t>(*compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  int best_start = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && address[static_cast<std::size_t>(i)] == 0) continue;
    ignore_zero = false;
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    unsigned v = address[static_cast<std::size_t>(i)];
    std::string digits;
    do {
      digits.insert(digits.begin(), kHex[v % 16]);
      v /= 16;
    } while (v != 0);
    out += digits;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// ---- IPv4 ----------------------------------------------------------------------------------

// A number that does not fit 32 bits is kept as "too large" rather than wrapped.
constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 40;

std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  unsigned radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    radix = 16;
    in.remove_prefix(2);
  } else if (in.size() >= 2 && in[0] == '0') {
    radix = 8;
    in.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : in) {
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(hex_digit_value(c));
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = std::min(value * radix + digit, kTooLarge);
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view in) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = in.find('.', start);
    parts.push_back(in.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// ---- domains -------------------------------------------------------------------------------

const UIDNA* uts46() {
  // Nontransitional processing with the bidi and joiner checks, without the STD3 rules, as the
  // URL Standard's "domain to ASCII" asks for.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > 0x7FFFFFF) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                  static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    // Hyphen placement and DNS lengths are not checked by browsers.
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    if (out.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> parse_host(std::string_view in, bool opaque) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']' || in.size() < 2) return std::nullopt;
    auto address = parse_ipv6(in.substr(1, in.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (opaque) {
    for (char c : in) {
      if (is_forbidden_host_char(c)) return std::nullopt;
    }
    return std::string(in);
  }
  auto ascii = domain_to_ascii(utf8_lossy(percent_decode(in)));
  if (!ascii) return std::nullopt;
  for (char c : *ascii) {
    if (is_forbidden_domain_char(c)) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- the URL -------------------------------------------------------------------------------

void note_query_and_fragment(std::string_view rest, UrlParts& parts) {
  const std::size_t question = rest.find('?');
  const std::size_t hash = rest.find('#');
  parts.has_fragment = hash != std::string_view::npos;
  parts.has_query = question != std::string_view::npos && (!parts.has_fragment || question < hash);
}

bool valid_port(std::string_view port) {
  std::uint64_t value = 0;
  for (char c : port) {
    if (!is_ascii_digit(c)) return false;
    value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(c - '0'), 1 << 20);
  }
  return value <= 65535;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The port of a valid port text; none when it is empty or the scheme's default.
std::optional<std::uint16_t> port_value(std::string_view port, std::string_view scheme) {
  if (port.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : port) value = value * 10 + static_cast<unsigned>(c - '0');
  if (default_port(scheme) == value) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// ---- paths of special URLs -----------------------------------------------------------------

bool in_path_encode_set(unsigned char c) {
  return c <= 0x1F || c >= 0x7F || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
         c == '{' || c == '}';
}

bool is_single_dot(std::string_view segment) { return segment == "." || equals_ignore_ascii_case(segment, "%2e"); }

bool is_double_dot(std::string_view segment) {
  return segment == ".." || equals_ignore_ascii_case(segment, ".%2e") || equals_ignore_ascii_case(segment, "%2e.") ||
         equals_ignore_ascii_case(segment, "%2e%2e");
}

// `rest` is what follows the authority up to the query or fragment: empty or starting with a
// slash (or backslash).
std::string serialize_special_path(std::string_view rest) {
  if (!rest.empty()) rest.remove_prefix(1);
  std::vector<std::string> segments;
  for (;;) {
    const std::size_t end = rest.find_first_of("/\\");
    const bool last = end == std::string_view::npos;
    const std::string_view segment = rest.substr(0, last ? rest.size() : end);
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      std::string encoded;
      for (char ch : segment) {
        const auto c = static_cast<unsigned char>(ch);
        if (in_path_encode_set(c)) {
          encoded += '%';
          encoded += kHex[c >> 4];
          encoded += kHex[c & 15];
        } else {
          encoded += ch;
        }
      }
      segments.push_back(std::move(encoded));
    }
    if (last) break;
    rest.remove_prefix(end + 1);
  }
  std::string path;
  for (const std::string& segment : segments) path += "/" + segment;
  return path.empty() ? "/" : path;
}

// The authority between the slashes and the path; false when it does not parse.
bool parse_authority(std::string_view authority, bool special, UrlParts& parts) {
  std::string_view host_port = authority;
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    host_port = authority.substr(at + 1);
    if (host_port.empty()) return false;
    const std::size_t colon = userinfo.find(':');
    parts.has_username = !userinfo.substr(0, colon).empty();
    parts.has_password = colon != std::string_view::npos && !userinfo.substr(colon + 1).empty();
  }
  bool inside_brackets = false;
  std::size_t port_colon = std::string_view::npos;
  for (std::size_t i = 0; i < host_port.size(); ++i) {
    if (host_port[i] == '[') inside_brackets = true;
    if (host_port[i] == ']') inside_brackets = false;
    if (host_port[i] == ':' && !inside_brackets) {
      port_colon = i;
      break;
    }
  }
  std::string_view host = host_port.substr(0, port_colon);
  if (port_colon != std::string_view::npos) {
    if (host.empty()) return false;
    if (!valid_port(host_port.substr(port_colon + 1))) return false;
    parts.port = port_value(host_port.substr(port_colon + 1), parts.scheme);
  }
  if (host.empty()) {
    if (special) return false;
    parts.host = "";
    return true;
  }
  auto parsed = parse_host(host, !special);
  if (!parsed) return false;
  parts.host = std::move(*parsed);
  return true;
}

bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

std::size_t find_any(std::string_view text, std::string_view set) {
  const std::size_t found = text.find_first_of(set);
  return found == std::string_view::npos ? text.size() : found;
}

}  // namespace

std::optional<UrlParts> parse_absolute_url(std::string_view input) {
  // Leading and trailing controls and spaces go, and tabs and line breaks anywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }

  if (text.empty() || !is_ascii_alpha(text[0])) return std::nullopt;
  std::size_t colon = 1;
  while (colon < text.size() && (std::isalnum(static_cast<unsigned char>(text[colon])) != 0 || text[colon] == '+' ||
                                 text[colon] == '-' || text[colon] == '.')) {
    ++colon;
  }
  if (colon >= text.size() || text[colon] != ':') return std::nullopt;

  UrlParts parts;
  parts.scheme = to_ascii_lower(std::string_view(text).substr(0, colon));
  std::string_view rest = std::string_view(text).substr(colon + 1);
  const bool special = is_special(parts.scheme);
  const auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  if (parts.scheme == "file") {
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      rest.remove_prefix(2);
      const std::size_t end = find_any(rest, "/\\?#");
      std::string_view host = rest.substr(0, end);
      if (is_windows_drive_letter(host)) {
        parts.host = "";
      } else if (host.empty()) {
        parts.host = "";
      } else {
        auto parsed = parse_host(host, false);
        if (!parsed) return std::nullopt;
        parts.host = *parsed == "localhost" ? "" : std::move(*parsed);
        rest.remove_prefix(end);
      }
    }
    note_query_and_fragment(rest, parts);
    return parts;
  }

  if (special) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest.remove_prefix(2);
  } else {
    // A path without an authority, or an opaque path.
    note_query_and_fragment(rest, parts);
    return parts;
  }
  const std::size_t end = find_any(rest, special ? "/\\?#" : "/?#");
  if (!parse_authority(rest.substr(0, end), special, parts)) return std::nullopt;
  std::string_view after = rest.substr(end);
  parts.path_and_query = std::string(after.substr(0, after.find('#')));
  if (special && (parts.path_and_query.empty() || parts.path_and_query.front() == '?'))
    parts.path_and_query.insert(0, "/");
  note_query_and_fragment(after, parts);
  if (special) parts.path = serialize_special_path(after.substr(0, find_any(after, "?#")));
  return parts;
}

std::string serialize_without_extras(const UrlParts& parts) {
  std::string out = parts.scheme + "://" + parts.host.value_or("");
  if (parts.port) out += ":" + std::to_string(*parts.port);
  return out + parts.path;
}

std::optional<std::array<std::uint8_t, 4>> dotted_ipv4(std::string_view text) {
  std::array<std::uint8_t, 4> address{};
  const auto pieces = split_dots(text);
  if (pieces.size() != 4) return std::nullopt;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string_view piece = pieces[i];
    if (piece.empty() || piece.size() > 3 || !std::all_of(piece.begin(), piece.end(), is_ascii_digit) ||
        (piece.size() > 1 && piece[0] == '0')) {
      return std::nullopt;
    }
    unsigned value = 0;
    for (char c : piece) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
    address[i] = static_cast<std::uint8_t>(value);
  }
  return address;
}

std::optional<std::array<std::uint16_t, 8>> ipv6_address(std::string_view text) { return parse_ipv6(text); }

GatewayUrlVerdict check_gateway_url(std::string_view url) {
  auto parts = parse_absolute_url(url);
  if (!parts) return GatewayUrlVerdict::Invalid;
  const bool loopback =
      parts->host && (*parts->host == "localhost" || *parts->host == "127.0.0.1" || *parts->host == "[::1]");
  if (parts->scheme != "https" && !(parts->scheme == "http" && loopback)) {
    return GatewayUrlVerdict::NotHttps;
  }
  if (parts->has_username || parts->has_password || parts->has_query || parts->has_fragment) {
    return GatewayUrlVerdict::Components;
  }
  return GatewayUrlVerdict::Ok;
}

}  // namespace wrenlow
