#include "json/writer.h"

#include <charconv>
#include <cmath>

namespace wrenlow::json {

namespace {

// The shortest text that reads back as `v`: plain digits for magnitudes from 1e-5 up to 1e16,
// else one digit, the fraction and an exponent ("1e300", "1.5e-7"); always with a fraction or an
// exponent so that it reads back as a floating number.
void append_double(std::string& out, double v) {
  if (v == 0.0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  const int len = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // position of the decimal point relative to the digits
  if (kk >= len && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - len), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (len > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
}

}  // namespace

void Writer::fail(std::string message) {
  if (failed_) return;
  failed_ = true;
  error_ = std::move(message);
}

void Writer::flush() {
  if (failed_ || buffer_.empty()) return;
  Status<> st = sink_->write(buffer_);
  buffer_.clear();
  if (!st) fail(std::move(st).error());
}

Status<> Writer::finish() {
  if (sink_ != nullptr) flush();
  if (failed_) return err(error_);
  return Ok{};
}

void Writer::newline_indent() {
  raw('\n');
  for (std::size_t i = 0; i < has_element_.size(); ++i) raw("  ");
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_element_.empty()) return;
  if (has_element_.back()) raw(',');
  has_element_.back() = true;
  if (style_ == Style::pretty) newline_indent();
}

void Writer::begin_object() {
  before_value();
  raw('{');
  has_element_.push_back(false);
}

void Writer::end_object() {
  if (has_element_.empty()) return fail("a closing bracket without an open container");
  const bool had = has_element_.back();
  has_element_.pop_back();
  if (had && style_ == Style::pretty) newline_indent();
  raw('}');
}

void Writer::begin_array() {
  before_value();
  raw('[');
  has_element_.push_back(false);
}

void Writer::end_array() {
  if (has_element_.empty()) return fail("a closing bracket without an open container");
  const bool had = has_element_.back();
  has_element_.pop_back();
  if (had && style_ == Style::pretty) newline_indent();
  raw(']');
}

void Writer::key(std::string_view name) {
  if (has_element_.empty()) return fail("a member name outside an object");
  if (has_element_.back()) raw(',');
  has_element_.back() = true;
  if (style_ == Style::pretty) newline_indent();
  write_escaped(name);
  raw(style_ == Style::pretty ? std::string_view(": ") : std::string_view(":"));
  after_key_ = true;
}

void Writer::null() {
  before_value();
  raw("null");
}

void Writer::boolean(bool v) {
  before_value();
  raw(v ? std::string_view("true") : std::string_view("false"));
}

void Writer::integer(std::int64_t v) {
  before_value();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  raw(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

void Writer::unsigned_integer(std::uint64_t v) {
  before_value();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  raw(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

void Writer::floating(double v) {
  if (!std::isfinite(v)) return null();
  before_value();
  std::string text;
  append_double(text, v);
  raw(text);
}

void Writer::string(std::string_view text) {
  before_value();
  write_escaped(text);
}

void Writer::write_escaped(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  raw('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    raw(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': raw("\\\""); break;
      case '\\': raw("\\\\"); break;
      case 0x08: raw("\\b"); break;
      case 0x09: raw("\\t"); break;
      case 0x0A: raw("\\n"); break;
      case 0x0C: raw("\\f"); break;
      case 0x0D: raw("\\r"); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        raw(std::string_view(esc, 6));
      }
    }
  }
  raw(text.substr(run));
  raw('"');
}

void Writer::value(const Value& v) {
  switch (v.type()) {
    case Type::null: return null();
    case Type::boolean: return boolean(*v.as_bool());
    case Type::number: {
      const Number& n = *v.as_number();
      switch (n.kind()) {
        case Number::Kind::unsigned_integer: return unsigned_integer(*n.as_u64());
        case Number::Kind::negative_integer: return integer(*n.as_i64());
        case Number::Kind::floating: return floating(n.as_f64());
      }
      return;
    }
    case Type::string: return string(*v.as_string());
    case Type::array:
      begin_array();
      for (const Value& e : *v.as_array()) value(e);
      return end_array();
    case Type::object:
      begin_object();
      for (const auto& [k, e] : *v.as_object()) {
        key(k);
        value(e);
      }
      return end_object();
  }
}

std::string to_json(const Value& value, Style style) {
  std::string out;
  Writer writer(out, style);
  writer.value(value);
  return out;
}
}  // namespace wrenlow::json
