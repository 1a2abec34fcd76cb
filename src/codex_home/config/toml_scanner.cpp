#include "codex_home/config/toml_scanner.h"

#include <cstdint>

#include "base/text.h"
#include "codex_home/config/toml_escape.h"

namespace wrenlow::codex_home {

std::vector<std::string> TomlStatement::full_key() const {
  if (kind != TomlStatementKind::KeyValue) return key;
  std::vector<std::string> path = table;
  path.insert(path.end(), key.begin(), key.end());
  return path;
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  Result<std::vector<TomlStatement>> run() {
    std::vector<TomlStatement> out;
    std::vector<std::string> table;
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") {
      out.push_back({TomlStatementKind::ByteOrderMark, 0, 3, {}, 0, 0, {}});
      p_ = 3;
    }
    while (p_ < s_.size()) {
      TomlStatement st;
      st.begin = p_;
      skip_space();
      if (take_line_end()) {
        st.kind = TomlStatementKind::Blank;
      } else if (peek() == '#') {
        skip_comment();
        if (!take_line_end()) return fail("comment line");
        st.kind = TomlStatementKind::Comment;
      } else if (peek() == '[') {
        const bool array = peek(1) == '[';
        p_ += array ? 2 : 1;
        WRENLOW_TRY(st.key, key_path());
        if (peek() != ']' || (array && peek(1) != ']')) return fail("table header");
        p_ += array ? 2 : 1;
        WRENLOW_TRY_STATUS(line_tail());
        st.kind = array ? TomlStatementKind::ArrayTable : TomlStatementKind::Table;
        table = st.key;
      } else {
        WRENLOW_TRY(st.key, key_path());
        if (peek() != '=') return fail("key/value pair");
        ++p_;
        skip_space();
        st.value_begin = p_;
        WRENLOW_TRY_STATUS(value());
        st.value_end = p_;
        while (st.value_end > st.value_begin && is_space(s_[st.value_end - 1])) --st.value_end;
        if (st.value_end == st.value_begin) return fail("value");
        WRENLOW_TRY_STATUS(line_tail());
        st.kind = TomlStatementKind::KeyValue;
      }
      st.end = p_;
      st.table = table;
      out.push_back(std::move(st));
    }
    return out;
  }

 private:
  char peek(std::size_t ahead = 0) const { return p_ + ahead < s_.size() ? s_[p_ + ahead] : '\0'; }
  bool at_line_end() const { return p_ >= s_.size() || s_[p_] == '\n' || (s_[p_] == '\r' && peek(1) == '\n'); }
  bool take_line_end() {
    if (p_ >= s_.size()) return true;
    if (s_[p_] == '\n') return ++p_, true;
    if (s_[p_] == '\r' && peek(1) == '\n') return p_ += 2, true;
    return false;
  }
  void skip_space() {
    while (p_ < s_.size() && is_space(s_[p_])) ++p_;
  }
  void skip_comment() {
    while (!at_line_end()) ++p_;
  }
  Err<std::string> fail(std::string_view what) const {
    return err("TOML scan: unexpected text in " + std::string(what) + " at byte " + std::to_string(p_));
  }

  // Optional white space and comment, then the line ending.
  Status<> line_tail() {
    skip_space();
    if (peek() == '#') skip_comment();
    if (!take_line_end()) return fail("line end");
    return Ok{};
  }

  Result<std::vector<std::string>> key_path() {
    std::vector<std::string> path;
    for (;;) {
      skip_space();
      std::string part;
      if (peek() == '"') {
        WRENLOW_TRY_STATUS(basic_key(part));
      } else if (peek() == '\'') {
        const std::size_t close = s_.find('\'', p_ + 1);
        if (close == std::string_view::npos) return fail("literal key");
        part.assign(s_.substr(p_ + 1, close - p_ - 1));
        p_ = close + 1;
      } else {
        const std::size_t start = p_;
        while (p_ < s_.size() && is_bare_key_char(s_[p_])) ++p_;
        if (p_ == start) return fail("key");
        part.assign(s_.substr(start, p_ - start));
      }
      path.push_back(std::move(part));
      skip_space();
      if (peek() != '.') return path;
      ++p_;
    }
  }

  Status<> basic_key(std::string& out) {
    ++p_;
    while (p_ < s_.size() && s_[p_] != '"') {
      const char c = s_[p_];
      if (c == '\n') return fail("quoted key");
      if (c != '\\') {
        out += c;
        ++p_;
        continue;
      }
      const char e = peek(1);
      p_ += 2;
      switch (e) {
        case 'b':
          out += '\b';
          break;
        case 't':
          out += '\t';
          break;
        case 'n':
          out += '\n';
          break;
        case 'f':
          out += '\f';
          break;
        case 'r':
          out += '\r';
          break;
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case 'u':
        case 'U': {
          const std::size_t digits = e == 'u' ? 4 : 8;
          if (p_ + digits > s_.size()) return fail("quoted key escape");
          std::uint32_t code = 0;
          for (std::size_t k = 0; k < digits; ++k) {
            const int v = hex_digit_value(s_[p_ + k]);
            if (v < 0) return fail("quoted key escape");
            code = code * 16 + static_cast<std::uint32_t>(v);
          }
          if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return fail("quoted key escape");
          append_utf8(out, static_cast<char32_t>(code));
          p_ += digits;
          break;
        }
        default:
          return fail("quoted key escape");
      }
    }
    if (p_ >= s_.size()) return fail("quoted key");
    ++p_;
    return Ok{};
  }

  // Skips one string of any of the four kinds, starting at its opening quote.
  Status<> skip_string() {
    const char q = s_[p_];
    const bool escapes = q == '"';
    if (peek(1) == q && peek(2) == q) {
      p_ += 3;
      while (p_ < s_.size()) {
        const char c = s_[p_];
        if (escapes && c == '\\') {
          p_ += 2;
          continue;
        }
        if (c == q) {
          std::size_t run = 0;
          while (p_ < s_.size() && s_[p_] == q) ++p_, ++run;
          // Up to two quotes may sit right before the closing three.
          if (run >= 3) return Ok{};
          continue;
        }
        ++p_;
      }
      return fail("multi-line string");
    }
    ++p_;
    while (p_ < s_.size()) {
      const char c = s_[p_];
      if (c == '\n') break;
      if (escapes && c == '\\') {
        p_ += 2;
        continue;
      }
      ++p_;
      if (c == q) return Ok{};
    }
    return fail("string");
  }

  // Skips a value: strings of every kind, and arrays and inline tables with whatever they hold
  // (their line breaks and comments included). Stops before the pair's trailing comment or line end.
  Status<> value() {
    int depth = 0;
    while (p_ < s_.size()) {
      const char c = s_[p_];
      if (c == '\n' || (c == '\r' && peek(1) == '\n')) {
        if (depth == 0) break;
        ++p_;
      } else if (c == '#') {
        if (depth == 0) break;
        skip_comment();
      } else if (c == '"' || c == '\'') {
        WRENLOW_TRY_STATUS(skip_string());
      } else {
        if (c == '[' || c == '{') ++depth;
        if (c == ']' || c == '}') {
          if (depth == 0) return fail("value");
          --depth;
        }
        ++p_;
      }
    }
    if (depth != 0) return fail("value");
    return Ok{};
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

}  // namespace

Result<std::vector<TomlStatement>> scan_toml(std::string_view text) { return Scanner(text).run(); }

}  // namespace wrenlow::codex_home
