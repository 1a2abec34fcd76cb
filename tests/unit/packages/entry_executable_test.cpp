// The entry executable of an install root: named by the manifest, else the two usual names.
#include <gtest/gtest.h>

#include "packages/entry_executable.h"
#include "support/temp_folder.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;

std::string manifest_naming(const std::string& executable) {
  return R"(<Package xmlns="urn:m"><Identity Name="DideRI.Vivid"/><Applications><Application Id="App" Executable=")" +
         executable + R"("/></Applications></Package>)";
}

TEST(EntryExecutableTest, ManifestFirstThenTheUsualNames) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name → content; "/" at the end: a folder
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"named with a folder part",
       {{"AppxManifest.xml", manifest_naming("app\\Vivid.exe")}, {"Vivid.exe", "MZ"}, {"ChatGPT.exe", "MZ"}},
       "Vivid.exe"},
      {"forward slashes", {{"AppxManifest.xml", manifest_naming("x/y/Vivid.exe")}, {"Vivid.exe", "MZ"}}, "Vivid.exe"},
      {"named but missing: no fallback",
       {{"AppxManifest.xml", manifest_naming("Vivid.exe")}, {"ChatGPT.exe", "MZ"}},
       std::nullopt},
      {"named a folder",
       {{"AppxManifest.xml", manifest_naming("Vivid.exe")}, {"Vivid.exe/", ""}, {"ChatGPT.exe", "MZ"}},
       std::nullopt},
      {"named nothing", {{"AppxManifest.xml", manifest_naming("")}, {"ChatGPT.exe", "MZ"}}, std::nullopt},
      {"no Executable",
       {{"AppxManifest.xml", "<Package><Application Id='A'/></Package>"}, {"ChatGPT.exe", "MZ"}},
       "ChatGPT.exe"},
      {"manifest not XML", {{"AppxManifest.xml", "garbage"}, {"Codex.exe", "MZ"}}, "Codex.exe"},
      {"manifest not UTF-8",
       {{"AppxManifest.xml", manifest_naming("Vivid\xFF.exe")}, {"Vivid\xFF.exe", "MZ"}, {"Codex.exe", "MZ"}},
       "Codex.exe"},
      {"both usual names", {{"ChatGPT.exe", "MZ"}, {"Codex.exe", "MZ"}}, "ChatGPT.exe"},
      {"ChatGPT.exe a folder", {{"ChatGPT.exe/", ""}, {"Codex.exe", "MZ"}}, "Codex.exe"},
      {"nothing", {{"readme.txt", ""}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wrenlow::testing::TempFolder root;
    for (const auto& [name, content] : c.files) {
      if (name.ends_with('/'))
        fs::create_directories(root / name);
      else
        wrenlow::testing::write_text(root / name, content);
    }
    const auto found = find_entry_executable(root.path());
    if (c.found) {
      EXPECT_EQ(found, root / *c.found);
    } else {
      EXPECT_EQ(found, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace wrenlow::packages
