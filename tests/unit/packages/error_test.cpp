#include "packages/error.h"

#include <gtest/gtest.h>

namespace wrenlow::packages {
namespace {

TEST(PackageErrorTest, DisplayIsThePrefixOfTheKindThenTheMessageUnchanged) {
  struct Case {
    PackageError error;
    const char* display;
  };
  const Case cases[] = {
      {PackageError::manifest("unsupported schemaVersion 1"), "failed to parse manifest: unsupported schemaVersion 1"},
      {PackageError::checksums("line 3 has invalid sha256"), "failed to parse checksums: line 3 has invalid sha256"},
      {PackageError::msix_manifest("x"), "failed to parse MSIX manifest: x"},
      {PackageError::authenticode("x"), "Authenticode verification error: x"},
      {PackageError::capability_probe("x"), "capability probe error: x"},
      {PackageError::install("x"), "install error: x"},
      {PackageError::io(""), "io error: "},
      {PackageError::io("ChatGPT resources failed ASAR integrity verification; reinstall from the verified "
                        "official package"),
       "io error: ChatGPT resources failed ASAR integrity verification; reinstall from the verified official package"},
      {PackageError::install("a: \"b\" 安装失败\n"), "install error: a: \"b\" 安装失败\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_package_error(c.error), c.display);
}

}  // namespace
}  // namespace wrenlow::packages
