#include "json/writer.h"

#include <charconv>
#include <cmath>

#include "json/float_text.h"

namespace wrenlow::json {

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
  if (style_ == Style::Pretty) newline_indent();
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
  if (had && style_ == Style::Pretty) newline_indent();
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
  if (had && style_ == Style::Pretty) newline_indent();
  raw(']');
}

void Writer::key(std::string_view name) {
  if (has_element_.empty()) return fail("a member name outside an object");
  if (has_element_.back()) raw(',');
  has_element_.back() = true;
  if (style_ == Style::Pretty) newline_indent();
  write_escaped(name);
  raw(style_ == Style::Pretty ? std::string_view(": ") : std::string_view(":"));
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
  raw(float_text(v, FloatLayout::Json));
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
      case '"':
        raw("\\\"");
        break;
      case '\\':
        raw("\\\\");
        break;
      case 0x08:
        raw("\\b");
        break;
      case 0x09:
        raw("\\t");
        break;
      case 0x0A:
        raw("\\n");
        break;
      case 0x0C:
        raw("\\f");
        break;
      case 0x0D:
        raw("\\r");
        break;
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
    case Type::Null:
      return null();
    case Type::Boolean:
      return boolean(*v.as_bool());
    case Type::Number: {
      const Number& n = *v.as_number();
      switch (n.kind()) {
        case Number::Kind::UnsignedInteger:
          return unsigned_integer(*n.as_u64());
        case Number::Kind::NegativeInteger:
          return integer(*n.as_i64());
        case Number::Kind::Floating:
          return floating(n.as_f64());
      }
      return;
    }
    case Type::String:
      return string(*v.as_string());
    case Type::Array:
      begin_array();
      for (const Value& e : *v.as_array()) value(e);
      return end_array();
    case Type::Object:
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
