#include "app/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include "base/path_text.h"

namespace wrenlow_test {
wrenlow::app::EmbeddedAssetTable fixture_asset_table();
}

namespace {

namespace fs = std::filesystem;
using wrenlow::app::brotli_decompress;

fs::path fixture_dir() { return WRENLOW_SHELL_FIXTURE_SITE; }

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string sha256_source(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

std::string brotli(const std::string& input) {
  std::string out(BrotliEncoderMaxCompressedSize(input.size()), '\0');
  std::size_t n = out.size();
  BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                        reinterpret_cast<const uint8_t*>(input.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

std::span<const unsigned char> bytes_of(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(EmbeddedAssetTable, HoldsEveryFileOfTheFolderByteForByte) {
  const auto table = wrenlow_test::fixture_asset_table();
  std::map<std::string, std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(fixture_dir()))
    if (e.is_regular_file())
      on_disk["/" + wrenlow::path_to_utf8(fs::relative(e.path(), fixture_dir()))] = read_bytes(e.path());

  std::vector<std::string> keys;
  for (std::string_view k : table.keys()) keys.emplace_back(k);
  std::vector<std::string> expected_keys;
  for (const auto& [k, v] : on_disk) expected_keys.push_back(k);
  EXPECT_EQ(keys, expected_keys);

  for (const auto& [key, bytes] : on_disk) {
    auto got = table.get(key);
    ASSERT_TRUE(got.has_value()) << key;
    EXPECT_EQ(*got, bytes) << key;
  }
  // What is stored is compressed: the large text file alone is bigger than everything stored.
  EXPECT_LT(table.stored_bytes(), on_disk.at("/assets/large.txt").size());
}

TEST(EmbeddedAssetTable, LooksUpExactKeysOnly) {
  const auto table = wrenlow_test::fixture_asset_table();
  for (const char* absent : {"index.html", "/INDEX.html", "/index.htm", "/assets/", "/assets", "",
                             "/assets/with%20space/note.txt", "/./index.html", "/assets/app.js "}) {
    EXPECT_FALSE(table.contains(absent)) << absent;
    EXPECT_FALSE(table.get(absent).has_value()) << absent;
  }
  EXPECT_TRUE(table.contains("/assets/with space/note.txt"));
}

TEST(EmbeddedAssetTable, ScriptHashesApplyToEveryPageAndInlineOnesToTheirOwn) {
  const auto table = wrenlow_test::fixture_asset_table();
  const std::vector<std::string> scripts = {sha256_source(read_bytes(fixture_dir() / "assets/app.js")),
                                            sha256_source(read_bytes(fixture_dir() / "assets/chunk.js"))};
  EXPECT_EQ(table.hashes("/index.html"), scripts);
  EXPECT_EQ(table.hashes("/docs/guide/index.html"), scripts);
  std::vector<std::string> about = scripts;
  about.push_back(sha256_source("window.inline = 1;"));
  EXPECT_EQ(table.hashes("/about.html"), about);
  for (const std::string& h : about) EXPECT_EQ(h.size(), 53u) << h;
}

TEST(BrotliDecompress, RefusesStreamsThatAreNotOneCompleteStream) {
  std::string original;
  for (int i = 0; i < 20000; ++i) original += std::to_string(i * 7919 % 10007) + ",";
  const std::string stream = brotli(original);
  ASSERT_GT(original.size(), 64u * 1024) << "must cross the decoder's output chunk";

  EXPECT_EQ(brotli_decompress(bytes_of(stream)), original);
  EXPECT_EQ(brotli_decompress(bytes_of(brotli(""))), std::string());

  std::string damaged = stream;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5a);
  const struct {
    const char* name;
    std::string bytes;
  } bad[] = {
      {"truncated", stream.substr(0, stream.size() - 3)},
      {"trailing bytes", stream + "xyz"},
      {"damaged", damaged},
      {"empty input", ""},
  };
  for (const auto& c : bad) {
    const auto out = brotli_decompress(bytes_of(c.bytes));
    EXPECT_TRUE(!out.has_value() || *out != original) << c.name;
    if (std::string_view(c.name) != "damaged") {
      EXPECT_FALSE(out.has_value()) << c.name;
    }
  }
}

}  // namespace
