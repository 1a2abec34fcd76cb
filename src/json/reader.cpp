#include "json/reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/text.h"

namespace wrenlow::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// For a number text whose double is out of range: whether its magnitude is above one (too large)
// rather than below (too small).
bool magnitude_above_one(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  long long magnitude = 0;
  std::size_t int_digits = 0;
  while (i < text.size() && is_digit(text[i])) {
    ++int_digits;
    ++i;
  }
  const bool int_zero = int_digits == 1 && text[i - 1] == '0';
  long long leading_zeros = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] == '0') {
      ++leading_zeros;
      ++i;
    }
    while (i < text.size() && is_digit(text[i])) ++i;
  }
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    while (i < text.size() && is_digit(text[i])) {
      exponent = std::min(exponent * 10 + (text[i] - '0'), 1LL << 40);
      ++i;
    }
    if (neg) exponent = -exponent;
  }
  magnitude = int_zero ? exponent - leading_zeros : exponent + static_cast<long long>(int_digits);
  return magnitude > 0;
}

}  // namespace

std::string_view syntax_message(Syntax code) {
  switch (code) {
    case Syntax::eof_list: return "EOF while parsing a list";
    case Syntax::eof_object: return "EOF while parsing an object";
    case Syntax::eof_string: return "EOF while parsing a string";
    case Syntax::eof_value: return "EOF while parsing a value";
    case Syntax::expected_colon: return "expected `:`";
    case Syntax::expected_list_comma_or_end: return "expected `,` or `]`";
    case Syntax::expected_object_comma_or_end: return "expected `,` or `}`";
    case Syntax::expected_ident: return "expected ident";
    case Syntax::expected_value: return "expected value";
    case Syntax::invalid_escape: return "invalid escape";
    case Syntax::invalid_number: return "invalid number";
    case Syntax::number_out_of_range: return "number out of range";
    case Syntax::invalid_unicode_code_point: return "invalid unicode code point";
    case Syntax::control_character: return "control character (\\u0000-\\u001F) found while parsing a string";
    case Syntax::key_must_be_a_string: return "key must be a string";
    case Syntax::lone_leading_surrogate: return "lone leading surrogate in hex escape";
    case Syntax::unexpected_end_of_hex_escape: return "unexpected end of hex escape";
    case Syntax::trailing_comma: return "trailing comma";
    case Syntax::trailing_characters: return "trailing characters";
    case Syntax::recursion_limit_exceeded: return "recursion limit exceeded";
  }
  return "invalid JSON";
}

// ---------------------------------------------------------------------------------------------
// Failures

void TextReader::set_failure(std::string message, const char* at) {
  if (failed_) return;
  failed_ = true;
  placed_ = true;
  error_at_ = at;
  message_ = std::move(message);
}

bool TextReader::fail(Syntax code) {
  set_failure(std::string(syntax_message(code)), pos_);
  return false;
}

bool TextReader::fail_peek(Syntax code) {
  set_failure(std::string(syntax_message(code)), pos_ < end_ ? pos_ + 1 : end_);
  return false;
}

bool TextReader::fail_unplaced(std::string message) {
  if (failed_) return false;
  failed_ = true;
  placed_ = false;
  message_ = std::move(message);
  return false;
}

void TextReader::place_failure() {
  if (failed_ && !placed_) {
    placed_ = true;
    error_at_ = pos_;
  }
}

std::string TextReader::error_text() const {
  const char* at = placed_ ? error_at_ : pos_;
  std::size_t line = 1;
  const char* line_start = begin_;
  for (const char* p = begin_; p < at; ++p) {
    if (*p == '\n') {
      ++line;
      line_start = p + 1;
    }
  }
  return message_ + " at line " + std::to_string(line) + " column " +
         std::to_string(static_cast<std::size_t>(at - line_start));
}

// ---------------------------------------------------------------------------------------------
// Tokens

bool TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ == end_) return fail(Syntax::eof_value);
    if (*pos_++ != expected) return fail(Syntax::expected_ident);
  }
  return true;
}

bool TextReader::hex4(std::uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ == end_) return fail(Syntax::unexpected_end_of_hex_escape);
    const int h = hex_value(*pos_++);
    if (h < 0) return fail(Syntax::invalid_escape);
    out = (out << 4) | static_cast<std::uint32_t>(h);
  }
  return true;
}

bool TextReader::parse_escape(std::string& scratch) {
  if (pos_ == end_) return fail(Syntax::eof_string);
  switch (*pos_++) {
    case '"': scratch.push_back('"'); return true;
    case '\\': scratch.push_back('\\'); return true;
    case '/': scratch.push_back('/'); return true;
    case 'b': scratch.push_back('\b'); return true;
    case 'f': scratch.push_back('\f'); return true;
    case 'n': scratch.push_back('\n'); return true;
    case 'r': scratch.push_back('\r'); return true;
    case 't': scratch.push_back('\t'); return true;
    case 'u': break;
    default: return fail(Syntax::invalid_escape);
  }
  std::uint32_t cp;
  if (!hex4(cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(Syntax::invalid_unicode_code_point);
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (pos_ == end_) return fail(Syntax::unexpected_end_of_hex_escape);
    if (*pos_ != '\\') return fail(Syntax::lone_leading_surrogate);
    ++pos_;
    if (pos_ == end_) return fail(Syntax::unexpected_end_of_hex_escape);
    if (*pos_ != 'u') return fail(Syntax::lone_leading_surrogate);
    ++pos_;
    std::uint32_t low;
    if (!hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail(Syntax::lone_leading_surrogate);
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(scratch, cp);
  return true;
}

bool TextReader::parse_string(std::string& scratch, std::string_view& out) {
  const char* start = pos_;
  bool copied = false;
  unsigned char high = 0;
  for (;;) {
    const char* p = pos_;
    while (p < end_) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20) break;
      high |= c;
      ++p;
    }
    pos_ = p;
    if (p == end_) return fail(Syntax::eof_string);
    if (*p == '"') {
      if (copied) {
        scratch.append(start, p);
        out = scratch;
      } else {
        out = std::string_view(start, static_cast<std::size_t>(p - start));
      }
      ++pos_;
      if ((high & 0x80) != 0 && !is_valid_utf8(out)) return fail(Syntax::invalid_unicode_code_point);
      return true;
    }
    if (*p == '\\') {
      if (!copied) {
        scratch.clear();
        copied = true;
      }
      scratch.append(start, p);
      ++pos_;
      if (!parse_escape(scratch)) return false;
      start = pos_;
      continue;
    }
    ++pos_;
    return fail(Syntax::control_character);
  }
}

bool TextReader::skip_string() {
  for (;;) {
    while (pos_ < end_) {
      const auto c = static_cast<unsigned char>(*pos_);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ == end_) return fail(Syntax::eof_string);
    const char c = *pos_++;
    if (c == '"') return true;
    if (c != '\\') return fail(Syntax::control_character);
    if (pos_ == end_) return fail(Syntax::eof_string);
    switch (*pos_++) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        break;
      case 'u': {
        std::uint32_t ignored;
        if (!hex4(ignored)) return false;
        break;
      }
      default:
        return fail(Syntax::invalid_escape);
    }
  }
}

bool TextReader::scan_number(std::uint64_t& significand, bool& is_float) {
  if (*pos_ == '-') ++pos_;
  if (pos_ == end_) return fail(Syntax::eof_value);
  const char first = *pos_++;
  significand = 0;
  is_float = false;
  if (first == '0') {
    if (pos_ < end_ && is_digit(*pos_)) return fail_peek(Syntax::invalid_number);
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (pos_ < end_ && is_digit(*pos_)) {
      const auto d = static_cast<std::uint64_t>(*pos_ - '0');
      // Past 64 bits the number is a floating one.
      if (!is_float) {
        if (significand > (UINT64_MAX - d) / 10) is_float = true;
        else significand = significand * 10 + d;
      }
      ++pos_;
    }
  } else {
    return fail(Syntax::invalid_number);
  }
  if (pos_ < end_ && *pos_ == '.') {
    ++pos_;
    if (pos_ == end_) return fail_peek(Syntax::eof_value);
    if (!is_digit(*pos_)) return fail_peek(Syntax::invalid_number);
    while (pos_ < end_ && is_digit(*pos_)) ++pos_;
    is_float = true;
  }
  if (pos_ < end_ && (*pos_ == 'e' || *pos_ == 'E')) {
    ++pos_;
    if (pos_ < end_ && (*pos_ == '+' || *pos_ == '-')) ++pos_;
    if (pos_ == end_) return fail(Syntax::eof_value);
    if (!is_digit(*pos_++)) return fail(Syntax::invalid_number);
    while (pos_ < end_ && is_digit(*pos_)) ++pos_;
    is_float = true;
  }
  return true;
}

bool TextReader::parse_number(Number& out) {
  const char* start = pos_;
  const bool negative = *pos_ == '-';
  std::uint64_t significand;
  bool is_float;
  if (!scan_number(significand, is_float)) return false;
  if (!is_float) {
    if (!negative) {
      out = Number::from_u64(significand);
      return true;
    }
    // -0 and integers below the signed range are floating numbers.
    if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
      out = Number::from_i64(static_cast<std::int64_t>(0 - significand));
      return true;
    }
  }
  double value = 0.0;
  const auto [end, ec] = std::from_chars(start, pos_, value);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    if (magnitude_above_one(std::string_view(start, static_cast<std::size_t>(pos_ - start))))
      return fail(Syntax::number_out_of_range);
    value = negative ? -0.0 : 0.0;
  } else if (std::isinf(value)) {
    return fail(Syntax::number_out_of_range);
  }
  out = Number::from_f64(value);
  return true;
}

bool TextReader::skip_number() {
  std::uint64_t significand;
  bool is_float;
  return scan_number(significand, is_float);
}

// ---------------------------------------------------------------------------------------------
// Structure

int TextReader::next_key(bool& first, std::string& scratch, std::string_view& key) {
  int c = skip_ws();
  if (c == '}') return 0;
  if (c == ',' && !first) {
    eat();
    c = skip_ws();
  } else if (c < 0) {
    fail_peek(Syntax::eof_object);
    return -1;
  } else if (first) {
    first = false;
  } else {
    fail_peek(Syntax::expected_object_comma_or_end);
    return -1;
  }
  if (c == '"') {
    eat();
    return parse_string(scratch, key) ? 1 : -1;
  }
  fail_peek(c == '}' ? Syntax::trailing_comma : c < 0 ? Syntax::eof_value : Syntax::key_must_be_a_string);
  return -1;
}

bool TextReader::object_colon() {
  const int c = skip_ws();
  if (c == ':') {
    eat();
    return true;
  }
  return fail_peek(c < 0 ? Syntax::eof_object : Syntax::expected_colon);
}

int TextReader::next_element(bool& first) {
  int c = skip_ws();
  if (c < 0) {
    fail_peek(Syntax::eof_list);
    return -1;
  }
  if (c == ']') return 0;
  if (first) {
    first = false;
    return 1;
  }
  if (c != ',') {
    fail_peek(Syntax::expected_list_comma_or_end);
    return -1;
  }
  eat();
  c = skip_ws();
  if (c == ']') {
    fail_peek(Syntax::trailing_comma);
    return -1;
  }
  if (c < 0) {
    fail_peek(Syntax::eof_value);
    return -1;
  }
  return 1;
}

bool TextReader::end_array() {
  const int c = skip_ws();
  if (c == ']') {
    eat();
    return !failed_;
  }
  if (c == ',') {
    eat();
    return fail_peek(skip_ws() == ']' ? Syntax::trailing_comma : Syntax::trailing_characters);
  }
  return fail_peek(c < 0 ? Syntax::eof_list : Syntax::trailing_characters);
}

bool TextReader::end_object() {
  const int c = skip_ws();
  if (c == '}') {
    eat();
    return !failed_;
  }
  return fail_peek(c == ',' ? Syntax::trailing_comma : c < 0 ? Syntax::eof_object : Syntax::trailing_characters);
}

bool TextReader::end_document() {
  if (skip_ws() >= 0) return fail_peek(Syntax::trailing_characters);
  return true;
}

bool TextReader::invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      Number n;
      if (!parse_number(n)) return false;
      found = describe_unexpected(Value(n));
      break;
    }
    case '"': {
      eat();
      std::string_view s;
      if (!parse_string(scratch_, s)) return false;
      found = describe_string(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: return fail_peek(Syntax::expected_value);
  }
  fail_unplaced(invalid_type_text(found, expected));
  place_failure();
  return false;
}

bool TextReader::skip_value() {
  // One byte per open container: '[' or '{'.
  std::vector<char> open;
  for (;;) {
    // A value is expected here.
    int c = skip_ws();
    switch (c) {
      case -1: return fail_peek(Syntax::eof_value);
      case 'n': eat(); if (!parse_ident("ull")) return false; break;
      case 't': eat(); if (!parse_ident("rue")) return false; break;
      case 'f': eat(); if (!parse_ident("alse")) return false; break;
      case '"': eat(); if (!skip_string()) return false; break;
      case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        if (!skip_number()) return false;
        break;
      case '[':
        eat();
        c = skip_ws();
        if (c == ']') {
          eat();
          break;
        }
        if (c < 0) return fail_peek(Syntax::eof_list);
        open.push_back('[');
        continue;
      case '{':
        eat();
        c = skip_ws();
        if (c == '}') {
          eat();
          break;
        }
        if (c < 0) return fail_peek(Syntax::eof_object);
        if (c != '"') return fail_peek(Syntax::key_must_be_a_string);
        eat();
        if (!skip_string() || !object_colon()) return false;
        open.push_back('{');
        continue;
      default:
        return fail_peek(Syntax::expected_value);
    }
    // A value ended: close containers until one continues with another element.
    for (;;) {
      if (open.empty()) return true;
      c = skip_ws();
      if (open.back() == '[') {
        if (c == ']') {
          eat();
          open.pop_back();
          continue;
        }
        if (c != ',') return fail_peek(c < 0 ? Syntax::eof_list : Syntax::expected_list_comma_or_end);
        eat();
        c = skip_ws();
        if (c == ']') return fail_peek(Syntax::trailing_comma);
        if (c < 0) return fail_peek(Syntax::eof_value);
        break;
      }
      if (c == '}') {
        eat();
        open.pop_back();
        continue;
      }
      if (c != ',') return fail_peek(c < 0 ? Syntax::eof_object : Syntax::expected_object_comma_or_end);
      eat();
      c = skip_ws();
      if (c == '}') return fail_peek(Syntax::trailing_comma);
      if (c < 0) return fail_peek(Syntax::eof_value);
      if (c != '"') return fail_peek(Syntax::key_must_be_a_string);
      eat();
      if (!skip_string() || !object_colon()) return false;
      break;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Value trees

bool TextReader::parse_value(Value& out, Duplicates duplicates) {
  const int c = skip_ws();
  switch (c) {
    case -1: return fail_peek(Syntax::eof_value);
    case 'n':
      eat();
      out = Value();
      return parse_ident("ull");
    case 't':
      eat();
      out = Value(true);
      return parse_ident("rue");
    case 'f':
      eat();
      out = Value(false);
      return parse_ident("alse");
    case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      Number n;
      if (!parse_number(n)) return false;
      out = Value(n);
      return true;
    }
    case '"': {
      eat();
      std::string_view s;
      if (!parse_string(scratch_, s)) return false;
      out = Value(std::string(s));
      return true;
    }
    case '[': {
      if (!enter()) return false;
      eat();
      const bool ok = parse_array(out, duplicates);
      leave();
      const bool closed = end_array();
      if (ok && closed) return true;
      place_failure();
      return false;
    }
    case '{': {
      if (!enter()) return false;
      eat();
      const bool ok = parse_object(out, duplicates);
      leave();
      const bool closed = end_object();
      if (ok && closed) return true;
      place_failure();
      return false;
    }
    default:
      return fail_peek(Syntax::expected_value);
  }
}

bool TextReader::parse_array(Value& out, Duplicates duplicates) {
  Value::Array elements;
  bool first = true;
  for (;;) {
    const int more = next_element(first);
    if (more < 0) return false;
    if (more == 0) break;
    if (!parse_value(elements.emplace_back(), duplicates)) return false;
  }
  out = Value(std::move(elements));
  return true;
}

bool TextReader::parse_object(Value& out, Duplicates duplicates) {
  std::vector<Object::Member> members;
  // Large objects find earlier members through their key's hash instead of a scan.
  constexpr std::size_t kScanLimit = 16;
  std::unordered_multimap<std::size_t, std::size_t> by_hash;
  const std::hash<std::string_view> hasher;
  bool first = true;
  for (;;) {
    std::string_view key;
    const int more = next_key(first, scratch_, key);
    if (more < 0) return false;
    if (more == 0) break;
    std::size_t existing = members.size();
    const std::size_t h = members.size() >= kScanLimit ? hasher(key) : 0;
    if (members.size() < kScanLimit) {
      for (std::size_t i = 0; i < members.size(); ++i)
        if (members[i].first == key) existing = i;
    } else {
      if (by_hash.empty())
        for (std::size_t i = 0; i < members.size(); ++i) by_hash.emplace(hasher(members[i].first), i);
      auto [lo, hi] = by_hash.equal_range(h);
      for (auto it = lo; it != hi; ++it)
        if (members[it->second].first == key) existing = it->second;
    }
    if (existing != members.size() && duplicates == Duplicates::refuse)
      return fail_unplaced("duplicate field `" + std::string(key) + "`");
    std::string name(key);
    if (!object_colon()) return false;
    Value value;
    if (!parse_value(value, duplicates)) return false;
    if (existing != members.size()) {
      members[existing].second = std::move(value);
    } else {
      if (!by_hash.empty()) by_hash.emplace(h, members.size());
      members.emplace_back(std::move(name), std::move(value));
    }
  }
  out = Value(Object::from_unique_members(std::move(members)));
  return true;
}

Result<Value> parse(std::string_view text, ParseOptions options) {
  TextReader reader(text, options.max_open);
  Value out;
  if (!reader.parse_value(out, options.duplicates) || !reader.end_document()) return err(reader.error_text());
  return out;
}

Result<Value> parse(std::span<const std::uint8_t> bytes, ParseOptions options) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options);
}

// ---------------------------------------------------------------------------------------------
// Texts

std::string describe_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Shortest digits that read back the same, laid out without an exponent.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  if (exponent >= 0) {
    const auto int_len = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, int_len);
      out += '.';
      out += digits.substr(int_len);
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u{";
          if (u >= 0x10) out.push_back(hex[u >> 4]);
          out.push_back(hex[u & 0xF]);
          out += "}";
        } else {
          out.push_back(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string describe_unexpected(const Value& found) {
  switch (found.type()) {
    case Type::null: return "null";
    case Type::boolean: return *found.as_bool() ? "boolean `true`" : "boolean `false`";
    case Type::number: {
      const Number& n = *found.as_number();
      switch (n.kind()) {
        case Number::Kind::unsigned_integer: return "integer `" + std::to_string(*n.as_u64()) + "`";
        case Number::Kind::negative_integer: return "integer `" + std::to_string(*n.as_i64()) + "`";
        case Number::Kind::floating: return "floating point `" + describe_float(n.as_f64()) + "`";
      }
      return "number";
    }
    case Type::string: return describe_string(*found.as_string());
    case Type::array: return "sequence";
    case Type::object: return "map";
  }
  return "value";
}

std::string invalid_type_text(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value_text(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length_text(std::size_t found, std::string_view expected) {
  return "invalid length " + std::to_string(found) + ", expected " + std::string(expected);
}

}  // namespace wrenlow::json
