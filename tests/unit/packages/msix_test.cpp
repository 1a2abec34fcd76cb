// AppxManifest.xml out of real ZIP archives made with libzip, and from text: identity,
// dependencies, the application's executable, the identity check and the framework names.
#include <gtest/gtest.h>

#include "packages/diagnostics.h"
#include "packages/msix.h"
#include "support/temp_folder.h"
#include "zip_builder.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;
using testing::write_zip;

std::string manifest(const std::string& identity, const std::string& rest = "") {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10"
         xmlns:uap="http://schemas.microsoft.com/appx/manifest/uap/windows10">
  )" + identity +
         "\n  " + rest + "\n</Package>\n";
}

const std::string kIdentity =
    R"(<Identity Name="DideRI.Vivid" Publisher="CN=Vivid" Version="26.311.1.0" ProcessorArchitecture="x64" />)";

TEST(MsixIdentityTest, TextTable) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<MsixPackageIdentity> identity;
    std::string error;  // the display text when refused
  };
  const MsixPackageIdentity plain{"DideRI.Vivid", "CN=Vivid", "26.311.1.0", "x64", std::nullopt};
  const Case cases[] = {
      {"plain", manifest(kIdentity), plain, ""},
      {"byte-order mark", "\xEF\xBB\xBF" + manifest(kIdentity), plain, ""},
      {"prefixed element and attributes",
       manifest(
           R"(<f:Identity xmlns:f="urn:f" f:Name="DideRI.Vivid" Publisher="CN=Vivid" Version="26.311.1.0" ProcessorArchitecture="x64"/>)"),
       plain, ""},
      {"nested anywhere",
       R"(<a><b><c><Identity Name="DideRI.Vivid" Publisher="CN=Vivid" Version="26.311.1.0" ProcessorArchitecture="x64"/></c></b></a>)",
       plain, ""},
      {"the first of two",
       manifest(kIdentity, R"(<Identity Name="Other" Publisher="x" Version="1" ProcessorArchitecture="arm64"/>)"),
       plain, ""},
      {"verbatim values, references resolved, resource id trimmed",
       manifest(
           R"(<Identity Name=" DideRI&#46;Vivid" Publisher="CN=A &amp; B" Version="" ProcessorArchitecture="X64" ResourceId="  en-us &#9;"/>)"),
       MsixPackageIdentity{" DideRI.Vivid", "CN=A & B", "", "X64", "en-us"}, ""},
      {"blank resource id",
       manifest(R"(<Identity Name="n" Publisher="p" Version="v" ProcessorArchitecture="a" ResourceId=" "/>)"),
       MsixPackageIdentity{"n", "p", "v", "a", std::nullopt}, ""},
      {"no architecture", manifest(R"(<Identity Name="DideRI.Vivid" Publisher="CN=Vivid" Version="1.0.0.0"/>)"),
       std::nullopt, "failed to parse MSIX manifest: Identity missing ProcessorArchitecture"},
      {"no name", manifest(R"(<Identity Publisher="p" Version="v" ProcessorArchitecture="x64"/>)"), std::nullopt,
       "failed to parse MSIX manifest: Identity missing Name"},
      {"first missing attribute named", manifest(R"(<Identity Name="n" ProcessorArchitecture="x64"/>)"), std::nullopt,
       "failed to parse MSIX manifest: Identity missing Publisher"},
      {"no version", manifest(R"(<Identity Name="n" Publisher="p" ProcessorArchitecture="x64"/>)"), std::nullopt,
       "failed to parse MSIX manifest: Identity missing Version"},
      {"a namespace declaration is no attribute",
       manifest(R"(<Identity xmlns:Version="urn:v" Name="n" Publisher="p" ProcessorArchitecture="x64"/>)"),
       std::nullopt, "failed to parse MSIX manifest: Identity missing Version"},
      {"no identity", manifest("<Properties/>"), std::nullopt,
       "failed to parse MSIX manifest: AppxManifest.xml missing Identity"},
      {"identity as an attribute only", manifest(R"(<Properties Identity="x"/>)"), std::nullopt,
       "failed to parse MSIX manifest: AppxManifest.xml missing Identity"},
      {"document type declaration",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE Package [<!ENTITY n \"DideRI.Vivid\">]>\n" + manifest(kIdentity).substr(39),
       std::nullopt, "failed to parse MSIX manifest: AppxManifest.xml: document type declarations are not allowed"},
      {"declaration without a subset", "<!DOCTYPE Package SYSTEM \"x.dtd\">" + manifest(kIdentity).substr(39),
       std::nullopt, "failed to parse MSIX manifest: AppxManifest.xml: document type declarations are not allowed"},
      {"not XML", "Name=DideRI.Vivid", std::nullopt,
       "failed to parse MSIX manifest: AppxManifest.xml: No document element found at offset 17"},
      {"unclosed", "<Package><Identity Name=\"a\"", std::nullopt,
       "failed to parse MSIX manifest: AppxManifest.xml: Error parsing start element tag at offset 26"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto identity = parse_msix_identity(c.text);
    if (c.identity) {
      ASSERT_TRUE(identity.ok()) << display_package_error(identity.error());
      EXPECT_EQ(*identity, *c.identity);
    } else {
      ASSERT_FALSE(identity.ok());
      EXPECT_EQ(display_package_error(identity.error()), c.error);
    }
  }
}

TEST(MsixIdentityTest, DeclarationInsideTheDocumentIsNotAccepted) {
  for (const std::string text :
       {"<Package><!DOCTYPE x><Identity Name='n' Publisher='p' Version='v' ProcessorArchitecture='a'/></Package>",
        "<Package><Identity Name='n' Publisher='p' Version='v' ProcessorArchitecture='a'/></Package><!DOCTYPE x>"}) {
    auto identity = parse_msix_identity(text);
    ASSERT_FALSE(identity.ok()) << text;
    EXPECT_EQ(identity.error().kind(), PackageErrorKind::MsixManifest);
    EXPECT_TRUE(identity.error().message().starts_with("AppxManifest.xml: ")) << identity.error().message();
  }
}

TEST(MsixDependenciesTest, EveryElementInDocumentOrder) {
  const std::string text = manifest(kIdentity, R"(
  <Dependencies>
    <TargetDeviceFamily Name="Windows.Desktop" MinVersion="10.0.17763.0"/>
    <PackageDependency Name=" Microsoft.VCLibs.140.00.UWPDesktop " Publisher="CN=Microsoft" MinVersion="14.0.30704.0" ProcessorArchitecture=" "/>
    <PackageDependency Name="   " Publisher="CN=skipped"/>
    <PackageDependency Publisher="CN=skipped too"/>
    <uap:PackageDependency Name="Microsoft.WindowsAppRuntime.1.5" MinVersion=""/>
  </Dependencies>
  <Extra><PackageDependency Name="Other.Package"/></Extra>)");
  auto dependencies = parse_package_dependencies(text);
  ASSERT_TRUE(dependencies.ok()) << display_package_error(dependencies.error());
  const std::vector<MsixPackageDependency> expected = {
      {"Microsoft.VCLibs.140.00.UWPDesktop", "CN=Microsoft", "14.0.30704.0", std::nullopt},
      {"Microsoft.WindowsAppRuntime.1.5", std::nullopt, std::nullopt, std::nullopt},
      {"Other.Package", std::nullopt, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(*dependencies, expected);
  EXPECT_EQ(framework_dependencies(*dependencies), (std::vector<MsixPackageDependency>{expected[0], expected[1]}));

  auto none = parse_package_dependencies(manifest(kIdentity));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(framework_dependencies({}).empty());
  EXPECT_EQ(display_package_error(parse_package_dependencies("<a>").error()),
            "failed to parse MSIX manifest: AppxManifest.xml: Start-end tags mismatch at offset 2");
}

TEST(MsixApplicationTest, ExecutableOfTheFirstApplicationOnly) {
  struct Case {
    std::string text;
    std::optional<std::string> executable;
  };
  const Case cases[] = {
      {manifest(kIdentity, R"(<Applications><Application Id="App" Executable="app\ChatGPT.exe"/></Applications>)"),
       "app\\ChatGPT.exe"},
      {manifest(
           kIdentity,
           R"(<Applications><Application Id="A" Executable=" x.exe "/><Application Executable="y.exe"/></Applications>)"),
       " x.exe "},
      {manifest(kIdentity, R"(<Applications><Application Id="A"/><Application Executable="y.exe"/></Applications>)"),
       std::nullopt},
      {manifest(kIdentity), std::nullopt},
      {"not xml at all", std::nullopt},
      {"<!DOCTYPE a><a><Application Executable='x.exe'/></a>", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(manifest_application_executable(c.text), c.executable) << c.text;
}

TEST(MsixValidationTest, NameVersionAndArchitecture) {
  const auto identity = [](std::string name, std::string version, std::string arch) {
    return MsixPackageIdentity{std::move(name), "CN=Vivid", std::move(version), std::move(arch), std::nullopt};
  };
  struct Case {
    MsixPackageIdentity identity;
    std::string version;
    std::optional<std::string> arch;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {identity("DideRI.Vivid", "1.2.3.0", "x64"), "1.2.3.0", std::nullopt, ""},
      {identity("DideRI.Vivid", "1.2.3.0", "ARM64"), "1.2.3.0", std::nullopt, ""},
      {identity("dideri.vivid", "1.2.3.0", "x64"), "1.2.3.0", std::nullopt,
       "unexpected package identity dideri.vivid; expected DideRI.Vivid"},
      {identity("DideRI.Vivid", "1.2.3.0", "x64"), "1.2.3", std::nullopt,
       "unexpected package version 1.2.3.0; expected 1.2.3"},
      {identity("DideRI.Vivid", "1.2.3.0", "X64"), "1.2.3.0", "AMD64", ""},
      {identity("DideRI.Vivid", "1.2.3.0", "neutral"), "1.2.3.0", "amd64", ""},
      {identity("DideRI.Vivid", "1.2.3.0", "x64"), "1.2.3.0", "X86_64", ""},
      {identity("DideRI.Vivid", "1.2.3.0", "amd64"), "1.2.3.0", "AMD64",
       "unexpected architecture amd64; expected AMD64"},
      {identity("DideRI.Vivid", "1.2.3.0", "arm64"), "1.2.3.0", "x64", "unexpected architecture arm64; expected x64"},
      {identity("DideRI.Vivid", "1.2.3.0", "ARM64"), "1.2.3.0", "aarch64", ""},
      {identity("DideRI.Vivid", "1.2.3.0", "Neutral"), "1.2.3.0", "arm64", ""},
      {identity("DideRI.Vivid", "1.2.3.0", "x64"), "1.2.3.0", "arm64", "unexpected architecture x64; expected arm64"},
      {identity("DideRI.Vivid", "1.2.3.0", "X86"), "1.2.3.0", "x86", ""},
      {identity("DideRI.Vivid", "1.2.3.0", "neutral"), "1.2.3.0", "x86",
       "unexpected architecture neutral; expected x86"},
      {identity("DideRI.Vivid", "1.2.3.0", "x64"), "1.2.3.0", "x86", "unexpected architecture x64; expected x86"},
  };
  for (const Case& c : cases) {
    const auto result =
        validate_msix_identity(c.identity, c.version, c.arch ? std::optional<std::string_view>(*c.arch) : std::nullopt);
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << c.identity.name << " " << c.identity.processor_architecture << " / "
                               << c.arch.value_or("-");
    } else {
      ASSERT_FALSE(result.ok()) << c.error;
      EXPECT_EQ(result.error(), PackageError::msix_manifest(c.error));
    }
  }
}

TEST(MsixValidationTest, MismatchIsAnErrorEvent) {
  std::vector<std::string> events;
  set_diagnostic_sink([&](DiagnosticLevel level, std::string_view target, std::string_view text) {
    events.push_back(std::string(level == DiagnosticLevel::Error ? "error " : "info ") + std::string(target) + " " +
                     std::string(text));
  });
  (void)validate_msix_identity({"Other", "p", "1", "x64", std::nullopt}, "1", std::nullopt);
  (void)validate_msix_identity({"DideRI.Vivid", "p", "1", "x64", std::nullopt}, "1", "x64");
  set_diagnostic_sink({});
  EXPECT_EQ(events,
            (std::vector<std::string>{
                "error wrenlow_windows_chatgpt::msix MSIX identity mismatch error=unexpected package identity Other; "
                "expected DideRI.Vivid",
                "info wrenlow_windows_chatgpt::msix MSIX identity validated name=DideRI.Vivid version=1 arch=x64"}));
}

TEST(MsixFrameworkTest, PrefixesInAnyAsciiCase) {
  for (const char* name : {"Microsoft.VCLibs.", "microsoft.vclibs.140.00.uwpdesktop", "Microsoft.WindowsAppRuntime.1.5",
                           "MICROSOFT.UI.XAML.2.8", "Microsoft.NET.Native.Framework.2.2"}) {
    EXPECT_TRUE(is_framework_package_name(name)) << name;
  }
  for (const char* name : {"Microsoft.VCLibs", "Microsoft.VCLibs140", "", "DideRI.Vivid", "Microsoft.NET.Native",
                           " Microsoft.VCLibs.140", "Microsoft.UI.Xam.1"}) {
    EXPECT_FALSE(is_framework_package_name(name)) << name;
  }
}

// Packages: the exact entry name, the CRC, UTF-8, and the two kinds of open failure.
TEST(MsixPackageTest, ManifestOutOfThePackage) {
  wrenlow::testing::TempFolder temp;
  const std::string good =
      manifest(kIdentity, R"(<Dependencies><PackageDependency Name="Microsoft.VCLibs.140.00"/></Dependencies>)");
  const fs::path package = temp / "good.msix";
  write_zip(package, {{"[Content_Types].xml", "<Types/>"}, {"AppxManifest.xml", good}, {"app/ChatGPT.exe", "MZ"}});
  std::vector<std::string> events;
  set_diagnostic_sink([&](DiagnosticLevel, std::string_view, std::string_view text) { events.emplace_back(text); });
  auto identity = read_msix_manifest(package);
  set_diagnostic_sink({});
  ASSERT_TRUE(identity.ok()) << display_package_error(identity.error());
  EXPECT_EQ(identity->name, "DideRI.Vivid");
  EXPECT_EQ(events, std::vector<std::string>{"MSIX identity name=DideRI.Vivid version=26.311.1.0 arch=x64"});
  auto dependencies = read_msix_dependencies(package);
  ASSERT_TRUE(dependencies.ok());
  EXPECT_EQ(*dependencies, (std::vector<MsixPackageDependency>{{"Microsoft.VCLibs.140.00", {}, {}, {}}}));

  // The manifest stored uncompressed with one byte of it changed: the CRC no longer matches.
  const fs::path damaged = temp / "damaged.msix";
  write_zip(damaged, {{"AppxManifest.xml", good, false, true}});
  std::string bytes = wrenlow::testing::read_text(damaged);
  const auto at = bytes.find("26.311.1.0");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = '3';
  wrenlow::testing::write_text(damaged, bytes);

  const fs::path wrong_case = temp / "case.msix";
  write_zip(wrong_case, {{"AppxManifest.XML", good}});
  const fs::path nested = temp / "nested.msix";
  write_zip(nested, {{"app/AppxManifest.xml", good}});
  const fs::path latin1 = temp / "latin1.msix";
  write_zip(latin1, {{"AppxManifest.xml", manifest(R"(<Identity Name="Caf)"
                                                   "\xE9"
                                                   R"(" Publisher="p" Version="v" ProcessorArchitecture="a"/>)")}});
  const fs::path no_identity = temp / "no-identity.msix";
  write_zip(no_identity, {{"AppxManifest.xml", manifest("")}});
  const fs::path not_zip = temp / "not-zip.msix";
  wrenlow::testing::write_text(not_zip, "MZ this is no archive");

  struct Case {
    fs::path package;
    std::string display;
  };
  const Case cases[] = {
      {damaged, "failed to parse MSIX manifest: decode AppxManifest.xml: CRC error"},
      {wrong_case, "failed to parse MSIX manifest: read AppxManifest.xml: No such file"},
      {nested, "failed to parse MSIX manifest: read AppxManifest.xml: No such file"},
      {latin1,
       "failed to parse MSIX manifest: decode AppxManifest.xml: invalid utf-8 sequence of 1 bytes from index 220"},
      {no_identity, "failed to parse MSIX manifest: AppxManifest.xml missing Identity"},
      {not_zip, "failed to parse MSIX manifest: open MSIX zip: Not a zip archive"},
      {temp / "missing.msix", "io error: open MSIX: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto read = read_msix_manifest(c.package);
    ASSERT_FALSE(read.ok()) << c.package;
    EXPECT_EQ(display_package_error(read.error()), c.display) << c.package;
    auto deps = read_msix_dependencies(c.package);
    if (c.package != no_identity) {
      ASSERT_FALSE(deps.ok()) << c.package;
      EXPECT_EQ(display_package_error(deps.error()), c.display) << c.package;
    }
  }
}

}  // namespace
}  // namespace wrenlow::packages
