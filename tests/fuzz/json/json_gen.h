// Random JSON texts for the property checks: well-formed documents (with or without floating
// numbers), the same with bytes changed, and deeply nested ones.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace wrenlow::json::testing {

class JsonGen {
 public:
  explicit JsonGen(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t next(std::uint64_t bound) { return bound == 0 ? 0 : rng_() % bound; }
  bool chance(unsigned percent) { return next(100) < percent; }

  // A well-formed document with unique member names, nesting below `max_depth`.
  std::string document(bool floats, int max_depth = 6) {
    std::string out;
    ws(out);
    value(out, floats, max_depth);
    ws(out);
    return out;
  }

  // One to three bytes inserted, removed or replaced.
  std::string mutate(std::string text) {
    static constexpr std::string_view alphabet = "{}[]:,\"\\ntfu0123456789.eE+-/ \t\r\n\x01\x7f\xc3\xa9\xed\xa0\xff";
    const int edits = 1 + static_cast<int>(next(3));
    for (int i = 0; i < edits; ++i) {
      const std::size_t at = next(text.size() + 1);
      const char c = alphabet[next(alphabet.size())];
      switch (next(4)) {
        case 0:
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        case 2:
          if (at < text.size()) text[at] = c;
          break;
        default:
          text.resize(at);
          break;
      }
    }
    return text;
  }

 private:
  void ws(std::string& out) {
    static constexpr std::string_view spaces[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
    out += spaces[next(std::size(spaces))];
  }

  void string(std::string& out) {
    static constexpr std::string_view pieces[] = {
        "a",    "key", "Z",       "0",       " ",       "\\\"",    "\\\\",           "\\/", "\\b",  "\\f",
        "\\n",  "\\r", "\\t",     "\\u0001", "\\u00e9", "\\u4e2d", "\\ud83d\\ude00", "é",   "中文", "😀",
        "\x7f", "/",   "\\u0000", "_"};
    out += '"';
    const auto n = next(6);
    for (std::uint64_t i = 0; i < n; ++i) out += pieces[next(std::size(pieces))];
    out += '"';
  }

  void number(std::string& out, bool floats) {
    switch (next(floats ? 6 : 4)) {
      case 0:
        out += std::to_string(next(1000));
        break;
      case 1:
        out += std::to_string(rng_());
        break;
      case 2:
        out += std::to_string(-static_cast<std::int64_t>(next(1ULL << 62)) - 1);
        break;
      case 3:
        out += next(2) ? "18446744073709551615" : "-9223372036854775808";
        break;
      case 4:
        out += std::to_string(next(1000)) + "." + std::to_string(next(1000));
        break;
      default:
        out += std::to_string(next(100)) + (next(2) ? "e" : "E-") + std::to_string(next(30));
        break;
    }
  }

  void value(std::string& out, bool floats, int depth) {
    const auto kind = next(depth > 0 ? 8 : 6);
    switch (kind) {
      case 0:
        out += "null";
        break;
      case 1:
        out += next(2) ? "true" : "false";
        break;
      case 2:
      case 3:
        number(out, floats);
        break;
      case 4:
      case 5:
        string(out);
        break;
      case 6: {
        out += '[';
        const auto n = next(5);
        for (std::uint64_t i = 0; i < n; ++i) {
          if (i) out += ',';
          ws(out);
          value(out, floats, depth - 1);
          ws(out);
        }
        out += ']';
        break;
      }
      default: {
        out += '{';
        const auto n = next(5);
        for (std::uint64_t i = 0; i < n; ++i) {
          if (i) out += ',';
          ws(out);
          // Names made unique by their index; some spelled like keys of the sample records.
          static constexpr std::string_view names[] = {"msgs", "item_list", "ref_msg", "message_item", "ret", "from",
                                                       "to",   "files",     "session", "lastUsedAt",   "k"};
          out += '"';
          out += names[next(std::size(names))];
          out += std::to_string(i) + '"';
          ws(out);
          out += ':';
          ws(out);
          value(out, floats, depth - 1);
        }
        out += '}';
        break;
      }
    }
  }

  std::mt19937_64 rng_;
};

}  // namespace wrenlow::json::testing
