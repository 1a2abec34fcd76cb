#include "json/reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "json/float_text.h"

namespace wrenlow::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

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
    case Syntax::EofList:
      return "EOF while parsing a list";
    case Syntax::EofObject:
      return "EOF while parsing an object";
    case Syntax::EofString:
      return "EOF while parsing a string";
    case Syntax::EofValue:
      return "EOF while parsing a value";
    case Syntax::ExpectedColon:
      return "expected `:`";
    case Syntax::ExpectedListCommaOrEnd:
      return "expected `,` or `]`";
    case Syntax::ExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case Syntax::ExpectedIdent:
      return "expected ident";
    case Syntax::ExpectedValue:
      return "expected value";
    case Syntax::InvalidEscape:
      return "invalid escape";
    case Syntax::InvalidNumber:
      return "invalid number";
    case Syntax::NumberOutOfRange:
      return "number out of range";
    case Syntax::InvalidUnicodeCodePoint:
      return "invalid unicode code point";
    case Syntax::ControlCharacter:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Syntax::KeyMustBeAString:
      return "key must be a string";
    case Syntax::LoneLeadingSurrogate:
      return "lone leading surrogate in hex escape";
    case Syntax::UnexpectedEndOfHexEscape:
      return "unexpected end of hex escape";
    case Syntax::TrailingComma:
      return "trailing comma";
    case Syntax::TrailingCharacters:
      return "trailing characters";
    case Syntax::RecursionLimitExceeded:
      return "recursion limit exceeded";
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
    if (pos_ == end_) return fail(Syntax::EofValue);
    if (*pos_++ != expected) return fail(Syntax::ExpectedIdent);
  }
  return true;
}

bool TextReader::hex4(std::uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ == end_) return fail(Syntax::UnexpectedEndOfHexEscape);
    const int h = hex_digit_value(*pos_++);
    if (h < 0) return fail(Syntax::InvalidEscape);
    out = (out << 4) | static_cast<std::uint32_t>(h);
  }
  return true;
}

bool TextReader::parse_escape(std::string& scratch) {
  if (pos_ == end_) return fail(Syntax::EofString);
  switch (*pos_++) {
    case '"':
      scratch.push_back('"');
      return true;
    case '\\':
      scratch.push_back('\\');
      return true;
    case '/':
      scratch.push_back('/');
      return true;
    case 'b':
      scratch.push_back('\b');
      return true;
    case 'f':
      scratch.push_back('\f');
      return true;
    case 'n':
      scratch.push_back('\n');
      return true;
    case 'r':
      scratch.push_back('\r');
      return true;
    case 't':
      scratch.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return fail(Syntax::InvalidEscape);
  }
  std::uint32_t cp;
  if (!hex4(cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(Syntax::InvalidUnicodeCodePoint);
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (pos_ == end_) return fail(Syntax::UnexpectedEndOfHexEscape);
    if (*pos_ != '\\') return fail(Syntax::LoneLeadingSurrogate);
    ++pos_;
    if (pos_ == end_) return fail(Syntax::UnexpectedEndOfHexEscape);
    if (*pos_ != 'u') return fail(Syntax::LoneLeadingSurrogate);
    ++pos_;
    std::uint32_t low;
    if (!hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail(Syntax::LoneLeadingSurrogate);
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
    if (p == end_) return fail(Syntax::EofString);
    if (*p == '"') {
      if (copied) {
        scratch.append(start, p);
        out = scratch;
      } else {
        out = std::string_view(start, static_cast<std::size_t>(p - start));
      }
      ++pos_;
      if ((high & 0x80) != 0 && !is_valid_utf8(out)) return fail(Syntax::InvalidUnicodeCodePoint);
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
    return fail(Syntax::ControlCharacter);
  }
}

bool TextReader::skip_string() {
  for (;;) {
    while (pos_ < end_) {
      const auto c = static_cast<unsigned char>(*pos_);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ == end_) return fail(Syntax::EofString);
    const char c = *pos_++;
    if (c == '"') return true;
    if (c != '\\') return fail(Syntax::ControlCharacter);
    if (pos_ == end_) return fail(Syntax::EofString);
    switch (*pos_++) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u': {
        std::uint32_t ignored;
        if (!hex4(ignored)) return false;
        break;
      }
      default:
        return fail(Syntax::InvalidEscape);
    }
  }
}

bool TextReader::scan_number(std::uint64_t& significand, bool& is_float) {
  if (*pos_ == '-') ++pos_;
  if (pos_ == end_) return fail(Syntax::EofValue);
  const char first = *pos_++;
  significand = 0;
  is_float = false;
  if (first == '0') {
    if (pos_ < end_ && is_digit(*pos_)) return fail_peek(Syntax::InvalidNumber);
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (pos_ < end_ && is_digit(*pos_)) {
      const auto d = static_cast<std::uint64_t>(*pos_ - '0');
      // Past 64 bits the number is a floating one.
      if (!is_float) {
        if (significand > (UINT64_MAX - d) / 10)
          is_float = true;
        else
          significand = significand * 10 + d;
      }
      ++pos_;
    }
  } else {
    return fail(Syntax::InvalidNumber);
  }
  if (pos_ < end_ && *pos_ == '.') {
    ++pos_;
    if (pos_ == end_) return fail_peek(Syntax::EofValue);
    if (!is_digit(*pos_)) return fail_peek(Syntax::InvalidNumber);
    while (pos_ < end_ && is_digit(*pos_)) ++pos_;
    is_float = true;
  }
  if (pos_ < end_ && (*pos_ == 'e' || *pos_ == 'E')) {
    ++pos_;
    if (pos_ < end_ && (*pos_ == '+' || *pos_ == '-')) ++pos_;
    if (pos_ == end_) return fail(Syntax::EofValue);
    if (!is_digit(*pos_++)) return fail(Syntax::InvalidNumber);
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
      return fail(Syntax::NumberOutOfRange);
    value = negative ? -0.0 : 0.0;
  } else if (std::isinf(value)) {
    return fail(Syntax::NumberOutOfRange);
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
    fail_peek(Syntax::EofObject);
    return -1;
  } else if (first) {
    first = false;
  } else {
    fail_peek(Syntax::ExpectedObjectCommaOrEnd);
    return -1;
  }
  if (c == '"') {
    eat();
    return parse_string(scratch, key) ? 1 : -1;
  }
  fail_peek(c == '}' ? Syntax::TrailingComma : c < 0 ? Syntax::EofValue : Syntax::KeyMustBeAString);
  return -1;
}

bool TextReader::object_colon() {
  const int c = skip_ws();
  if (c == ':') {
    eat();
    return true;
  }
  return fail_peek(c < 0 ? Syntax::EofObject : Syntax::ExpectedColon);
}

int TextReader::next_element(bool& first) {
  int c = skip_ws();
  if (c < 0) {
    fail_peek(Syntax::EofList);
    return -1;
  }
  if (c == ']') return 0;
  if (first) {
    first = false;
    return 1;
  }
  if (c != ',') {
    fail_peek(Syntax::ExpectedListCommaOrEnd);
    return -1;
  }
  eat();
  c = skip_ws();
  if (c == ']') {
    fail_peek(Syntax::TrailingComma);
    return -1;
  }
  if (c < 0) {
    fail_peek(Syntax::EofValue);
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
    return fail_peek(skip_ws() == ']' ? Syntax::TrailingComma : Syntax::TrailingCharacters);
  }
  return fail_peek(c < 0 ? Syntax::EofList : Syntax::TrailingCharacters);
}

bool TextReader::end_object() {
  const int c = skip_ws();
  if (c == '}') {
    eat();
    return !failed_;
  }
  return fail_peek(c == ',' ? Syntax::TrailingComma : c < 0 ? Syntax::EofObject : Syntax::TrailingCharacters);
}

bool TextReader::end_document() {
  if (skip_ws() >= 0) return fail_peek(Syntax::TrailingCharacters);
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
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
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
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      return fail_peek(Syntax::ExpectedValue);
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
      case -1:
        return fail_peek(Syntax::EofValue);
      case 'n':
        eat();
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        eat();
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        eat();
        if (!parse_ident("alse")) return false;
        break;
      case '"':
        eat();
        if (!skip_string()) return false;
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (!skip_number()) return false;
        break;
      case '[':
        eat();
        c = skip_ws();
        if (c == ']') {
          eat();
          break;
        }
        if (c < 0) return fail_peek(Syntax::EofList);
        open.push_back('[');
        continue;
      case '{':
        eat();
        c = skip_ws();
        if (c == '}') {
          eat();
          break;
        }
        if (c < 0) return fail_peek(Syntax::EofObject);
        if (c != '"') return fail_peek(Syntax::KeyMustBeAString);
        eat();
        if (!skip_string() || !object_colon()) return false;
        open.push_back('{');
        continue;
      default:
        return fail_peek(Syntax::ExpectedValue);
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
        if (c != ',') return fail_peek(c < 0 ? Syntax::EofList : Syntax::ExpectedListCommaOrEnd);
        eat();
        c = skip_ws();
        if (c == ']') return fail_peek(Syntax::TrailingComma);
        if (c < 0) return fail_peek(Syntax::EofValue);
        break;
      }
      if (c == '}') {
        eat();
        open.pop_back();
        continue;
      }
      if (c != ',') return fail_peek(c < 0 ? Syntax::EofObject : Syntax::ExpectedObjectCommaOrEnd);
      eat();
      c = skip_ws();
      if (c == '}') return fail_peek(Syntax::TrailingComma);
      if (c < 0) return fail_peek(Syntax::EofValue);
      if (c != '"') return fail_peek(Syntax::KeyMustBeAString);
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
    case -1:
      return fail_peek(Syntax::EofValue);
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
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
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
      return fail_peek(Syntax::ExpectedValue);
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
    if (existing != members.size() && duplicates == Duplicates::Refuse)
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
  return float_text(v, FloatLayout::Plain);
}

std::string describe_string(std::string_view text) {
  // Only the quotation marks and backslashes are escaped; every other byte, control characters
  // included, is named as it is.
  std::string out = "string \"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out += '"';
  return out;
}

std::string describe_unexpected(const Value& found) {
  switch (found.type()) {
    case Type::Null:
      return "null";
    case Type::Boolean:
      return *found.as_bool() ? "boolean `true`" : "boolean `false`";
    case Type::Number: {
      const Number& n = *found.as_number();
      switch (n.kind()) {
        case Number::Kind::UnsignedInteger:
          return "integer `" + std::to_string(*n.as_u64()) + "`";
        case Number::Kind::NegativeInteger:
          return "integer `" + std::to_string(*n.as_i64()) + "`";
        case Number::Kind::Floating:
          return "floating point `" + describe_float(n.as_f64()) + "`";
      }
      return "number";
    }
    case Type::String:
      return describe_string(*found.as_string());
    case Type::Array:
      return "sequence";
    case Type::Object:
      return "map";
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
