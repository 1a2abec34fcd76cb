#include "packages/checksums.h"

#include <gtest/gtest.h>

namespace wrenlow::packages {
namespace {

const std::string kA(64, 'a');
const std::string kB = std::string(63, 'b') + "B";
const std::string kUpper = "0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef";

TEST(ChecksumsTest, ParsesEntriesSkippingBlankAndCommentLines) {
  const std::string text = "# list\n\n  \t\n" + kUpper + "  *Codex.msix extra words\r\n   # indented comment\n" + kA +
                           " **two\n" + kB + "\u00a0name#x\n" + kA + " #not-a-comment";
  auto entries = parse_checksums(text);
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  const std::vector<ChecksumEntry> expected = {
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "Codex.msix"},
      {kA, "two"},
      {std::string(64, 'b'), "name#x"},
      {kA, "#not-a-comment"},
  };
  EXPECT_EQ(*entries, expected);
  // CR LF and LF read alike; so does a final line with or without its line break.
  auto crlf = parse_checksums(kA + " x\r\n" + kB + " y\r\n");
  auto lf = parse_checksums(kA + " x\n" + kB + " y");
  ASSERT_TRUE(crlf.ok() && lf.ok());
  EXPECT_EQ(*crlf, *lf);
  EXPECT_EQ(parse_checksums("")->size(), 0u);
}

TEST(ChecksumsTest, TheFirstMalformedLineFailsWithItsNumber) {
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"# c\n\n" + kA.substr(1) + " Codex.msix\n", "line 3 has invalid sha256"},
      {kA + " ok.msix\r\n" + kA + "0 long.msix\r\n", "line 2 has invalid sha256"},
      {std::string(63, 'a') + "g x.msix", "line 1 has invalid sha256"},
      {"\u00e9" + std::string(62, 'a') + " x.msix", "line 1 has invalid sha256"},
      {kA + "\n", "line 1 missing file name"},
      // The missing name is reported even when the digest is malformed too.
      {"\n\nnot-a-digest  \n", "line 3 missing file name"},
      // A bad line after the wanted one still fails the list.
      {kA + " Codex_1.0_x64.msix\nbad\n", "line 2 missing file name"},
  };
  for (const auto& c : cases) {
    auto result = find_msix_checksum(c.text, "Codex_1.0_x64");
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error().kind(), PackageErrorKind::Checksums);
    EXPECT_EQ(result.error().message(), c.error) << c.text;
  }
}

TEST(ChecksumsTest, FindsTheOneEntryOfTheMonikerInAnyFolderAndCase) {
  for (const char* name : {"Codex_1.0_x64.msix", "*Codex_1.0_x64.msix", "codex_1.0_X64.MSIX",
                           "downloads/win/Codex_1.0_x64.msix", "a\\b\\Codex_1.0_x64.msix"}) {
    const std::string text = kA + " Codex_1.0_x64.msix.sig\n" + kA + " Codex_1.0_x64.appx\n" + kA +
                             " Codex_1.0_x64_extra.msix\n" + kUpper + " " + name + "\n";
    auto found = find_msix_checksum(text, "Codex_1.0_x64");
    ASSERT_TRUE(found.ok()) << name << ": " << found.error().message();
    EXPECT_EQ(*found, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef") << name;
  }
}

TEST(ChecksumsTest, NoneOrSeveralMatchingEntriesFail) {
  struct Case {
    std::string text;
    std::string moniker;
    std::string error;
  };
  const Case cases[] = {
      {"", "Codex", "checksums has no .msix entry matching moniker Codex"},
      {"# only\n# comments\n", "Codex", "checksums has no .msix entry matching moniker Codex"},
      {kA + " Codex.msix\n" + kA + " Codex.msix\n", "Codex",
       "checksums has multiple .msix entries matching moniker Codex"},
      {kA + " a/Codex.msix\n" + kB + " b/CODEX.msix\n", "Codex",
       "checksums has multiple .msix entries matching moniker Codex"},
      // The name is cut at the blank, so it never matches a moniker without one.
      {kA + " Codex App.msix\n", "Codex App", "checksums has no .msix entry matching moniker Codex App"},
      {kA + " Codex.msix\n", "", "checksums has no .msix entry matching moniker "},
  };
  for (const auto& c : cases) {
    auto result = find_msix_checksum(c.text, c.moniker);
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error().message(), c.error);
  }
  // The empty moniker matches only an entry named ".msix".
  auto empty = find_msix_checksum(kA + " dir/.msix\n", "");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, kA);
}

}  // namespace
}  // namespace wrenlow::packages
