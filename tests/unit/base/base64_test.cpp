#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wrenlow {
namespace {

struct Pair {
  std::string bytes;
  std::string text;
};

TEST(Base64Test, StandardEncodingRoundTrips) {
  // RFC 4648 section 10, and bytes that use the last two alphabet characters.
  const std::vector<Pair> pairs = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF", "+/8="},
      {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const Pair& p : pairs) {
    EXPECT_EQ(base64_encode(p.bytes), p.text);
    EXPECT_EQ(base64_decode(p.text), p.bytes) << p.text;
  }
}

TEST(Base64Test, StandardDecodingRefusesNonCanonicalText) {
  const char* rejects[] = {
      "Zg",        // missing padding
      "Zg=",       // short padding
      "Zm8",       // missing padding
      "Zg===",     // superfluous "="
      "Zm9v=",     // padding where none belongs
      "Zm9v====",  // a whole group of padding
      "Zh==",      // non-zero bits after the data
      "Zm9=",      // non-zero bits after the data
      "=",         // padding alone
      "Z",         // a lone character
      "Zm9vY",     // an incomplete group
      "Zg==Zg==",  // padding in the middle
      "Zm9v\n",    // line break
      " Zm9v",     // leading space
      "Zm 9v",     // inner space
      "Zm9v\r\nYmFy",
      "-_8=",   // URL-safe alphabet
      "Zm9v*",  // outside any alphabet
  };
  for (const char* text : rejects) {
    EXPECT_EQ(base64_decode(text), std::nullopt) << '"' << text << '"';
  }
  EXPECT_EQ(base64_decode(std::string_view("Zm9\0", 4)), std::nullopt);
}

TEST(Base64UrlTest, UnpaddedUrlSafeRoundTrips) {
  const std::vector<Pair> pairs = {
      {"", ""},        {"f", "Zg"},         {"fo", "Zm8"},
      {"foo", "Zm9v"}, {"\xFB\xFF", "-_8"}, {"{\"email\":\"a@b.c\"}", "eyJlbWFpbCI6ImFAYi5jIn0"},
  };
  for (const Pair& p : pairs) {
    EXPECT_EQ(base64url_encode(p.bytes), p.text);
    EXPECT_EQ(base64url_decode(p.text), p.bytes) << p.text;
  }
}

TEST(Base64UrlTest, DecodingRefusesPaddingOtherAlphabetAndStrayBits) {
  const char* rejects[] = {"Zg==", "Zm8=", "+/8", "Zh", "Zm9", "Z", "Zg\n", " Zg", "Zm9v!"};
  for (const char* text : rejects) {
    EXPECT_EQ(base64url_decode(text), std::nullopt) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace wrenlow
