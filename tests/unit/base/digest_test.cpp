#include "base/digest.h"

#include <gtest/gtest.h>

#include <string>

#include "base/path_text.h"
#include "base/text.h"
#include "support/temp_folder.h"

namespace wrenlow {
namespace {

struct Vector {
  const char* name;
  std::string input;
  const char* hex;
};

// FIPS 180-2 examples plus the empty input.
const Vector kVectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448_bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"896_bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopq"
     "rsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"million_a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256Test, KnownVectorsOfBytesAndFiles) {
  testing::TempFolder folder;
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(sha256_hex(v.input), v.hex);
    const std::filesystem::path file = folder / v.name;
    testing::write_text(file, v.input);
    Result<std::string> from_file = sha256_file_hex(file);
    ASSERT_TRUE(from_file.ok()) << from_file.error();
    EXPECT_EQ(*from_file, v.hex);
  }
}

// Fed in uneven pieces, the digest is the whole input's; finish starts the next digest afresh.
TEST(Sha256Test, HasherFedInPiecesAgreesWithTheVectors) {
  Sha256Hasher hasher;
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    const std::string_view input = v.input;
    for (std::size_t at = 0, piece = 1; at < input.size(); at += piece, piece = piece * 3 + 1) {
      hasher.update(input.substr(at, piece));
    }
    EXPECT_EQ(hex_lower(hasher.finish()), v.hex);
  }
}

// Several 128 KiB chunks plus a partial one; the digest was computed independently.
TEST(Sha256Test, FileLargerThanOneMebibyte) {
  testing::TempFolder folder;
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 251);
  testing::write_text(folder / "big.bin", bytes);
  Result<std::string> digest = sha256_file_hex(folder / "big.bin");
  ASSERT_TRUE(digest.ok()) << digest.error();
  EXPECT_EQ(*digest, "b94a81035474d847a7b5f270ed72d10d51a5643254d6495dce93e2022aa22ac7");
}

TEST(Sha256Test, FileFailuresNameTheStepAndTheSystemError) {
  testing::TempFolder folder;
  const std::filesystem::path missing = folder / "missing";
  Result<Sha256Digest> absent = sha256_file(missing);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error(), "open " + path_to_utf8(missing) + ": No such file or directory (os error 2)");

  Result<Sha256Digest> directory = sha256_file(folder.path());
  ASSERT_FALSE(directory.ok());
  // Linux opens a folder and refuses to read it; Windows refuses to open it.
#ifdef _WIN32
  EXPECT_EQ(directory.error(), "open " + path_to_utf8(folder.path()) + ": Permission denied (os error 13)");
#else
  EXPECT_EQ(directory.error(), "read " + path_to_utf8(folder.path()) + ": Is a directory (os error 21)");
#endif
}

}  // namespace
}  // namespace wrenlow
