#include "packages/manifest.h"

#include <gtest/gtest.h>

#include <map>

namespace wrenlow::packages {
namespace {

// A manifest around the `windows` object given (the root keys can be replaced whole).
std::string with_windows(const std::string& windows, const std::string& root_extra = "") {
  return R"({"schemaVersion":2,"codexVersion":"9.9.9",)" + root_extra + R"("sources":{"windows":)" + windows + "}}";
}

const std::string kBase = R"("version":"1.0.0.0","appVersion":"26.1","packageMoniker":"Codex_1.0_x64",)"
                          R"("architecture":"x64","contentLength":100,"lastModified":"L","etag":"E","productId":"P")";

struct SelectCase {
  const char* id;
  std::string manifest;
  const char* arch;
  std::string error;  // empty: selected
  WindowsPackageSelection expected{};
};

void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.id; }

class SelectWindowsPackageTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectWindowsPackageTest, ChoosesThePackageOrNamesTheFault) {
  const SelectCase& c = GetParam();
  auto result = select_windows_package(c.manifest, c.arch);
  if (!c.error.empty()) {
    ASSERT_FALSE(result.ok()) << c.id;
    EXPECT_EQ(result.error().kind(), PackageErrorKind::Manifest);
    EXPECT_EQ(result.error().message(), c.error);
    return;
  }
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(*result, c.expected);
}

WindowsPackageSelection windows_values() {
  WindowsPackageSelection s;
  s.content_length = 100;
  s.version = "26.1";
  s.package_version = "1.0.0.0";
  s.package_moniker = "Codex_1.0_x64";
  s.last_modified = "L";
  s.architecture = "x64";
  s.etag = "E";
  s.product_id = "P";
  return s;
}

WindowsPackageSelection arm_entry_values(std::optional<std::string> architecture = "ARM64") {
  WindowsPackageSelection s;
  s.content_length = std::nullopt;
  s.version = "26.1";
  s.package_version = "2.0.0.0";
  s.package_moniker = "Codex_2.0_arm64";
  s.last_modified = "L";
  s.architecture = std::move(architecture);
  s.selected_architecture = "arm64";
  s.product_id = "P";
  return s;
}

// An x64 entry chosen over kBase: the Windows values that the entry does not replace, no length or etag.
WindowsPackageSelection x64_entry_values(std::string version, std::string package_version, std::string moniker) {
  WindowsPackageSelection s;
  s.version = std::move(version);
  s.package_version = std::move(package_version);
  s.package_moniker = std::move(moniker);
  s.last_modified = "L";
  s.architecture = "x64";
  s.selected_architecture = "x64";
  s.product_id = "P";
  return s;
}

const std::string kArmEntry = R"({"version":"2.0.0.0","packageMoniker":"Codex_2.0_arm64","architecture":"ARM64"})";

std::vector<SelectCase> select_cases() {
  std::vector<SelectCase> cases;
  cases.push_back(
      {"schema_1_is_refused", R"({"schemaVersion":1,"sources":{"windows":{}}})", "x64", "unsupported schemaVersion 1"});
  cases.push_back(
      {"schema_0_is_refused", R"({"schemaVersion":0,"sources":{"windows":{}}})", "x64", "unsupported schemaVersion 0"});
  {
    SelectCase c{"schema_3_is_accepted",
                 R"({"schemaVersion":3,"sources":{"windows":{"version":"1","packageMoniker":"m"}}})", "x64", ""};
    c.expected.version = "1";
    c.expected.package_version = "1";
    c.expected.package_moniker = "m";
    cases.push_back(c);
  }
  cases.push_back({"schema_as_string", R"({"schemaVersion":"2","sources":{"windows":{}}})", "x64",
                   "json: invalid type: string \"2\", expected u64 at line 1 column 20"});
  cases.push_back({"schema_as_fraction", R"({"schemaVersion":2.0,"sources":{"windows":{}}})", "x64",
                   "json: invalid type: floating point `2.0`, expected u64 at line 1 column 20"});
  cases.push_back({"no_sources", R"({"schemaVersion":2})", "x64", "json: missing field `sources` at line 1 column 19"});
  cases.push_back({"no_windows", R"({"schemaVersion":2,"sources":{"mac":{}}})", "x64",
                   "json: missing field `windows` at line 1 column 39"});
  cases.push_back({"windows_null", R"({"schemaVersion":2,"sources":{"windows":null}})", "x64",
                   "json: invalid type: null, expected struct WindowsSource at line 1 column 44"});
  cases.push_back({"architectures_null", with_windows(R"({"architectures":null})"), "x64",
                   "json: invalid type: null, expected a map at line 1 column 84"});
  cases.push_back({"repeated_key", with_windows(R"({"version":"1","version":"2"})"), "x64",
                   "json: duplicate field `version` at line 1 column 87"});
  cases.push_back({"trailing_text", with_windows("{" + kBase + "}") + " x", "x64",
                   "json: trailing characters at line 1 column 228"});
  cases.push_back({"negative_length", with_windows(R"({"contentLength":-1})"), "x64",
                   "json: invalid value: integer `-1`, expected u64 at line 1 column 82"});
  {
    // Unknown keys at every level are passed over; null counts as not given where optional.
    SelectCase c{"unknown_keys_and_nulls",
                 R"({"schemaVersion":2,"mac":{"x":1},"sources":{"mac":{},"windows":{"version":"1.0.0.0",)"
                 R"("appVersion":"26.1","packageMoniker":"Codex_1.0_x64","architecture":"x64","contentLength":null,)"
                 R"("lastModified":"L","etag":"E","productId":"P","extra":[1,{"a":2}],"updateManifest":null}}})",
                 "x64", ""};
    c.expected = windows_values();
    c.expected.content_length = std::nullopt;
    cases.push_back(c);
  }
  cases.push_back({"x64_without_architectures", with_windows("{" + kBase + "}"), "x64", "", windows_values()});
  {
    // AMD64 sorts before x64, and both mean x64: the first in byte order wins.
    SelectCase c{"amd64_before_x64",
                 with_windows("{" + kBase +
                              R"(,"architectures":{"x64":{"version":"3","packageMoniker":"late"},)"
                              R"("AMD64":{"version":"4","packageMoniker":"early","downloadable":true}}})"),
                 "x64", ""};
    c.expected = x64_entry_values("26.1", "4", "early");
    cases.push_back(c);
  }
  {
    // A key repeated inside `architectures` is no error there: its last value counts.
    SelectCase c{"repeated_architecture_keeps_the_last",
                 with_windows("{" + kBase +
                              R"(,"architectures":{"x64":{"version":"3","packageMoniker":"first"},)"
                              R"("x64":{"version":"4","packageMoniker":"last"}}})"),
                 "x64", ""};
    c.expected = x64_entry_values("26.1", "4", "last");
    cases.push_back(c);
  }
  cases.push_back({"aarch64_with_blanks_on_arm64",
                   with_windows("{" + kBase + R"(,"architectures":{" Aarch64 ":)" + kArmEntry + "}}"), "arm64", "",
                   arm_entry_values()});
  {
    SelectCase c{
        "entry_without_architecture_takes_the_name",
        with_windows("{" + kBase +
                     R"(,"architectures":{"arm64":{"version":"2.0.0.0","packageMoniker":"Codex_2.0_arm64"}}})"),
        "ARM64", "", arm_entry_values("arm64")};
    cases.push_back(c);
  }
  {
    SelectCase c{"arm64_with_empty_architectures", with_windows("{" + kBase + R"(,"architectures":{}})"), "arm64", "",
                 windows_values()};
    cases.push_back(c);
  }
  cases.push_back({"arm64_with_only_x64", with_windows("{" + kBase + R"(,"architectures":{"x64":{}}})"), "arm64",
                   "Windows arm64 package is not available in the current mirror manifest"});
  cases.push_back({"arm64_with_keys_that_mean_nothing",
                   with_windows("{" + kBase + R"(,"architectures":{"x86":{},"ia64":{}}})"), "arm64",
                   "Windows arm64 package is not available in the current mirror manifest"});
  cases.push_back({"x64_with_only_arm64", with_windows("{" + kBase + R"(,"architectures":{"arm64":{}}})"), "x64", "",
                   windows_values()});
  cases.push_back({"unknown_arch_name_means_x64", with_windows("{" + kBase + R"(,"architectures":{"arm64":{}}})"),
                   "ia64", "", windows_values()});
  cases.push_back(
      {"withdrawn_x64_entry",
       with_windows("{" + kBase +
                    R"(,"architectures":{"x64":{"version":"1","packageMoniker":"m","downloadable":false}}})"),
       "x64", "Windows x64 package is not available in the current mirror manifest"});
  cases.push_back({"withdrawn_arm64_entry",
                   with_windows("{" + kBase + R"(,"architectures":{"arm64":{"downloadable":false}}})"), "arm64",
                   "Windows arm64 package is not available in the current mirror manifest"});
  cases.push_back({"entry_without_moniker_ignores_the_windows_one",
                   with_windows("{" + kBase + R"(,"architectures":{"x64":{"version":"1"}}})"), "x64",
                   "missing Windows packageMoniker"});
  cases.push_back({"no_version_anywhere", with_windows(R"({"packageMoniker":"m"})"), "x64", "missing Windows version"});
  cases.push_back({"no_moniker", with_windows(R"({"version":"1"})"), "x64", "missing Windows packageMoniker"});
  {
    // An entry without version takes the Windows one; absent length and etag stay absent.
    SelectCase c{"entry_takes_windows_version",
                 with_windows("{" + kBase + R"(,"architectures":{"x64":{"packageMoniker":"m","appVersion":"7"}}})"),
                 "x64", ""};
    c.expected = x64_entry_values("7", "1.0.0.0", "m");
    cases.push_back(c);
  }
  {
    SelectCase c{"version_falls_back_to_package_version",
                 R"({"schemaVersion":2,"publishedAt":"T","sources":{"windows":{"version":"5","packageMoniker":"m"}}})",
                 "x64", ""};
    c.expected.version = "5";
    c.expected.package_version = "5";
    c.expected.package_moniker = "m";
    c.expected.last_modified = "T";
    cases.push_back(c);
  }
  {
    SelectCase c{
        "codex_version_is_third_choice",
        with_windows(
            R"({"version":"5","packageMoniker":"m","updateManifest":{"storeProductId":"S","packageIdentity":"I"},"productId":"P"})"),
        "x64", ""};
    c.expected.version = "9.9.9";
    c.expected.package_version = "5";
    c.expected.package_moniker = "m";
    c.expected.product_id = "S";
    c.expected.package_identity = "I";
    cases.push_back(c);
  }
  // The moniker names a file in the downloads folder later: only a plain file name passes.
  for (const char* bad : {"", ".", "..", "../evil", "a/b", "a\\b", "C:evil", "a\u0001b", "a\nb"}) {
    std::string moniker_json = bad;
    std::string escaped;
    for (char ch : moniker_json) {
      if (ch == '\\')
        escaped += "\\\\";
      else if (ch == '\n')
        escaped += "\\n";
      else if (ch == '\x01')
        escaped += "\\u0001";
      else
        escaped += ch;
    }
    cases.push_back({"unsafe_moniker", with_windows(R"({"version":"1","packageMoniker":")" + escaped + R"("})"), "x64",
                     "Windows packageMoniker is not a plain file name"});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectWindowsPackageTest, ::testing::ValuesIn(select_cases()));

TEST(ManifestTest, ParseUsesTheDetectedArchitecture) {
  // This machine is x86-64: the x64 entry is chosen, never the arm64 one.
  const std::string manifest = with_windows(
      "{" + kBase +
      R"(,"architectures":{"arm64":{"version":"2","packageMoniker":"a"},"x64":{"version":"3","packageMoniker":"x"}}})");
  auto selection = parse_windows_manifest(manifest);
  ASSERT_TRUE(selection.ok()) << selection.error().message();
  EXPECT_EQ(selection->package_moniker, "x");
  EXPECT_EQ(selection->selected_architecture, "x64");
}

TEST(ManifestTest, NormalizedArchitectureNames) {
  const std::map<std::string, std::optional<std::string>> cases = {
      {"x64", "x64"},         {" AMD64\t", "x64"},   {"x86_64", "x64"},        {"X86_64", "x64"},
      {"arm64", "arm64"},     {"AArch64", "arm64"},  {"\u00a0arm64", "arm64"}, {"x86", std::nullopt},
      {"ia64", std::nullopt}, {"arm", std::nullopt}, {"", std::nullopt},       {"  ", std::nullopt},
      {"x 64", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_windows_arch(text), expected) << "[" << text << "]";
}

struct DetectCase {
  const char* id;
  std::optional<std::string> native;  // none: the query fails
  std::map<std::string, std::string> environment;
  const char* expected;
};

TEST(ManifestTest, DetectionAsksTheSystemThenTheFirstSetProcessorVariable) {
  const DetectCase cases[] = {
      {"native_x64", "x64", {{"PROCESSOR_ARCHITECTURE", "ARM64"}}, "x64"},
      {"native_arm64", "arm64", {}, "arm64"},
      {"failed_query_no_variables", std::nullopt, {}, "x64"},
      {"failed_query_arm64_variable", std::nullopt, {{"PROCESSOR_ARCHITECTURE", "ARM64"}}, "arm64"},
      {"other_machine_goes_on_to_the_variables", "ia64", {{"PROCESSOR_ARCHITEW6432", "arm64"}}, "arm64"},
      {"only_the_first_set_variable_counts",
       std::nullopt,
       {{"PROCESSOR_ARCHITEW6432", "AMD64"}, {"PROCESSOR_ARCHITECTURE", "ARM64"}},
       "x64"},
      {"empty_first_variable_still_counts",
       std::nullopt,
       {{"PROCESSOR_ARCHITEW6432", ""}, {"PROCESSOR_ARCHITECTURE", "ARM64"}},
       "x64"},
      {"invalid_unicode_first_variable_is_passed_over",
       std::nullopt,
       {{"PROCESSOR_ARCHITEW6432", "\xff"}, {"PROCESSOR_ARCHITECTURE", "ARM64"}},
       "arm64"},
      {"x86_gives_x64", std::nullopt, {{"PROCESSOR_ARCHITECTURE", "x86"}}, "x64"},
  };
  for (const auto& c : cases) {
    NativeArchitectureQuery native = [&]() -> Result<std::string> {
      if (c.native) return *c.native;
      return err("the query failed");
    };
    EnvironmentLookup environment = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.environment.find(std::string(name));
      if (it == c.environment.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(detect_windows_arch(native, environment), c.expected) << c.id;
  }
}

}  // namespace
}  // namespace wrenlow::packages
