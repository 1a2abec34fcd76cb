#include "packages/msix.h"

#include <array>

#include "base/text.h"
#include "packages/curl.h"
#include "packages/diagnostics.h"
#include "xml_document.h"
#include "zip_package.h"

namespace wrenlow::packages {
namespace {

constexpr std::string_view kTarget = "wrenlow_windows_chatgpt::msix";

constexpr std::array<std::string_view, 4> kFrameworkPrefixes = {"Microsoft.VCLibs.", "Microsoft.WindowsAppRuntime.",
                                                                "Microsoft.UI.Xaml.", "Microsoft.NET.Native."};

PackageResult<std::string> manifest_text_of_package(const std::filesystem::path& package) {
  auto archive = open_zip_package(package);
  if (!archive.ok()) {
    const ZipOpenFailure& failure = archive.error();
    if (failure.file) return err(PackageError::io("open MSIX: " + failure.text));
    return err(PackageError::msix_manifest("open MSIX zip: " + failure.text));
  }
  zip_t* zip = archive->get();
  const zip_int64_t index = zip_name_locate(zip, "AppxManifest.xml", 0);
  if (index < 0) return err(PackageError::msix_manifest("read AppxManifest.xml: " + zip_archive_error_text(zip)));
  ZipEntry entry(zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0));
  if (!entry) return err(PackageError::msix_manifest("read AppxManifest.xml: " + zip_archive_error_text(zip)));
  auto bytes = read_zip_entry(entry.get());
  if (!bytes.ok()) return err(PackageError::msix_manifest("decode AppxManifest.xml: " + bytes.error()));
  if (auto problem = utf8_error_message(*bytes)) {
    return err(PackageError::msix_manifest("decode AppxManifest.xml: " + *problem));
  }
  return std::move(*bytes);
}

PackageResult<std::unique_ptr<pugi::xml_document>> parse_manifest(std::string_view text) {
  auto document = parse_xml_document(text);
  if (!document.ok()) return err(PackageError::msix_manifest("AppxManifest.xml: " + document.error()));
  return std::move(*document);
}

std::optional<std::string> trimmed_attribute(const pugi::xml_node& element, std::string_view name) {
  const auto value = xml_attribute(element, name);
  if (!value) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Expected architectures that stand for the same machine under several names.
bool architecture_matches(std::string_view actual, std::string_view expected) {
  const std::string have = to_ascii_lower(actual);
  const std::string want = to_ascii_lower(expected);
  if (want == "x64" || want == "amd64" || want == "x86_64") return have == "x64" || have == "neutral";
  if (want == "arm64" || want == "aarch64") return have == "arm64" || have == "neutral";
  return have == want;
}

PackageStatus mismatch(std::string message) {
  emit_diagnostic(DiagnosticLevel::Error, kTarget, "MSIX identity mismatch error=" + message);
  return err(PackageError::msix_manifest(std::move(message)));
}

}  // namespace

PackageResult<MsixPackageIdentity> parse_msix_identity(std::string_view manifest) {
  WRENLOW_TRY(auto document, parse_manifest(manifest));
  const pugi::xml_node identity = first_xml_element(*document, "Identity");
  if (!identity) return err(PackageError::msix_manifest("AppxManifest.xml missing Identity"));
  MsixPackageIdentity result;
  const std::pair<std::string_view, std::string*> required[] = {
      {"Name", &result.name},
      {"Publisher", &result.publisher},
      {"Version", &result.version},
      {"ProcessorArchitecture", &result.processor_architecture}};
  for (const auto& [attribute, field] : required) {
    const auto value = xml_attribute(identity, attribute);
    if (!value) return err(PackageError::msix_manifest("Identity missing " + std::string(attribute)));
    *field = std::string(*value);
  }
  result.resource_id = trimmed_attribute(identity, "ResourceId");
  return result;
}

PackageResult<std::vector<MsixPackageDependency>> parse_package_dependencies(std::string_view manifest) {
  WRENLOW_TRY(auto document, parse_manifest(manifest));
  std::vector<MsixPackageDependency> dependencies;
  for_each_xml_element(*document, "PackageDependency", [&](const pugi::xml_node& element) {
    if (auto name = trimmed_attribute(element, "Name")) {
      dependencies.push_back({std::move(*name), trimmed_attribute(element, "Publisher"),
                              trimmed_attribute(element, "MinVersion"),
                              trimmed_attribute(element, "ProcessorArchitecture")});
    }
    return true;
  });
  return dependencies;
}

std::optional<std::string> manifest_application_executable(std::string_view manifest) {
  auto document = parse_xml_document(manifest);
  if (!document.ok()) return std::nullopt;
  const pugi::xml_node application = first_xml_element(**document, "Application");
  if (!application) return std::nullopt;
  const auto executable = xml_attribute(application, "Executable");
  if (!executable) return std::nullopt;
  return std::string(*executable);
}

PackageResult<MsixPackageIdentity> read_msix_manifest(const std::filesystem::path& package) {
  WRENLOW_TRY(const std::string text, manifest_text_of_package(package));
  WRENLOW_TRY(MsixPackageIdentity identity, parse_msix_identity(text));
  emit_diagnostic(DiagnosticLevel::Info, kTarget,
                  "MSIX identity name=" + identity.name + " version=" + identity.version +
                      " arch=" + identity.processor_architecture);
  return identity;
}

PackageResult<std::vector<MsixPackageDependency>> read_msix_dependencies(const std::filesystem::path& package) {
  WRENLOW_TRY(const std::string text, manifest_text_of_package(package));
  return parse_package_dependencies(text);
}

PackageStatus validate_msix_identity(const MsixPackageIdentity& identity, std::string_view expected_version,
                                     std::optional<std::string_view> expected_architecture) {
  if (identity.name != kExpectedMsixPackageName) {
    return mismatch("unexpected package identity " + identity.name + "; expected " +
                    std::string(kExpectedMsixPackageName));
  }
  if (identity.version != expected_version) {
    return mismatch("unexpected package version " + identity.version + "; expected " + std::string(expected_version));
  }
  if (expected_architecture && !architecture_matches(identity.processor_architecture, *expected_architecture)) {
    return mismatch("unexpected architecture " + identity.processor_architecture + "; expected " +
                    std::string(*expected_architecture));
  }
  emit_diagnostic(DiagnosticLevel::Info, kTarget,
                  "MSIX identity validated name=" + identity.name + " version=" + identity.version +
                      " arch=" + identity.processor_architecture);
  return {};
}

bool is_framework_package_name(std::string_view name) {
  for (std::string_view prefix : kFrameworkPrefixes) {
    if (name.size() >= prefix.size() && equals_ignore_ascii_case(name.substr(0, prefix.size()), prefix)) return true;
  }
  return false;
}

std::vector<MsixPackageDependency> framework_dependencies(const std::vector<MsixPackageDependency>& dependencies) {
  std::vector<MsixPackageDependency> frameworks;
  for (const auto& dependency : dependencies) {
    if (is_framework_package_name(dependency.name)) frameworks.push_back(dependency);
  }
  return frameworks;
}

}  // namespace wrenlow::packages
