#include "base/text.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace wrenlow {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

std::string rep(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kFffd;
  return out;
}

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string lossy;
};

// Ill-formed cases follow the "maximal subpart" rule: a lead byte plus the continuation bytes that
// could still start a valid character form one replacement; anything else is replaced byte by byte.
const std::vector<Utf8Case> kUtf8Cases = {
    {"empty", "", true, ""},
    {"ascii", "plain text", true, "plain text"},
    {"two_byte", "\xC3\xA9", true, "\xC3\xA9"},
    {"three_byte_cjk", "\xE4\xB8\xAD\xE6\x96\x87", true, "\xE4\xB8\xAD\xE6\x96\x87"},
    {"four_byte_emoji", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
    {"last_before_surrogates", "\xED\x9F\xBF", true, "\xED\x9F\xBF"},
    {"first_after_surrogates", "\xEE\x80\x80", true, "\xEE\x80\x80"},
    {"highest_code_point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
    {"nul_byte", std::string("a\0b", 3), true, std::string("a\0b", 3)},
    {"lone_continuation", "a\x80z", false, "a" + rep(1) + "z"},
    {"two_continuations", "\x80\xBF", false, rep(2)},
    {"overlong_two_byte", "\xC0\xAF", false, rep(2)},
    {"overlong_c1", "\xC1\xBF", false, rep(2)},
    {"overlong_three_byte", "\xE0\x80\xAF", false, rep(3)},
    {"overlong_four_byte", "\xF0\x80\x80\xAF", false, rep(4)},
    {"surrogate", "\xED\xA0\x80", false, rep(3)},
    {"above_max", "\xF4\x90\x80\x80", false, rep(4)},
    {"f5_lead", "\xF5\x80\x80\x80", false, rep(4)},
    {"ff_byte", "x\xFFy", false, "x" + rep(1) + "y"},
    {"truncated_three_at_end", "ab\xE2\x82", false, "ab" + rep(1)},
    {"truncated_three_before_ascii",
     "\xE2\x82"
     "A",
     false, rep(1) + "A"},
    {"truncated_four_at_end", "\xF0\x9F\x98", false, rep(1)},
    {"truncated_then_valid", "\xF0\x9F\xC3\xA9", false, rep(1) + "\xC3\xA9"},
    {"lead_then_lead", "\xC3\xC3\xA9", false, rep(1) + "\xC3\xA9"},
    // The worked example of the Unicode standard (Table 3-8).
    {"standard_example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", false,
     "a" + rep(3) + "b" + rep(1) + "c" + rep(2) + "d"},
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, ValidityAndLossyDecoding) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Test, ::testing::ValuesIn(kUtf8Cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ICU substitutes maximal subparts as well; random mixtures of fragments that are easy to get
// wrong must decode identically.
TEST(Utf8LossyTest, AgreesWithIcuOnRandomMixtures) {
  const std::vector<std::string> fragments = {"a",
                                              "\xC3\xA9",
                                              "\xE4\xB8\xAD",
                                              "\xF0\x9F\x98\x80",
                                              "\x80",
                                              "\xBF",
                                              "\xC0",
                                              "\xC2",
                                              "\xE0",
                                              "\xE0\xA0",
                                              "\xED",
                                              "\xED\xA0",
                                              "\xF0",
                                              "\xF0\x90",
                                              "\xF0\x90\x80",
                                              "\xF4\x90",
                                              "\xF5",
                                              "\xFF",
                                              "\xE1\x80",
                                              "\xF1\x80\x80",
                                              std::string(1, '\0')};
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, fragments.size() - 1);
  for (int round = 0; round < 2000; ++round) {
    std::string input;
    for (int i = 0; i < 8; ++i) input += fragments[pick(rng)];

    std::vector<UChar> utf16(input.size() * 2 + 4);
    int32_t utf16_length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &utf16_length, input.data(),
                         static_cast<int32_t>(input.size()), 0xFFFD, nullptr, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    std::string expected(input.size() * 3 + 4, '\0');
    int32_t expected_length = 0;
    u_strToUTF8(expected.data(), static_cast<int32_t>(expected.size()), &expected_length, utf16.data(), utf16_length,
                &status);
    ASSERT_TRUE(U_SUCCESS(status));
    expected.resize(static_cast<std::size_t>(expected_length));

    ASSERT_EQ(utf8_lossy(input), expected) << "round " << round;
    ASSERT_EQ(is_valid_utf8(input), expected == input) << "round " << round;
  }
}

TEST(WhiteSpaceTest, ExactlyTheTwentyFiveWhiteSpaceCodePoints) {
  const std::set<char32_t> expected = {0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
                                       0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                       0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  ASSERT_EQ(expected.size(), 25u);
  std::set<char32_t> found;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (is_unicode_white_space(cp)) found.insert(cp);
  }
  EXPECT_EQ(found, expected);
  EXPECT_FALSE(is_unicode_white_space(0x110000));
}

struct TrimCase {
  const char* name;
  std::string input;
  std::string start;
  std::string end;
  std::string both;
};

const std::vector<TrimCase> kTrimCases = {
    {"empty", "", "", "", ""},
    {"only_space", " \t\r\n", "", "", ""},
    {"ascii", "  a b  ", "a b  ", "  a b", "a b"},
    {"ideographic_and_nbsp", "\xE3\x80\x80x\xC2\xA0", "x\xC2\xA0", "\xE3\x80\x80x", "x"},
    {"nel_and_line_separator", "\xC2\x85y\xE2\x80\xA8", "y\xE2\x80\xA8", "\xC2\x85y", "y"},
    // Zero-width space and the byte-order mark look blank but are not White_Space.
    {"zero_width_space_kept", "\xE2\x80\x8Bz\xEF\xBB\xBF", "\xE2\x80\x8Bz\xEF\xBB\xBF", "\xE2\x80\x8Bz\xEF\xBB\xBF",
     "\xE2\x80\x8Bz\xEF\xBB\xBF"},
    {"invalid_byte_stops_trim", " \xFF x \xFF ", "\xFF x \xFF ", " \xFF x \xFF", "\xFF x \xFF"},
    {"inner_space_kept", "a \xE2\x80\x83 b", "a \xE2\x80\x83 b", "a \xE2\x80\x83 b", "a \xE2\x80\x83 b"},
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, TrimsUnicodeWhiteSpace) {
  const TrimCase& c = GetParam();
  EXPECT_EQ(trim_white_space_start(c.input), c.start);
  EXPECT_EQ(trim_white_space_end(c.input), c.end);
  EXPECT_EQ(trim_white_space(c.input), c.both);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrimTest, ::testing::ValuesIn(kTrimCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SplitWhiteSpaceTest, Pieces) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(split_white_space(""), Pieces{});
  EXPECT_EQ(split_white_space(" \xE3\x80\x80 "), Pieces{});
  EXPECT_EQ(split_white_space("a  b\tc\xE2\x80\x83"
                              "d\xC2\x85"),
            (Pieces{"a", "b", "c", "d"}));
  EXPECT_EQ(split_white_space("\xE2\x80\x8B one"), (Pieces{"\xE2\x80\x8B", "one"}));
  EXPECT_EQ(split_white_space("x\xFFy z"), (Pieces{"x\xFFy", "z"}));
}

TEST(AsciiCaseTest, OnlyAsciiLettersChange) {
  EXPECT_EQ(to_ascii_lower("MiXeD 123 \xC3\x80\xC3\xA9"), "mixed 123 \xC3\x80\xC3\xA9");
  EXPECT_EQ(to_ascii_upper("MiXeD 123 \xC3\x80\xC3\xA9"), "MIXED 123 \xC3\x80\xC3\xA9");
  EXPECT_EQ(to_ascii_lower("@[`{"), "@[`{");  // neighbours of the letter ranges
  EXPECT_EQ(to_ascii_upper("@[`{"), "@[`{");

  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"SHA256", "sha256", true}, {"", "", true},
      {"abc", "abcd", false},     {"\xC3\x89", "\xC3\xA9", false},  // É and é differ outside ASCII
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are not letters
      {"[", "{", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equals_ignore_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

TEST(UnicodeLowerTest, FullMappingOfTheRootLocale) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"README.TXT", "readme.txt"},
      {"\xC3\x84RGER", "\xC3\xA4rger"},                                          // ÄRGER
      {"\xC4\xB0", "i\xCC\x87"},                                                 // İ becomes two characters
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ: final sigma
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                                  // ΣΑ: sigma not final
      {"I", "i"},                                                                // no Turkish rule
      {"\xE2\x84\xAA", "k"},                                                     // KELVIN SIGN
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(to_unicode_lower(c.in), c.out) << c.in;
}

TEST(HexLowerTest, TwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(hex_lower(std::string_view()), "");
  EXPECT_EQ(hex_lower(std::string_view("\x00\xFF\x10\xAB\x09", 5)), "00ff10ab09");
  const std::uint8_t bytes[] = {0xDE, 0xAD, 0xBE, 0xEF};
  EXPECT_EQ(hex_lower(std::span<const std::uint8_t>(bytes)), "deadbeef");
}

// Every byte: the sixteen digits of each case have their value, nothing else is a digit.
TEST(HexDigitValueTest, BothCasesAndNothingElse) {
  const std::string digits = "0123456789abcdef";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const auto at = digits.find(to_ascii_lower(c));
    EXPECT_EQ(hex_digit_value(c), at == std::string::npos ? -1 : static_cast<int>(at)) << b;
  }
}

TEST(PercentDecode, DecodesValidEscapesAndKeepsTheRest) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"%41", "A"},   {"a%2Fb", "a/b"}, {"%e4%B8%ad", "\xe4\xb8\xad"},
      {"%4", "%4"},   {"%zz1", "%zz1"}, {"100%", "100%"},
      {"%%41", "%A"}, {"%2541", "%41"}, {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace wrenlow
