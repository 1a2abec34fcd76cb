// An archive made by the real packer (@electron/asar from tests/peers) passes the integrity check
// the way the app's own runtime accepts it, including a file of exactly one 4 MiB block, for which
// the packer writes a second block hash of no bytes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "asar_integrity_archive.h"
#include "asar_packer.h"
#include "base/path_text.h"
#include "packages/asar_integrity.h"
#include "packages/process.h"
#include "platform/environment.h"
#include "support/temp_folder.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(AsarIntegrityPeerTest, RealArchiveWithAFileOfExactlyOneBlockPasses) {
  const auto packer = testing::asar_packer();
  if (!packer) {
    const auto ci = platform::environment_variable("CI");
    if (ci && *ci == "true") FAIL() << "tests/peers is not installed";
    GTEST_SKIP() << "tests/peers is not installed (scripts/bootstrap)";
  }
  wrenlow::testing::TempFolder temp;
  const fs::path app = temp / "app";
  fs::create_directories(app / "dist" / "native");
  std::string block(testing::kElectronBlockSize, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
  wrenlow::testing::write_text(app / "dist" / "block.bin", block);
  wrenlow::testing::write_text(app / "dist" / "more.bin", block + "tail");
  wrenlow::testing::write_text(app / "dist" / "empty.txt", "");
  wrenlow::testing::write_text(app / "dist" / "native" / "addon.node", "not packed");
  fs::create_symlink("block.bin", app / "dist" / "alias.bin");
  wrenlow::testing::write_text(app / "package.json", R"({"name":"zavazu-codex-electron","version":"26.311.1"})");

  const fs::path root = temp / "install";
  const fs::path archive = root / "resources" / "app.asar";
  fs::create_directories(archive.parent_path());
  Command pack;
  pack.program = "node";
  pack.args = {path_to_utf8(*packer), "pack", path_to_utf8(app), path_to_utf8(archive), "--unpack", "*.node"};
  pack.stdin_mode = platform::StdinMode::Null;
  pack.stdout_mode = platform::OutputMode::Pipe;
  pack.stderr_mode = platform::OutputMode::Pipe;
  auto packed = run_with_deadlines(pack, {std::nullopt, 60s});
  ASSERT_TRUE(packed.ok()) << display_process_run_error(packed.error());
  ASSERT_EQ(packed->exit_code(), 0) << packed->stderr_bytes;

  // The header as the packer wrote it, and the record the app's executable would carry for it.
  const std::string bytes = wrenlow::testing::read_text(archive);
  ASSERT_GE(bytes.size(), 16u);
  const std::uint32_t json_length = static_cast<unsigned char>(bytes[12]) | static_cast<unsigned char>(bytes[13]) << 8 |
                                    static_cast<unsigned char>(bytes[14]) << 16 |
                                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[15])) << 24;
  const std::string header = bytes.substr(16, json_length);
  const auto tree = nlohmann::json::parse(header);
  const auto& dist = tree["files"]["dist"]["files"];
  ASSERT_EQ(dist["block.bin"]["integrity"]["blocks"].size(), 2u) << "the packer no longer writes the extra block hash";
  EXPECT_EQ(dist["block.bin"]["integrity"]["blocks"][1], asar_sha256_hex(""));
  EXPECT_EQ(dist["more.bin"]["integrity"]["blocks"].size(), 2u);
  EXPECT_EQ(dist["native"]["files"]["addon.node"]["unpacked"], true);
  EXPECT_TRUE(dist["alias.bin"].contains("link"));
  wrenlow::testing::write_text(root / "ChatGPT.exe",
                               testing::executable_with(testing::integrity_record(asar_sha256_hex(header))));

  const auto verified = verify_asar_integrity(root, archive);
  EXPECT_TRUE(verified.ok()) << display_package_error(verified.error());

  // One byte of the block file changed: refused.
  std::string damaged = bytes;
  const auto at = damaged.find(block.substr(0, 64));
  ASSERT_NE(at, std::string::npos);
  damaged[at + 4000000] ^= 0x01;
  wrenlow::testing::write_text(archive, damaged);
  const auto refused = verify_asar_integrity(root, archive);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), kAsarIntegrityMessage);
}

}  // namespace
}  // namespace wrenlow::packages
