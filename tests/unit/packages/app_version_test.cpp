#include "packages/app_version.h"

#include <gtest/gtest.h>

#include <limits>

#include "asar_archive.h"
#include "support/temp_folder.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;
using testing::asar_bytes;
using testing::asar_with_package_json;
using testing::le32;
using testing::write_file;

TEST(AppVersionTest, ParsesUpToFourPlainDecimalParts) {
  struct Case {
    const char* text;
    std::optional<AppVersion> expected;
  };
  const Case cases[] = {
      {"1.2", AppVersion{1, 2, 0, 0}},
      {" 1.2.3.4\t", AppVersion{1, 2, 3, 4}},
      {"+1.+2", AppVersion{1, 2, 0, 0}},
      {"01.2", AppVersion{1, 2, 0, 0}},
      {"18446744073709551615", AppVersion{18446744073709551615ull, 0, 0, 0}},
      {"18446744073709551616", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"", std::nullopt},
      {"1..2", std::nullopt},
      {"1.", std::nullopt},
      {"v1.2", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {"-1.2", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"1. 2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_app_version(c.text), c.expected) << "[" << c.text << "]";
}

TEST(AppVersionTest, ComparesNumericallyOrByteWise) {
  struct Case {
    const char* left;
    const char* right;
    std::strong_ordering expected;
  };
  const Case cases[] = {
      {"1.2", "1.2.0.0", std::strong_ordering::equal},
      {"1.10", "1.9", std::strong_ordering::greater},
      {"01.2", "1.2", std::strong_ordering::equal},
      {" 1.2 ", "1.2", std::strong_ordering::equal},
      {"+1.2", "1.2", std::strong_ordering::equal},
      {"1.2.3", "1.2.3-beta", std::strong_ordering::less},  // byte-wise: a prefix is less
      {"1.2.3.4.5", "1.2.3.4", std::strong_ordering::greater},
      {"", "1", std::strong_ordering::less},
      {"1..2", "1.2", std::strong_ordering::less},
      {"a1", "1", std::strong_ordering::greater},
      {"9", "100000000000000000000", std::strong_ordering::greater},  // the 21-digit part is no version
      {"1.2-\xc3\xa9", "1.2-z", std::strong_ordering::greater},       // unsigned bytes
      {"x", "x", std::strong_ordering::equal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_app_versions(c.left, c.right), c.expected) << c.left << " vs " << c.right;
  }
}

// Archives that read, and the many ways one does not.
TEST(AppVersionTest, ReadsPackageJsonOutOfTheArchiveOrNothing) {
  wrenlow::testing::TempFolder temp;
  const std::string good_json =
      R"({"name":"openai-codex","version":"26.1.2","codexWindowsAppContainedCore":"1","x":[1]})";
  const PackageJson good{"26.1.2", "openai-codex", "1"};
  const std::string member = R"({"version":"1.0"})";
  auto header_with = [&](const std::string& entry) {
    return asar_bytes(R"({"files":{"package.json":)" + entry + "}}", member);
  };

  // A header whose string length is 123 puts a "{" byte into the length fields.
  std::string padded_header = R"({"files":{"package.json":{"size":17,"offset":"0"}},"pad":")";
  padded_header += std::string(123 - padded_header.size() - 2, 'p') + "\"}";
  ASSERT_EQ(padded_header.size(), 123u);

  // Without the leading 4, the first word is the header size itself and the header starts at 4.
  const std::string short_header = R"({"files":{"package.json":{"size":17,"offset":"0"}}})";
  const std::string short_form = le32(static_cast<std::uint32_t>(short_header.size())) + short_header + member;

  struct Case {
    const char* id;
    std::string bytes;
    std::optional<PackageJson> expected;
  };
  const std::optional<PackageJson> one{PackageJson{"1.0", std::nullopt, std::nullopt}};
  const Case cases[] = {
      {"good", asar_with_package_json(good_json), good},
      {"nulls_are_absent", asar_with_package_json(R"({"version":"2","name":null,"codexWindowsAppContainedCore":null})"),
       PackageJson{"2", std::nullopt, std::nullopt}},
      {"brace_in_length_fields", asar_bytes(padded_header, member), one},
      {"short_size_form", short_form, one},
      {"offset_with_plus", header_with(R"({"size":17,"offset":"+0"})"), one},
      {"header_size_zero", le32(4) + le32(0) + std::string(40, '{'), std::nullopt},
      {"header_size_over_16_mib", le32(4) + le32(16 * 1024 * 1024 + 1) + std::string(40, ' '), std::nullopt},
      {"header_longer_than_file", le32(4) + le32(4096) + R"({"files":{}})", std::nullopt},
      {"shorter_than_8_bytes", "\x04\0\0", std::nullopt},
      {"no_json_in_header", asar_bytes("not json at all {", member), std::nullopt},
      {"no_files", asar_bytes(R"({"other":{}})", member), std::nullopt},
      {"files_not_object", asar_bytes(R"({"files":[]})", member), std::nullopt},
      {"no_package_json", asar_bytes(R"({"files":{"main.js":{"size":1,"offset":"0"}}})", member), std::nullopt},
      {"offset_as_number", header_with(R"({"size":17,"offset":0})"), std::nullopt},
      {"offset_not_digits", header_with(R"({"size":17,"offset":"0x0"})"), std::nullopt},
      {"offset_overflows", header_with(R"({"size":17,"offset":"18446744073709551615"})"), std::nullopt},
      {"size_negative", header_with(R"({"size":-1,"offset":"0"})"), std::nullopt},
      {"size_fractional", header_with(R"({"size":17.0,"offset":"0"})"), std::nullopt},
      {"size_past_end", header_with(R"({"size":18,"offset":"0"})"), std::nullopt},
      // Never allocated: larger than the archive, or than any real package.json.
      {"size_larger_than_archive", header_with(R"({"size":18446744073709551615,"offset":"0"})"), std::nullopt},
      {"size_over_16_mib", header_with(R"({"size":16777217,"offset":"0"})"), std::nullopt},
      {"version_missing", asar_with_package_json(R"({"name":"n"})"), std::nullopt},
      {"version_not_text", asar_with_package_json(R"({"version":1})"), std::nullopt},
      {"contained_core_as_number", asar_with_package_json(R"({"version":"1","codexWindowsAppContainedCore":1})"),
       std::nullopt},
      {"repeated_key", asar_with_package_json(R"({"version":"1","version":"2"})"), std::nullopt},
      {"text_after_object", asar_with_package_json(R"({"version":"1"} x)"), std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path archive = temp / (std::string(c.id) + ".asar");
    write_file(archive, c.bytes);
    EXPECT_EQ(read_asar_package_json(archive), c.expected) << c.id;
  }
  // An offset that would wrap the position around onto a readable package.json (kept among the
  // header's ignored trailing bytes) is refused as an overflow.
  {
    const std::string hidden = R"({"version":"9"})";
    auto header_for = [&](std::uint64_t offset) {
      return R"({"files":{"package.json":{"size":)" + std::to_string(hidden.size()) + R"(,"offset":")" +
             std::to_string(offset) + R"("}}})";
    };
    const std::uint64_t placeholder = std::numeric_limits<std::uint64_t>::max();
    const std::string first = header_for(placeholder);  // every wrapping offset has 20 digits too
    const std::string header_json = first + hidden;
    const std::uint64_t header_size = (8 + header_json.size() + 3) / 4 * 4;
    const std::uint64_t hidden_at = 8 + 8 + first.size();
    const std::uint64_t wrapping = placeholder - (8 + header_size) + hidden_at + 1;
    ASSERT_EQ(header_for(wrapping).size(), first.size());
    const fs::path archive = temp / "wrapping.asar";
    write_file(archive, asar_bytes(header_for(wrapping) + hidden, member));
    EXPECT_EQ(read_asar_package_json(archive), std::nullopt);
  }
  // A member the archive does hold but larger than any real package.json: refused, although its
  // bytes would read. One byte less is still read.
  for (const std::uint64_t size : {std::uint64_t{16 * 1024 * 1024}, std::uint64_t{16 * 1024 * 1024 + 1}}) {
    std::string big = R"({"version":"3"})";
    big.resize(size, ' ');
    const fs::path archive = temp / ("big-" + std::to_string(size) + ".asar");
    write_file(archive,
               asar_bytes(R"({"files":{"package.json":{"size":)" + std::to_string(size) + R"(,"offset":"0"}}})", big));
    const auto expected =
        size <= 16 * 1024 * 1024 ? std::optional<PackageJson>(PackageJson{"3", {}, {}}) : std::nullopt;
    EXPECT_EQ(read_asar_package_json(archive), expected) << size;
  }
  EXPECT_EQ(read_asar_package_json(temp / "missing.asar"), std::nullopt);
  EXPECT_EQ(read_asar_package_json(temp.path()), std::nullopt);
}

TEST(AppVersionTest, CandidatesAreTheThreeUsualPlacesThenTheSearchedOne) {
  wrenlow::testing::TempFolder temp;
  const fs::path root = temp / "root";
  const std::vector<fs::path> fixed = {root / "resources/app.asar",
                                       root / "VFS/ProgramFilesX64/Codex/resources/app.asar",
                                       root / "VFS/ProgramFilesArm64/Codex/resources/app.asar"};
  fs::create_directories(root);
  EXPECT_EQ(asar_candidate_paths(root), fixed);

  write_file(root / "app/resources/app.asar", "x");
  auto with_found = fixed;
  with_found.push_back(root / "app/resources/app.asar");
  EXPECT_EQ(asar_candidate_paths(root), with_found);

  // Once one of the usual places holds a file, nothing is searched.
  write_file(root / "VFS/ProgramFilesArm64/Codex/resources/app.asar", "x");
  EXPECT_EQ(asar_candidate_paths(root), fixed);

  // A folder named app.asar in a usual place is no file: the search runs, and it finds that very
  // folder, which is one of the three and so is not added again.
  const fs::path other = temp / "other";
  fs::create_directories(other / "resources/app.asar");
  EXPECT_EQ(asar_candidate_paths(other).size(), 3u);
}

TEST(AppVersionTest, SearchLooksSixLevelsBelowTheRootAndNoDeeper) {
  wrenlow::testing::TempFolder temp;
  write_file(temp / "six/1/2/3/4/5/6/app.asar", "x");
  write_file(temp / "seven/1/2/3/4/5/6/7/app.asar", "x");
  EXPECT_EQ(find_app_asar(temp / "six", 0), temp / "six/1/2/3/4/5/6/app.asar");
  EXPECT_EQ(find_app_asar(temp / "seven", 0), std::nullopt);
  EXPECT_EQ(find_app_asar(temp / "missing", 0), std::nullopt);
  // Case matters, and the name is taken whatever kind of entry carries it.
  write_file(temp / "case/App.asar", "x");
  EXPECT_EQ(find_app_asar(temp / "case", 0), std::nullopt);
  fs::create_directories(temp / "dir/sub/app.asar");
  EXPECT_EQ(find_app_asar(temp / "dir", 0), temp / "dir/sub/app.asar");
}

TEST(AppVersionTest, InstalledFactsComeFromTheFirstCandidateThatQualifies) {
  wrenlow::testing::TempFolder temp;
  const fs::path root = temp / "root";
  // First place: blank version and name; second: unreadable (contained core as a number), so its
  // version does not count either.
  write_file(root / "resources/app.asar",
             asar_with_package_json(R"({"version":"  ","name":" ","codexWindowsAppContainedCore":"0"})"));
  write_file(root / "VFS/ProgramFilesX64/Codex/resources/app.asar",
             asar_with_package_json(R"({"version":" 26.2 ","codexWindowsAppContainedCore":1})"));
  write_file(root / "VFS/ProgramFilesArm64/Codex/resources/app.asar",
             asar_with_package_json(R"({"version":" 27 ","name":" codex ","codexWindowsAppContainedCore":"1"})"));
  EXPECT_EQ(installed_app_version(root), "27");
  EXPECT_EQ(installed_app_package_name(root), "codex");
  EXPECT_TRUE(app_declares_contained_core(root));

  const fs::path plain = temp / "plain";
  write_file(plain / "resources/app.asar",
             asar_with_package_json(R"({"version":"1","codexWindowsAppContainedCore":"true"})"));
  EXPECT_EQ(installed_app_version(plain), "1");
  EXPECT_EQ(installed_app_package_name(plain), std::nullopt);
  EXPECT_FALSE(app_declares_contained_core(plain));
  EXPECT_EQ(installed_app_version(temp / "none"), std::nullopt);
}

}  // namespace
}  // namespace wrenlow::packages
