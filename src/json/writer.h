// The JSON writer: compact (no white space at all) or pretty (two spaces per level, ": " after a
// key, `{}` and `[]` for empty containers), no line break after the last bracket. Strings are
// written with `\"`, `\\`, `\b`, `\t`, `\n`, `\f`, `\r`, `\u00xx` (lower-case) for the other
// bytes below 0x20, and everything else (the solidus, 0x7F, non-ASCII UTF-8) unchanged.
//
// A writer appends to a string, or hands its text piece by piece to a `Sink` (a pipe, a socket)
// while it is produced; the first failure (the sink's own error, or a value that cannot be
// written, such as a path that is not UTF-8) is kept, everything after it is dropped, and
// `finish` reports it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/value.h"

namespace wrenlow::json {

enum class Style { Compact, Pretty };

class Sink {
 public:
  virtual ~Sink() = default;
  // Writes all of `bytes` or fails with the stream's error text.
  virtual Status<> write(std::string_view bytes) = 0;
};

class Writer {
 public:
  explicit Writer(std::string& out, Style style = Style::Compact) : out_(&out), style_(style) {}
  explicit Writer(Sink& sink, Style style = Style::Compact) : out_(&buffer_), sink_(&sink), style_(style) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The name of the next member of the open object (the comma before it included).
  void key(std::string_view name);

  void null();
  void boolean(bool v);
  void integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  // A finite double in the shortest form that reads back the same; a non-finite one as null.
  void floating(double v);
  void string(std::string_view text);
  void value(const Value& v);

  // Records the first failure; everything written after it is dropped.
  void fail(std::string message);
  bool failed() const { return failed_; }
  // Hands the rest of the text to the sink and reports the first failure.
  Status<> finish();

 private:
  void before_value();
  void raw(std::string_view bytes) {
    if (failed_) return;
    out_->append(bytes);
    if (sink_ != nullptr && buffer_.size() >= kFlushSize) flush();
  }
  void raw(char c) {
    if (failed_) return;
    out_->push_back(c);
    if (sink_ != nullptr && buffer_.size() >= kFlushSize) flush();
  }
  void newline_indent();
  void write_escaped(std::string_view text);
  void flush();

  static constexpr std::size_t kFlushSize = 4096;

  std::string buffer_;
  std::string* out_;
  Sink* sink_ = nullptr;
  Style style_;
  // One entry per open container: whether it already holds an element.
  std::vector<bool> has_element_;
  bool after_key_ = false;
  bool failed_ = false;
  std::string error_;
};

// The value tree as JSON text.
std::string to_json(const Value& value, Style style = Style::Compact);

}  // namespace wrenlow::json
