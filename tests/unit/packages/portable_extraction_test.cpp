// The portable payload unpacked from packages built with libzip: names judged for Windows, the
// block map's logical names, collisions by full Unicode lower-casing, the root manifest; hostile
// names refused with nothing written outside the extraction root; and the folder copy.
#include <gtest/gtest.h>

#include "base/digest.h"
#include "base/path_text.h"
#include "packages/diagnostics.h"
#include "packages/portable_extraction.h"
#include "support/links.h"
#include "support/temp_folder.h"
#include "zip_builder.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;
using testing::ZipMember;
using BlockMapFiles = std::vector<std::pair<std::string, std::string>>;  // Name, Size as written

const std::string kManifest =
    R"(<Package><Identity Name="DideRI.Vivid" Publisher="p" Version="1.0.0.0" ProcessorArchitecture="x64"/></Package>)";

std::string xml_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

std::string block_map(const BlockMapFiles& files) {
  std::string xml =
      R"(<?xml version="1.0" encoding="UTF-8"?>)"
      R"(<BlockMap xmlns="http://schemas.microsoft.com/appx/2010/blockmap" HashMethod="http://www.w3.org/2001/04/xmlenc#sha256">)";
  for (const auto& [name, size] : files) {
    xml +=
        R"(<File Name=")" + xml_escaped(name) + R"(" Size=")" + size + R"(" LfhSize="30"><Block Hash="AA=="/></File>)";
  }
  return xml + "</BlockMap>";
}

// The members, with a block map entry for each file member under `logical` names when given.
std::vector<ZipMember> with_block_map(std::vector<ZipMember> members, const BlockMapFiles& files) {
  members.insert(members.begin(), ZipMember{"AppxBlockMap.xml", block_map(files)});
  return members;
}

std::string size_of(const std::string& bytes) { return std::to_string(bytes.size()); }

// Every path under `folder` (relative), folders with a trailing slash.
std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> all;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Joined with "/" whatever the system's own separator, so that one list serves both systems.
    std::string name;
    for (const fs::path& part : fs::relative(it->path(), folder))
      name += (name.empty() ? "" : "/") + path_to_utf8(part);
    all.push_back(name + (it->is_directory() ? "/" : ""));
  }
  std::sort(all.begin(), all.end());
  return all;
}

class ExtractionTest : public ::testing::Test {
 protected:
  // A package of these members extracted into a fresh root inside a fresh case folder.
  PackageResult<std::string> extract(const std::vector<ZipMember>& members) {
    case_ = temp_ / ("case-" + std::to_string(++cases_));
    fs::create_directories(root());
    testing::write_zip(case_ / "package.msix", members);
    return extract_msix_payload(case_ / "package.msix", root());
  }
  fs::path root() const { return case_ / "extracted"; }
  // Nothing but the package and the root itself lies in the case folder.
  void expect_nothing_outside() const {
    for (const auto& entry : fs::directory_iterator(case_)) {
      const auto name = entry.path().filename();
      EXPECT_TRUE(name == "package.msix" || name == "extracted") << "written outside the root: " << entry.path();
    }
    EXPECT_EQ(tree(temp_ / "outside"), std::vector<std::string>{});
  }

  wrenlow::testing::TempFolder temp_;
  fs::path case_;
  int cases_ = 0;
};

TEST(WindowsSafeComponentTest, TheFourChecksInOrder) {
  struct Case {
    std::string component;
    std::string error;  // empty: safe
  };
  const std::string p = "x/path";
  const Case cases[] = {
      {"readme.txt", ""},
      {"COM0", ""},
      {"LPT10", ""},
      {"CONIN$", ""},
      {"NUL_", ""},
      {".con", ""},
      {"COM\xC2\xB9x", ""},
      {"\xE6\x96\x87\xE4\xBB\xB6", ""},  // 文件
      {"a%b", ""},
      {"", "unsafe MSIX path component  in x/path"},
      {".", "unsafe MSIX path component . in x/path"},
      {"..", "unsafe MSIX path component .. in x/path"},
      {"name.", "MSIX path component has a Windows-unsafe trailing space/dot in x/path: name."},
      {"name ", "MSIX path component has a Windows-unsafe trailing space/dot in x/path: name "},
      {"...", "MSIX path component has a Windows-unsafe trailing space/dot in x/path: ..."},
      {"a|b", "MSIX path component contains a Windows-unsafe character in x/path: a|b"},
      {"a\tb", "MSIX path component contains a Windows-unsafe character in x/path: a\tb"},
      {"a\x7F", "MSIX path component contains a Windows-unsafe character in x/path: a\x7F"},
      {"a\xC2\x85", "MSIX path component contains a Windows-unsafe character in x/path: a\xC2\x85"},  // U+0085
      {"a\xC2\x9F", "MSIX path component contains a Windows-unsafe character in x/path: a\xC2\x9F"},
      {"C:", "MSIX path component contains a Windows-unsafe character in x/path: C:"},
      {"what?", "MSIX path component contains a Windows-unsafe character in x/path: what?"},
      {"\"q\"", "MSIX path component contains a Windows-unsafe character in x/path: \"q\""},
      {"a*", "MSIX path component contains a Windows-unsafe character in x/path: a*"},
      {"<a>", "MSIX path component contains a Windows-unsafe character in x/path: <a>"},
      {"a\\b", "MSIX path component contains a Windows-unsafe character in x/path: a\\b"},
      {"a/b", "MSIX path component contains a Windows-unsafe character in x/path: a/b"},
      {"con", "MSIX path uses a reserved Windows device name in x/path: con"},
      {"Con.txt", "MSIX path uses a reserved Windows device name in x/path: Con.txt"},
      {"Aux", "MSIX path uses a reserved Windows device name in x/path: Aux"},
      {"prn.tar.gz", "MSIX path uses a reserved Windows device name in x/path: prn.tar.gz"},
      {"COM1.dll", "MSIX path uses a reserved Windows device name in x/path: COM1.dll"},
      {"LPT9", "MSIX path uses a reserved Windows device name in x/path: LPT9"},
      {"com\xC2\xB3", "MSIX path uses a reserved Windows device name in x/path: com\xC2\xB3"},
      {"LPT\xC2\xB2.txt", "MSIX path uses a reserved Windows device name in x/path: LPT\xC2\xB2.txt"},
  };
  for (const Case& c : cases) {
    const auto checked = check_windows_safe_component(c.component, p);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.ok()) << c.component << ": " << checked.error().message();
    } else {
      ASSERT_FALSE(checked.ok()) << c.component;
      EXPECT_EQ(checked.error(), PackageError::msix_manifest(c.error)) << c.component;
    }
  }
}

TEST_F(ExtractionTest, PackageWithoutBlockMapUnderItsOwnNames) {
  const std::string big(5 * 1024 * 1024 + 7, 'b');
  auto manifest = extract({{"[Content_Types].xml", "<Types/>"},
                           {"AppxManifest.xml", kManifest},
                           {"assets/", "", true},
                           {"app/resources/app.asar", big},
                           {"app/ChatGPT.exe", "MZ", false, true},
                           {"app/AppxManifest.xml", "not the root one"}});
  ASSERT_TRUE(manifest.ok()) << display_package_error(manifest.error());
  EXPECT_EQ(*manifest, kManifest);
  EXPECT_EQ(tree(root()),
            (std::vector<std::string>{"AppxManifest.xml", "[Content_Types].xml", "app/", "app/AppxManifest.xml",
                                      "app/ChatGPT.exe", "app/resources/", "app/resources/app.asar"}));
  EXPECT_EQ(sha256_file_hex(root() / "app/resources/app.asar").value_or(""), sha256_hex(big));
}

TEST_F(ExtractionTest, BlockMapNamesTheFiles) {
  std::vector<std::string> events;
  set_diagnostic_sink([&](DiagnosticLevel, std::string_view target, std::string_view text) {
    if (target == "wrenlow_windows_chatgpt::portable") events.emplace_back(text);
  });
  const std::string unicode =
      "\xC3\x9C"
      "ber\\\xE6\x96\x87\xE4\xBB\xB6.txt";  // Über\文件.txt
  auto manifest = extract(with_block_map({{"%5BContent_Types%5D.xml", "<Types/>"},
                                          {"appxmanifest.xml", kManifest},
                                          {"a%20b.txt", "spaced"},
                                          {"100%25.txt", "percent"},
                                          {"%C3%9Cber/%E6%96%87%E4%BB%B6.txt", "unicode"},
                                          {"app/plain.txt", "plain"},
                                          {"AppxSignature.p7x", "sig"}},
                                         {{"[Content_Types].xml", "8"},
                                          {"appxmanifest.xml", size_of(kManifest)},
                                          {"a b.txt", "6"},
                                          {"100%.txt", "7"},
                                          {unicode, "7"},
                                          {"app\\plain.txt", "+5"}}));
  set_diagnostic_sink({});
  ASSERT_TRUE(manifest.ok()) << display_package_error(manifest.error());
  EXPECT_EQ(*manifest, kManifest);
  EXPECT_EQ(tree(root()),
            (std::vector<std::string>{"100%.txt", "AppxBlockMap.xml", "AppxSignature.p7x", "[Content_Types].xml",
                                      "a b.txt", "app/", "app/plain.txt", "appxmanifest.xml",
                                      "\xC3\x9C"
                                      "ber/",
                                      "\xC3\x9C"
                                      "ber/\xE6\x96\x87\xE4\xBB\xB6.txt"}));
  EXPECT_EQ(wrenlow::testing::read_text(root() / "a b.txt"), "spaced");
  EXPECT_EQ(events,
            std::vector<std::string>{"portable MSIX extraction used AppxBlockMap logical paths remapped_entries=4"});
}

TEST_F(ExtractionTest, BlockMapOfTheLargestSizeIsRead) {
  const std::string map = block_map({{"AppxManifest.xml", size_of(kManifest)}});
  const std::string padded =
      map.substr(0, map.size() - 11) + "<!--" + std::string(33554432 - map.size() - 7, ' ') + "-->" + "</BlockMap>";
  ASSERT_EQ(padded.size(), 33554432u);
  auto accepted = extract({{"AppxBlockMap.xml", padded}, {"AppxManifest.xml", kManifest}});
  ASSERT_TRUE(accepted.ok()) << display_package_error(accepted.error());
  auto refused = extract({{"AppxBlockMap.xml", padded + " "}, {"AppxManifest.xml", kManifest}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(display_package_error(refused.error()),
            "failed to parse MSIX manifest: AppxBlockMap.xml is unexpectedly large: 33554433 bytes");
}

TEST_F(ExtractionTest, HostileNamesAreRefusedAndNothingLeavesTheRoot) {
  fs::create_directories(temp_ / "outside");
  const std::string escape = "../../outside/evil.txt";
  struct Case {
    std::vector<ZipMember> members;
    std::string message;
  };
  const std::vector<ZipMember> manifest = {{"AppxManifest.xml", kManifest}};
  const auto plus = [&](std::vector<ZipMember> more) {
    more.insert(more.begin(), manifest.begin(), manifest.end());
    return more;
  };
  const Case cases[] = {
      {plus({{"../evil.txt", "x"}}), "unsafe MSIX path component .. in ../evil.txt"},
      {plus({{escape, "x"}}), "unsafe MSIX path component .. in " + escape},
      {plus({{"app/../../evil.txt", "x"}}), "unsafe MSIX path component .. in app/../../evil.txt"},
      {plus({{"./evil.txt", "x"}}), "unsafe MSIX path component . in ./evil.txt"},
      {plus({{"a//evil.txt", "x"}}), "unsafe MSIX path component  in a//evil.txt"},
      {plus({{"/tmp/evil.txt", "x"}}), "invalid MSIX ZIP entry path: /tmp/evil.txt"},
      {plus({{"\\evil.txt", "x"}}), "invalid MSIX ZIP entry path: \\evil.txt"},
      {plus({{"..\\evil.txt", "x"}}), "invalid MSIX ZIP entry path: ..\\evil.txt"},
      {plus({{"C:/Windows/evil.txt", "x"}}),
       "MSIX path component contains a Windows-unsafe character in C:/Windows/evil.txt: C:"},
      {plus({{"C:evil.txt", "x"}}),
       "MSIX path component contains a Windows-unsafe character in C:evil.txt: C:evil.txt"},
      {plus({{"CON.txt", "x"}}), "MSIX path uses a reserved Windows device name in CON.txt: CON.txt"},
      {plus({{"app/nul", "x"}}), "MSIX path uses a reserved Windows device name in app/nul: nul"},
      {plus({{"app/evil.txt.", "x"}}),
       "MSIX path component has a Windows-unsafe trailing space/dot in app/evil.txt.: evil.txt."},
      {plus({{"a|b/", "", true}}), "MSIX path component contains a Windows-unsafe character in a|b: a|b"},
      {plus({{"..%2Fevil.txt", "x"}}), "encoded path separator/NUL is forbidden in MSIX ZIP path: ..%2Fevil.txt"},
      {plus({{"a%2fb.txt", "x"}}), "encoded path separator/NUL is forbidden in MSIX ZIP path: a%2fb.txt"},
      {plus({{"..%5Cevil.txt", "x"}}), "encoded path separator/NUL is forbidden in MSIX ZIP path: ..%5Cevil.txt"},
      {plus({{"evil.txt%00.png", "x"}}), "encoded path separator/NUL is forbidden in MSIX ZIP path: evil.txt%00.png"},
      {plus({{"%2E%2E/evil.txt", "x"}}), "unsafe MSIX path component .. in %2E%2E/evil.txt"},
      {plus({{"a%G1.txt", "x"}}), "invalid percent escape in MSIX ZIP path: a%G1.txt"},
      {plus({{"a%", "x"}}), "invalid percent escape in MSIX ZIP path: a%"},
      {plus({{"a%4", "x"}}), "invalid percent escape in MSIX ZIP path: a%4"},
      {plus({{"a%FF.txt", "x"}}),
       "percent-decoded MSIX ZIP path is not UTF-8 (a%FF.txt): invalid utf-8 sequence of 1 bytes from index 1"},
      {plus({{"CON%2Etxt", "x"}}), "MSIX path uses a reserved Windows device name in CON%2Etxt: CON.txt"},
      {plus({{"a%20b.txt", "x"}}),
       "cannot safely map percent-encoded MSIX ZIP entry without AppxBlockMap.xml: a%20b.txt"},
      {with_block_map(plus({{"a%20b.txt", "x"}, {"c%20d.txt", "y"}}),
                      {{"AppxManifest.xml", size_of(kManifest)}, {"a b.txt", "1"}}),
       "percent-encoded MSIX ZIP entry is not described by AppxBlockMap.xml: c%20d.txt"},
      {with_block_map(plus({{"a.txt", "123456"}}), {{"AppxManifest.xml", size_of(kManifest)}, {"a.txt", "5"}}),
       "MSIX payload size disagrees with AppxBlockMap for a.txt: zip=6 blockMap=5"},
      {with_block_map(manifest,
                      {{"AppxManifest.xml", size_of(kManifest)}, {"d", "1"}, {"c", "1"}, {"b", "1"}, {"a", "1"}}),
       "MSIX is missing 4 payload file(s) declared by AppxBlockMap.xml: a, b, c"},
      {with_block_map(manifest,
                      {{"AppxManifest.xml", size_of(kManifest)}, {"Dir\\File.txt", "1"}, {"dir\\file.TXT", "1"}}),
       "AppxBlockMap paths collide on Windows: Dir\\File.txt and dir\\file.TXT"},
      {with_block_map(manifest, {{"AppxManifest.xml", size_of(kManifest)}, {"a.txt", "1"}, {"a.txt", "1"}}),
       "AppxBlockMap paths collide on Windows: a.txt and a.txt"},
      {with_block_map(manifest, {{"..\\evil.txt", "1"}}), "unsafe MSIX path component .. in ..\\evil.txt"},
      {with_block_map(manifest, {{"\\evil.txt", "1"}}), "invalid AppxBlockMap logical path: \\evil.txt"},
      {with_block_map(manifest, {{"a/evil.txt", "1"}}), "invalid AppxBlockMap logical path: a/evil.txt"},
      {with_block_map(manifest, {{"", "1"}}), "invalid AppxBlockMap logical path: "},
      {with_block_map(manifest, {{"LPT1\\x", "1"}}), "MSIX path uses a reserved Windows device name in LPT1\\x: LPT1"},
      {with_block_map(manifest, {{"a.txt", "-1"}}), "AppxBlockMap File has invalid Size for a.txt: invalid digit"},
      {with_block_map(manifest, {{"a.txt", ""}}), "AppxBlockMap File has invalid Size for a.txt: empty text"},
      {with_block_map(manifest, {{"a.txt", "12 "}}), "AppxBlockMap File has invalid Size for a.txt: invalid digit"},
      {with_block_map(manifest, {{"a.txt", "18446744073709551616"}}),
       "AppxBlockMap File has invalid Size for a.txt: number too large"},
      {plus({{"AppxBlockMap.xml", "<BlockMap><Block/></BlockMap>"}}), "AppxBlockMap.xml contains no payload files"},
      {plus({{"AppxBlockMap.xml", "<BlockMap><File Size='1'/></BlockMap>"}}), "AppxBlockMap File missing Name"},
      {plus({{"AppxBlockMap.xml", "<BlockMap><b:File xmlns:b='urn:b' b:Name='x'/></BlockMap>"}}),
       "AppxBlockMap File missing Size: x"},
      {plus({{"AppxBlockMap.xml",
              "<!DOCTYPE BlockMap [<!ENTITY e 'x'>]><BlockMap><File Name='&e;' Size='1'/></BlockMap>"}}),
       "AppxBlockMap.xml: document type declarations are not allowed"},
      {plus({{"AppxBlockMap.xml", "<BlockMap>"}}), "AppxBlockMap.xml: Start-end tags mismatch at offset 9"},
      {plus({{"AppxBlockMap.xml", "<BlockMap Name='\xFF'/>"}}),
       "decode AppxBlockMap.xml: invalid utf-8 sequence of 1 bytes from index 16"},
      {{{"app/AppxManifest.xml", kManifest}}, "MSIX missing AppxManifest.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto extracted = extract(c.members);
    ASSERT_FALSE(extracted.ok());
    EXPECT_EQ(extracted.error(), PackageError::msix_manifest(c.message)) << display_package_error(extracted.error());
    expect_nothing_outside();
  }
}

TEST_F(ExtractionTest, CollisionsByFullUnicodeLowerCasing) {
  struct Case {
    std::string first;
    std::string second;
    bool collide;
  };
  const Case cases[] = {
      {"Readme.txt", "README.TXT", true},
      {"Dir/a.txt", "dir/A.txt", true},
      {"\xC3\x84.txt", "\xC3\xA4.txt", true},   // Ä, ä
      {"\xC4\xB0.txt", "i\xCC\x87.txt", true},  // İ becomes i and a combining dot
      {"\xC4\xB0.txt", "i.txt", false},         // which a simple or ASCII mapping would confuse
      {"\xE2\x84\xAA.txt", "k.txt", true},      // KELVIN SIGN
      {"a.txt", "b.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " / " + c.second);
    auto extracted = extract({{"AppxManifest.xml", kManifest}, {c.first, "1"}, {c.second, "2"}});
    if (!c.collide) {
      EXPECT_TRUE(extracted.ok()) << display_package_error(extracted.error());
      continue;
    }
    ASSERT_FALSE(extracted.ok());
    EXPECT_EQ(extracted.error(),
              PackageError::msix_manifest("MSIX entries collide on Windows after logical path mapping: " + c.first +
                                          " and " + c.second));
    // The earlier file stays written; the later one was not.
    EXPECT_EQ(wrenlow::testing::read_text(root() / path_from_utf8(c.first)), "1");
    expect_nothing_outside();
  }
  // A percent-encoded entry collides through its logical name.
  auto mapped = extract(with_block_map({{"AppxManifest.xml", kManifest}, {"A B.txt", "1"}, {"a%20b.txt", "2"}},
                                       {{"AppxManifest.xml", size_of(kManifest)}, {"a b.txt", "1"}}));
  ASSERT_FALSE(mapped.ok());
  EXPECT_EQ(mapped.error().message(),
            "MSIX entries collide on Windows after logical path mapping: A B.txt and a%20b.txt");
}

TEST_F(ExtractionTest, FileSystemFailuresNameTheirStep) {
  struct Case {
    std::vector<ZipMember> members;
    std::string display_start;
  };
  const Case cases[] = {
      {{{"a", "file"}, {"a/b.txt", "x"}}, "io error: create extracted parent: "},
      {{{"a/b.txt", "x"}, {"a", "file"}}, "io error: create extracted file: "},
  };
  for (const Case& c : cases) {
    auto extracted = extract(c.members);
    ASSERT_FALSE(extracted.ok());
    EXPECT_TRUE(display_package_error(extracted.error()).starts_with(c.display_start))
        << display_package_error(extracted.error());
  }
  auto missing = extract_msix_payload(temp_ / "missing.msix", temp_ / "out");
  EXPECT_EQ(missing.error(), PackageError::io("open MSIX: No such file or directory (os error 2)"));
  wrenlow::testing::write_text(temp_ / "not.msix", "not a zip");
  auto not_zip = extract_msix_payload(temp_ / "not.msix", temp_ / "out");
  EXPECT_EQ(not_zip.error(), PackageError::msix_manifest("open zip: Not a zip archive"));
}

TEST_F(ExtractionTest, DamagedEntryIsAnExtractFailure) {
  const std::string payload = "payload bytes that will be changed";
  case_ = temp_ / "damaged";
  fs::create_directories(root());
  testing::write_zip(case_ / "package.msix", {{"AppxManifest.xml", kManifest}, {"p.bin", payload, false, true}});
  std::string bytes = wrenlow::testing::read_text(case_ / "package.msix");
  bytes[bytes.find(payload)] ^= 0x01;
  wrenlow::testing::write_text(case_ / "package.msix", bytes);
  auto extracted = extract_msix_payload(case_ / "package.msix", root());
  ASSERT_FALSE(extracted.ok());
  EXPECT_EQ(extracted.error(), PackageError::io("extract file: CRC error"));
}

TEST(CopyDirTreeTest, CopiesEverythingButLinks) {
  wrenlow::testing::TempFolder temp;
  const fs::path source = temp / "source";
  fs::create_directories(source / "a" / "b");
  wrenlow::testing::write_text(source / "top.txt", "top");
  wrenlow::testing::write_text(source / "a" / "b" / "deep.txt", "deep");
  fs::create_directories(source / "empty");
  ASSERT_TRUE(wrenlow_test::make_symlink("top.txt", source / "link.txt"));
  ASSERT_TRUE(wrenlow_test::make_symlink("a", source / "link-dir"));
  ASSERT_TRUE(wrenlow_test::make_symlink(temp / "elsewhere", source / "dangling"));
  fs::permissions(source / "top.txt", fs::perms::owner_read | fs::perms::owner_exec);
  const fs::path destination = temp / "out" / "copy";
  fs::create_directories(destination);
  wrenlow::testing::write_text(destination / "stale.txt", "kept");
  fs::create_directories(destination / "a");
  wrenlow::testing::write_text(destination / "a" / "x.txt", "kept too");
  ASSERT_TRUE(copy_dir_tree(source, destination).ok());
  EXPECT_EQ(tree(destination),
            (std::vector<std::string>{"a/", "a/b/", "a/b/deep.txt", "a/x.txt", "empty/", "stale.txt", "top.txt"}));
  EXPECT_EQ(wrenlow::testing::read_text(destination / "a" / "b" / "deep.txt"), "deep");
  EXPECT_EQ(fs::status(destination / "top.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_exec);
  // Again over the copy: files are replaced.
  fs::permissions(source / "top.txt", fs::perms::owner_all);
  wrenlow::testing::write_text(source / "top.txt", "newer");
  fs::permissions(destination / "top.txt", fs::perms::owner_all);
  ASSERT_TRUE(copy_dir_tree(source, destination).ok());
  EXPECT_EQ(wrenlow::testing::read_text(destination / "top.txt"), "newer");
}

TEST(CopyDirTreeTest, FailuresNameTheirStep) {
  wrenlow::testing::TempFolder temp;
  EXPECT_EQ(copy_dir_tree(temp / "missing", temp / "out").error(),
            PackageError::io("read dir: No such file or directory (os error 2)"));
  wrenlow::testing::write_text(temp / "file", "x");
  fs::create_directories(temp / "source");
  const auto blocked = copy_dir_tree(temp / "source", temp / "file" / "out");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().message(), "create dir: Not a directory (os error 20)");
}

}  // namespace
}  // namespace wrenlow::packages
