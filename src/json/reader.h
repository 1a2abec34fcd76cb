// The strict pull reader over JSON text (and bytes: the same rules), and the reading of whole
// documents into a value tree.
//
// Rules every reader follows: only space, tab, line feed and carriage return are white space (a
// byte-order mark is not); strings must be valid UTF-8; at most 127 arrays and objects (unless
// the options say otherwise) may be open at once; values of members a record does not know are
// skipped iteratively, so any depth there is fine. A failure carries one text, followed by
// " at line L column C": the line counted from 1 and the column in bytes within that line, where
// reading stopped.
//
// Decisions where the rules are silent (each one has a test):
// - Failures at the end of input report the column after the last byte of the line.
// - A `\u` escape naming a lone low surrogate fails with "invalid unicode code point"; a high
//   surrogate not followed by `\u` and a low one fails with "lone leading surrogate in hex
//   escape"; the input ending inside a `\u` escape (the second escape of a pair included) fails
//   with "unexpected end of hex escape"; a non-hex digit in one fails with "invalid escape".
// - A skipped value is checked for well-formed JSON with the same messages as a read one, but its
//   strings are not checked for UTF-8 or surrogate pairs and its numbers not for range.
// - A number too small for a double reads as zero; one too large fails with "number out of
//   range".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/value.h"

namespace wrenlow::json {

enum class Syntax : std::uint8_t {
  EofList,
  EofObject,
  EofString,
  EofValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedIdent,
  ExpectedValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicodeCodePoint,
  ControlCharacter,
  KeyMustBeAString,
  LoneLeadingSurrogate,
  UnexpectedEndOfHexEscape,
  TrailingComma,
  TrailingCharacters,
  RecursionLimitExceeded,
};
std::string_view syntax_message(Syntax code);

// What to do when an object of a generic document names a key twice.
enum class Duplicates {
  Refuse,    // fails with "duplicate field `k`" at the second occurrence
  KeepLast,  // the later member's value wins, as for maps
};

struct ParseOptions {
  Duplicates duplicates = Duplicates::Refuse;
  // How many arrays and objects may be open at once; deeper input fails with "recursion limit
  // exceeded". Only formats that nest deeper by design raise it.
  int max_open = 127;
};

// Reads one whole document (only white space may follow it) into a value tree.
Result<Value> parse(std::string_view text, ParseOptions options = {});
Result<Value> parse(std::span<const std::uint8_t> bytes, ParseOptions options = {});

// The cursor the generic record reader pulls from. Every step returns false (or -1) once a
// failure is recorded; the first failure wins and nothing after it changes the text.
class TextReader {
 public:
  explicit TextReader(std::string_view input, int max_open = 127)
      : begin_(input.data()), pos_(input.data()), end_(input.data() + input.size()), remaining_depth_(max_open + 1) {}

  int peek() const { return pos_ < end_ ? static_cast<unsigned char>(*pos_) : -1; }
  void eat() { ++pos_; }
  // Skips white space and returns the next byte, or -1 at the end of input.
  int skip_ws() {
    while (pos_ < end_) {
      const char c = *pos_;
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++pos_;
    }
    return -1;
  }

  // Failures. `fail` places the position after what was consumed, `fail_peek` counts the next
  // byte as consumed too; `fail_unplaced` leaves the position to `place_failure`, which the
  // enclosing value calls once it has finished its closing bracket.
  bool fail(Syntax code);
  bool fail_peek(Syntax code);
  bool fail_unplaced(std::string message);
  void place_failure();
  bool failed() const { return failed_; }
  // The failure's text with its position.
  std::string error_text() const;

  // Nesting: `enter` before eating an opening bracket, `leave` after its value is read.
  bool enter() {
    if (--remaining_depth_ == 0) return fail_peek(Syntax::RecursionLimitExceeded);
    return true;
  }
  void leave() { ++remaining_depth_; }

  // The rest of `true`, `false` or `null` after their first byte was eaten.
  bool parse_ident(std::string_view rest);
  // A string after its opening quote was eaten. `out` views the input when the string holds no
  // escape, else `scratch`.
  bool parse_string(std::string& scratch, std::string_view& out);
  // A number at the cursor (a leading '-' not yet eaten).
  bool parse_number(Number& out);
  // Skips one well-formed value of any depth without recursion.
  bool skip_value();
  // Reads one value of any kind into a tree (subject to the nesting limit).
  bool parse_value(Value& out, Duplicates duplicates);

  // Object members: 1 when a member name was read into `key` (up to and including its closing
  // quote), 0 when the object ends (the closing brace is left for `end_object`), -1 on failure.
  int next_key(bool& first, std::string& scratch, std::string_view& key);
  // The colon after a member name.
  bool object_colon();
  // Array elements: 1 when another element follows, 0 when the array ends, -1 on failure.
  int next_element(bool& first);
  // The closing bracket of an array or object whose content was read (or whose reading failed:
  // then only the bytes are consumed and the earlier failure stays).
  bool end_array();
  bool end_object();
  // After the whole document: only white space may follow.
  bool end_document();

  // A value of the wrong JSON type where `expected` was wanted: reads it far enough to describe
  // it and fails with "invalid type: ..., expected ..." (or the syntax failure met on the way).
  bool invalid_type(std::string_view expected);

  // Room for strings that hold escapes; valid until the next string is read.
  std::string& scratch() { return scratch_; }

 private:
  bool parse_escape(std::string& scratch);
  bool hex4(std::uint32_t& out);
  bool skip_string();
  bool scan_number(std::uint64_t& significand, bool& is_float);
  bool skip_number();
  bool parse_object(Value& out, Duplicates duplicates);
  bool parse_array(Value& out, Duplicates duplicates);
  void set_failure(std::string message, const char* at);

  const char* begin_;
  const char* pos_;
  const char* end_;
  int remaining_depth_ = 128;
  bool failed_ = false;
  bool placed_ = false;
  const char* error_at_ = nullptr;
  std::string message_;
  std::string scratch_;
};

// Texts shared by the readers of text and of value trees.
std::string describe_unexpected(const Value& found);
std::string describe_float(double v);
std::string describe_string(std::string_view text);
std::string invalid_type_text(std::string_view found, std::string_view expected);
std::string invalid_value_text(std::string_view found, std::string_view expected);
std::string invalid_length_text(std::size_t found, std::string_view expected);

}  // namespace wrenlow::json
