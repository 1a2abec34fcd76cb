// app.asar against the integrity record of the entry executable: the record search, the layout,
// the header hash and every packed file's hashes, each failure the one message.
#include <gtest/gtest.h>

#include <functional>

#include "asar_integrity_archive.h"
#include "packages/asar_integrity.h"
#include "support/temp_folder.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::AsarIntegrityArchive;
using testing::executable_with;
using testing::integrity_record;

const PackageError kIntegrity = PackageError::io(std::string(kAsarIntegrityMessage));

TEST(AsarIntegrityMessageTest, TheOneText) {
  EXPECT_EQ(kAsarIntegrityMessage.size(), 98u);
  EXPECT_EQ(
      display_package_error(kIntegrity),
      "io error: ChatGPT resources failed ASAR integrity verification; reinstall from the verified official package");
}

const std::string kHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(IntegrityRecordTest, FoundInTheExecutable) {
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  const std::size_t mib = 1024 * 1024;
  const auto padded_record = [&](std::size_t total) {
    std::string record = R"([{"file":"resources/app.asar","alg":"SHA256","value":")" + kHash + R"(","pad":")";
    record += std::string(total - record.size() - 3, 'p') + "\"}]";
    return record;
  };
  struct Case {
    const char* name;
    std::string executable;
    std::optional<std::string> hash;
  };
  const Case cases[] = {
      {"backslash", executable_with(integrity_record(kHash)), kHash},
      {"forward slash", executable_with(integrity_record(kHash, "resources/app.asar")), kHash},
      {"upper-case hex", executable_with(integrity_record(upper)), kHash},
      {"at the very start", integrity_record(kHash), kHash},
      {"the second element",
       R"([{"file":"resources\\other.asar","alg":"SHA256","value":")" + upper +
           R"("},{"file":"resources\\app.asar","alg":"SHA256","value":")" + kHash + R"("}])",
       kHash},
      {"capital letter in the name", executable_with(integrity_record(kHash, R"(Resources\\app.asar)")), std::nullopt},
      {"lower-case algorithm", executable_with(integrity_record(kHash, R"(resources\\app.asar)", "sha256")),
       std::nullopt},
      {"63 digits", executable_with(integrity_record(kHash.substr(1))), std::nullopt},
      {"not hex", executable_with(integrity_record(std::string(63, 'a') + "g")), std::nullopt},
      {"invalid first occurrence, valid later", "MZ" + std::string(R"([{"file": nope ] )") + integrity_record(kHash),
       kHash},
      {"first occurrence without a bracket in reach, valid later",
       std::string(R"([{"file":")") + std::string(70000, 'x') + integrity_record(kHash), kHash},
      {"no record", "MZ" + std::string(100000, 'x'), std::nullopt},
      {"record cut off at the end", executable_with("").substr(0, 100) + integrity_record(kHash).substr(0, 80),
       std::nullopt},
      {"closing bracket at the last place of reach", "MZ" + padded_record(65536), kHash},
      {"closing bracket one place too far", "MZ" + padded_record(65537), std::nullopt},
      {"marker split by a read boundary", std::string(mib - 3, 'x') + integrity_record(kHash), kHash},
      {"record split by a read boundary", std::string(mib - 40, 'x') + integrity_record(kHash), kHash},
      {"far into a large file", std::string(5 * mib + 12345, '\0') + integrity_record(kHash) + std::string(mib, '\0'),
       kHash},
      {"reach across a read boundary", std::string(mib - 100, 'x') + padded_record(65536), kHash},
  };
  wrenlow::testing::TempFolder temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wrenlow::testing::write_text(temp / "ChatGPT.exe", c.executable);
    EXPECT_EQ(asar_header_hash_of_executable(temp / "ChatGPT.exe"), c.hash);
  }
  EXPECT_EQ(asar_header_hash_of_executable(temp / "missing.exe"), std::nullopt);
}

AsarIntegrityArchive sample_archive() {
  AsarIntegrityArchive archive;
  archive.add_file("package.json", R"({"name":"zavazu-codex-electron","version":"26.311.1"})");
  archive.add_file("dist/main.js", std::string(10000, 'm'), 4096);
  archive.add_file("dist/assets/empty.txt", "");
  return archive;
}

struct Install {
  std::string executable;
  std::string archive;
};

Install install_of(const AsarIntegrityArchive& archive) {
  return {executable_with(integrity_record(archive.header_hash())), archive.bytes()};
}

// The archive with its header changed after the fact, the record following the new header.
Install with_header(std::function<void(json&)> change) {
  AsarIntegrityArchive archive = sample_archive();
  change(archive.header);
  return install_of(archive);
}

std::string set_le32(std::string bytes, std::size_t at, std::uint32_t value) {
  bytes.replace(at, 4, testing::le32(value));
  return bytes;
}

class AsarIntegrityTest : public ::testing::Test {
 protected:
  PackageStatus verify(const Install& install) {
    wrenlow::testing::write_text(root_ / "ChatGPT.exe", install.executable);
    testing::write_file(archive_, install.archive);
    return verify_asar_integrity(root_.path(), archive_);
  }

  wrenlow::testing::TempFolder root_;
  fs::path archive_ = root_ / "resources" / "app.asar";
};

TEST_F(AsarIntegrityTest, SoundArchivesPass) {
  const std::string two_blocks(8192, 't');
  struct Case {
    const char* name;
    Install install;
  };
  const Case cases[] = {
      {"sample", install_of(sample_archive())},
      {"empty files object", install_of(AsarIntegrityArchive{})},
      {"unpacked file with wrong hashes is not examined", with_header([](json& h) {
         h["files"]["native.node"] = {{"size", 99999999}, {"unpacked", true}, {"integrity", {{"algorithm", "MD5"}}}};
       })},
      {"link is not examined", with_header([](json& h) {
         h["files"]["dist"]["files"]["alias.js"] = {{"link", "dist/main.js"}};
       })},
      {"empty file with no blocks", with_header([](json& h) {
         h["files"]["dist"]["files"]["assets"]["files"]["empty.txt"]["integrity"]["blocks"] = json::array();
       })},
      {"offset with a plus sign", with_header([](json& h) { h["files"]["package.json"]["offset"] = "+0"; })},
      {"exactly two blocks",
       [&] {
         AsarIntegrityArchive archive;
         EXPECT_EQ(archive.add_file("two.bin", two_blocks, 4096)["integrity"]["blocks"].size(), 2u);
         return install_of(archive);
       }()},
      {"one byte more takes a third block",
       [&] {
         AsarIntegrityArchive archive;
         EXPECT_EQ(archive.add_file("three.bin", two_blocks + "!", 4096)["integrity"]["blocks"].size(), 3u);
         return install_of(archive);
       }()},
      {"the packer's trailing hash of no bytes",
       [&] {
         AsarIntegrityArchive archive;
         archive.add_file("two.bin", two_blocks, 4096)["integrity"]["blocks"].push_back(asar_sha256_hex(""));
         return install_of(archive);
       }()},
      {"64 folder levels",
       [] {
         AsarIntegrityArchive archive;
         std::string path;
         for (int i = 0; i < 64; ++i) path += "d" + std::to_string(i) + "/";
         archive.add_file(path + "deep.txt", "deep");
         return install_of(archive);
       }()},
  };
  for (const Case& c : cases) {
    const auto result = verify(c.install);
    EXPECT_TRUE(result.ok()) << c.name << ": " << display_package_error(result.error());
  }
}

TEST_F(AsarIntegrityTest, EveryCorruptionIsRefusedWithTheOneText) {
  const Install good = install_of(sample_archive());
  const std::uint32_t header_size =
      static_cast<std::uint32_t>(good.archive.size() - sample_archive().content.size() - 8);
  const auto file = [](json& h) -> json& { return h["files"]["dist"]["files"]["main.js"]; };
  const auto with_bytes = [&](std::string archive) { return Install{good.executable, std::move(archive)}; };
  // The record names the hash of exactly the bytes a damaged length field points at.
  const auto with_json_length = [&](std::uint32_t length) {
    std::string bytes = set_le32(good.archive, 12, length);
    const std::string covered = bytes.substr(16, length);
    return Install{executable_with(integrity_record(asar_sha256_hex(covered))), bytes};
  };
  struct Case {
    const char* name;
    Install install;
  };
  std::string flipped = good.archive;
  flipped[flipped.size() - 100] ^= 0x20;  // a byte of dist/main.js
  std::string header_changed = good.archive;
  header_changed[20] = header_changed[20] == 'f' ? 'g' : 'f';
  const Case cases[] = {
      {"shorter than 16 bytes", with_bytes(good.archive.substr(0, 15))},
      {"header JSON longer than its pickle", with_json_length(header_size - 8 + 1)},
      {"header JSON above 64 MiB", with_json_length(67108865)},
      {"header size past the end",
       with_bytes(set_le32(good.archive, 4, static_cast<std::uint32_t>(good.archive.size())))},
      {"header hash differs", with_bytes(header_changed)},
      {"header hashed but no JSON",
       [] {
         const std::string text = "{\"files\":{}";
         return Install{executable_with(integrity_record(asar_sha256_hex(text))), testing::asar_bytes(text, "")};
       }()},
      {"a data byte changed", with_bytes(flipped)},
      {"a block hash wrong", with_header([&](json& h) { file(h)["integrity"]["blocks"][1] = asar_sha256_hex("x"); })},
      {"the file hash wrong", with_header([&](json& h) { file(h)["integrity"]["hash"] = asar_sha256_hex("x"); })},
      {"offset out of bounds", with_header([&](json& h) { file(h)["offset"] = "999999"; })},
      {"end past the archive by one", with_header([&](json& h) { file(h)["size"] = 10001; })},
      {"offset overflows", with_header([&](json& h) { file(h)["offset"] = "18446744073709551615"; })},
      {"offset as a number", with_header([&](json& h) { file(h)["offset"] = 0; })},
      {"offset not decimal", with_header([&](json& h) { file(h)["offset"] = "0x10"; })},
      {"negative size", with_header([&](json& h) { file(h)["size"] = -1; })},
      {"fractional size", with_header([&](json& h) { file(h)["size"] = 10000.5; })},
      {"wrong algorithm", with_header([&](json& h) { file(h)["integrity"]["algorithm"] = "SHA512"; })},
      {"algorithm in lower case", with_header([&](json& h) { file(h)["integrity"]["algorithm"] = "sha256"; })},
      {"no integrity", with_header([&](json& h) { file(h).erase("integrity"); })},
      {"block size 0", with_header([&](json& h) { file(h)["integrity"]["blockSize"] = 0; })},
      {"blocks not an array", with_header([&](json& h) { file(h)["integrity"]["blocks"] = "x"; })},
      {"a block missing", with_header([&](json& h) { file(h)["integrity"]["blocks"].erase(2); })},
      {"a block not a text", with_header([&](json& h) { file(h)["integrity"]["blocks"][0] = 1; })},
      {"a trailing hash of no bytes after a partial block",
       with_header([&](json& h) { file(h)["integrity"]["blocks"].push_back(asar_sha256_hex("")); })},
      {"unpacked false is examined", with_header([&](json& h) {
         file(h)["unpacked"] = false;
         file(h)["integrity"]["hash"] = asar_sha256_hex("x");
       })},
      {"empty file with two blocks", with_header([](json& h) {
         h["files"]["dist"]["files"]["assets"]["files"]["empty.txt"]["integrity"]["blocks"] =
             json::array({asar_sha256_hex(""), asar_sha256_hex("")});
       })},
      {"files not an object", with_header([](json& h) { h["files"]["dist"]["files"] = json::array(); })},
      {"no files at the root", with_header([](json& h) {
         h = {{"file", json::object()}};
       })},
      {"65 folder levels",
       [] {
         AsarIntegrityArchive archive;
         std::string path;
         for (int i = 0; i < 65; ++i) path += "d" + std::to_string(i) + "/";
         archive.add_file(path + "deep.txt", "deep");
         return install_of(archive);
       }()},
      {"record for another archive",
       Install{executable_with(integrity_record(asar_sha256_hex("other"))), good.archive}},
      {"no record", Install{"MZ", good.archive}},
  };
  for (const Case& c : cases) {
    const auto result = verify(c.install);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), kIntegrity) << c.name;
  }
}

TEST_F(AsarIntegrityTest, MissingPiecesAreRefused) {
  const Install good = install_of(sample_archive());
  ASSERT_TRUE(verify(good).ok());
  fs::remove(archive_);
  EXPECT_EQ(verify_asar_integrity(root_.path(), archive_).error(), kIntegrity);
  fs::create_directories(archive_);
  EXPECT_EQ(verify_asar_integrity(root_.path(), archive_).error(), kIntegrity);
  fs::remove(archive_);
  testing::write_file(archive_, good.archive);
  fs::rename(root_ / "ChatGPT.exe", root_ / "Other.exe");
  EXPECT_EQ(verify_asar_integrity(root_.path(), archive_).error(), kIntegrity);
  fs::rename(root_ / "Other.exe", root_ / "Codex.exe");
  EXPECT_TRUE(verify_asar_integrity(root_.path(), archive_).ok());
}

// The entries walk on trees built in code, past the reader's own nesting limits.
class MemoryBytes final : public AsarBytes {
 public:
  explicit MemoryBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  bool read_at(std::uint64_t offset, std::span<char> out) override {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
    std::copy_n(bytes_.data() + offset, out.size(), out.data());
    return true;
  }

 private:
  std::string bytes_;
};

wrenlow::json::Value nested_folders(int levels) {
  wrenlow::json::Value file = wrenlow::json::Value::object();
  file.set("size", 0u);
  file.set("offset", "0");
  wrenlow::json::Value integrity = wrenlow::json::Value::object();
  integrity.set("algorithm", "SHA256");
  integrity.set("hash", asar_sha256_hex(""));
  integrity.set("blockSize", 4u);
  integrity.set("blocks", wrenlow::json::Value::array());
  file.set("integrity", std::move(integrity));
  wrenlow::json::Value node = wrenlow::json::Value::object();
  node.set("files", wrenlow::json::Value::object()).set("f", std::move(file));
  for (int i = 0; i < levels; ++i) {
    wrenlow::json::Value parent = wrenlow::json::Value::object();
    parent.set("files", wrenlow::json::Value::object()).set("d", std::move(node));
    node = std::move(parent);
  }
  return node;
}

TEST(AsarEntriesTest, FolderDepthLimit) {
  MemoryBytes bytes("");
  EXPECT_TRUE(verify_asar_entries(nested_folders(64), bytes, 0, 0, 0).ok());
  EXPECT_EQ(verify_asar_entries(nested_folders(65), bytes, 0, 0, 0).error(), kIntegrity);
  EXPECT_EQ(verify_asar_entries(nested_folders(1), bytes, 0, 0, 64).error(), kIntegrity);
  EXPECT_TRUE(verify_asar_entries(nested_folders(0), bytes, 0, 0, 64).ok());
  EXPECT_EQ(verify_asar_entries(wrenlow::json::Value(), bytes, 0, 0, 0).error(), kIntegrity);
  wrenlow::json::Value null_files = wrenlow::json::Value::object();
  null_files.set("files", nullptr);
  EXPECT_EQ(verify_asar_entries(null_files, bytes, 0, 0, 0).error(), kIntegrity);
}

TEST(AsarEntriesTest, ReadFailureIsRefused) {
  // The file lies inside the stated length, but the bytes cannot be read.
  MemoryBytes bytes("abc");
  wrenlow::json::Value root = wrenlow::json::Value::object();
  wrenlow::json::Value& file =
      root.set("files", wrenlow::json::Value::object()).set("f", wrenlow::json::Value::object());
  file.set("size", 3u);
  file.set("offset", "0");
  wrenlow::json::Value& integrity = file.set("integrity", wrenlow::json::Value::object());
  integrity.set("algorithm", "SHA256");
  integrity.set("hash", asar_sha256_hex("abc"));
  integrity.set("blockSize", 4u);
  integrity.set("blocks", wrenlow::json::Value::array()).push_back(asar_sha256_hex("abc"));
  EXPECT_TRUE(verify_asar_entries(root, bytes, 3, 0, 0).ok());
  EXPECT_EQ(verify_asar_entries(root, bytes, 10, 1, 0).error(), kIntegrity);
}

}  // namespace
}  // namespace wrenlow::packages
