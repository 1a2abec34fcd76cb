#include "base/uuid.h"

#include <gtest/gtest.h>

namespace wrenlow {
namespace {

std::array<std::uint8_t, 16> filled(std::uint8_t value) {
  std::array<std::uint8_t, 16> bytes{};
  bytes.fill(value);
  return bytes;
}

TEST(UuidTest, VersionAndVariantBitsAndBothTextForms) {
  struct Case {
    std::array<std::uint8_t, 16> random;
    const char* hyphenated;
  };
  const Case cases[] = {
      {filled(0x00), "00000000-0000-4000-8000-000000000000"},
      {filled(0xFF), "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F},
       "00010203-0405-4607-8809-0a0b0c0d0e0f"},
      {{0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x36, 0x47, 0xD8, 0x69, 0x7A, 0x8B, 0x9C, 0xAD, 0xBE, 0xCF},
       "a0b1c2d3-e4f5-4647-9869-7a8b9cadbecf"},
  };
  for (const Case& c : cases) {
    const Uuid uuid = uuid_v4_from_random(c.random);
    EXPECT_EQ(uuid_hyphenated(uuid), c.hyphenated);
    std::string simple(c.hyphenated);
    std::erase(simple, '-');
    EXPECT_EQ(uuid_simple(uuid), simple);
  }
}

}  // namespace
}  // namespace wrenlow
