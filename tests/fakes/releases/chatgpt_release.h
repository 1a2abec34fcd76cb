// ChatGPT releases built by the tests, as the package mirror offers them: an MSIX package (libzip)
// with its AppxManifest.xml, block map and content types, holding the compiled fake app as
// ChatGPT.exe carrying the ASAR integrity record of a real app.asar made by @electron/asar
// (tests/peers), a codex.exe (a fake one unless told), and the fake app's scenario. `publish` puts one on a fake mirror
// with its manifest and checksums.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/mirror/fake_mirror.h"

namespace wrenlow_test {

// A fault in the packed app.asar, after the packer wrote it.
enum class AsarDamage {
  None,
  // One byte of a packed file flipped: its own hashes no longer match it.
  FlippedByte,
  // The same flip with the file's whole-content hash, the header's hash and the executable's
  // record made to agree again: only the hash of the file's block disagrees.
  FlippedByteRehashed,
};

struct ReleaseRecipe {
  std::string app_version = "26.2.0";        // package.json inside app.asar
  std::string package_version = "26.2.0.0";  // the package's Identity Version
  std::string package_name = "DideRI.Vivid";
  std::string architecture = "x64";
  // The fake app's fake-app.json.
  nlohmann::json app_scenario = nlohmann::json::object();
  // Bytes of an incompressible file stored beside the app, to make the package large.
  std::uint64_t padding_bytes = 0;
  // resources/codex.exe: a stand-in that only tells its version, unless a test needs a real CLI
  // there (a launcher of it).
  std::string codex_exe = "#!/bin/sh\necho 'codex-cli 0.0.0-fake'\n";
  AsarDamage asar_damage = AsarDamage::None;

  std::string moniker() const { return "ChatGPT_" + package_version + "_" + architecture; }
};

struct BuiltRelease {
  ReleaseRecipe recipe;
  std::filesystem::path file;
  std::string sha256;  // lower case
  std::uint64_t size = 0;
};

// Empty when the release can be built here; otherwise what is missing (node, tests/peers).
std::string release_tools_missing();

// Builds the release into `folder` (created when missing).
BuiltRelease build_release(const std::filesystem::path& folder, const ReleaseRecipe& recipe);

// The release of the default recipe, built on first use into a temporary folder that goes with
// the test process.
const BuiltRelease& default_release();

struct PublishOptions {
  bool content_length = true;
  // Another digest in the checksums than the package's own.
  std::optional<std::string> checksum;
};

// "/latest/manifest", "/latest/checksums" and "/latest/win-<arch>" for the release.
void publish(FakeMirror& mirror, const BuiltRelease& release, const PublishOptions& options = {});

}  // namespace wrenlow_test

// The release tools are peers of these tests: missing, the test fails under CI, elsewhere it is
// skipped.
#define WRENLOW_REQUIRE_RELEASE_TOOLS()                                  \
  do {                                                                   \
    const std::string missing = ::wrenlow_test::release_tools_missing(); \
    if (!missing.empty()) {                                              \
      const char* ci = ::getenv("CI");                                   \
      if (ci && std::string(ci) == "true") FAIL() << missing;            \
      GTEST_SKIP() << missing << " (scripts/bootstrap installs it)";     \
    }                                                                    \
  } while (0)
