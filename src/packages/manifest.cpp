#include "packages/manifest.h"

#include "base/text.h"
#include "packages/diagnostics.h"
#include "platform/environment.h"
#include "platform/system_info.h"

namespace wrenlow::packages {
namespace {

constexpr std::string_view kTarget = "wrenlow_windows_chatgpt::manifest";

PackageError unavailable(std::string_view arch) {
  return PackageError::manifest("Windows " + std::string(arch) +
                                " package is not available in the current mirror manifest");
}

// The moniker later names a file in the downloads folder, so it has to be one plain file name:
// anything that could climb out of that folder or name a stream or device is refused.
bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

template <class T>
std::optional<T> first_of(const std::optional<T>& a, const std::optional<T>& b) {
  return a ? a : b;
}

}  // namespace

std::optional<std::string> normalize_windows_arch(std::string_view text) {
  const std::string name = to_ascii_lower(trim_white_space(text));
  if (name == "x64" || name == "amd64" || name == "x86_64") return "x64";
  if (name == "arm64" || name == "aarch64") return "arm64";
  return std::nullopt;
}

std::string detect_windows_arch(const NativeArchitectureQuery& native, const EnvironmentLookup& environment) {
  if (native) {
    if (auto machine = native(); machine.ok() && (*machine == "x64" || *machine == "arm64")) return *machine;
  }
  std::optional<std::string> value = environment("PROCESSOR_ARCHITEW6432");
  if (!value || !is_valid_utf8(*value)) value = environment("PROCESSOR_ARCHITECTURE");
  if (value && is_valid_utf8(*value) && normalize_windows_arch(*value) == "arm64") return "arm64";
  return "x64";
}

std::string detect_windows_arch() {
  return detect_windows_arch(platform::native_architecture, platform::process_environment());
}

PackageResult<WindowsPackageSelection> select_windows_package(std::string_view text, std::string_view architecture) {
  emit_diagnostic(DiagnosticLevel::Debug, kTarget, "parse Windows manifest start len=" + std::to_string(text.size()));
  auto parsed = json::from_json<MirrorManifest>(text);
  if (!parsed.ok()) {
    emit_diagnostic(DiagnosticLevel::Warn, kTarget, "parse Windows manifest failed error=" + parsed.error());
    return err(PackageError::manifest("json: " + parsed.error()));
  }
  const MirrorManifest& manifest = *parsed;
  if (manifest.schemaVersion < 2) {
    auto error = PackageError::manifest("unsupported schemaVersion " + std::to_string(manifest.schemaVersion));
    emit_diagnostic(DiagnosticLevel::Warn, kTarget,
                    "parse Windows manifest failed error=" + display_package_error(error));
    return err(std::move(error));
  }

  const std::string requested = normalize_windows_arch(architecture).value_or("x64");
  const WindowsSource& windows = manifest.sources.windows;
  const WindowsArchitectureSource* entry = nullptr;
  if (!windows.architectures.empty()) {
    // The map visits keys in ascending byte order, which decides between keys that mean the same.
    for (const auto& [key, source] : windows.architectures) {
      if (normalize_windows_arch(key) == requested) {
        entry = &source;
        break;
      }
    }
    if (!entry && requested == "arm64") return err(unavailable("arm64"));
  }
  if (entry && entry->downloadable == false) return err(unavailable(requested));

  WindowsPackageSelection selection;
  const std::optional<std::string> package_version = first_of(entry ? entry->version : std::nullopt, windows.version);
  if (!package_version) return err(PackageError::manifest("missing Windows version"));
  selection.package_version = *package_version;
  selection.version =
      first_of(first_of(entry ? entry->appVersion : std::nullopt, windows.appVersion), manifest.codexVersion)
          .value_or(selection.package_version);
  const std::optional<std::string>& moniker = entry ? entry->packageMoniker : windows.packageMoniker;
  if (!moniker) return err(PackageError::manifest("missing Windows packageMoniker"));
  if (!is_plain_file_name(*moniker)) {
    return err(PackageError::manifest("Windows packageMoniker is not a plain file name"));
  }
  selection.package_moniker = *moniker;

  if (entry) {
    selection.content_length = entry->contentLength;
    selection.architecture = entry->architecture ? entry->architecture : std::optional<std::string>(requested);
    selection.selected_architecture = requested;
    selection.etag = entry->etag;
  } else {
    selection.content_length = windows.contentLength;
    selection.architecture = windows.architecture;
    selection.etag = windows.etag;
  }
  selection.last_modified =
      first_of(first_of(entry ? entry->lastModified : std::nullopt, windows.lastModified), manifest.publishedAt);
  const WindowsUpdateManifest* update = windows.updateManifest ? &*windows.updateManifest : nullptr;
  selection.product_id = first_of(update ? update->storeProductId : std::nullopt, windows.productId);
  selection.package_identity = update ? update->packageIdentity : std::nullopt;

  emit_diagnostic(DiagnosticLevel::Debug, kTarget,
                  "parse Windows manifest succeeded version=" + selection.version + " package_version=" +
                      selection.package_version + " package_moniker=" + selection.package_moniker +
                      " arch=" + selection.architecture.value_or("unknown"));
  return selection;
}

PackageResult<WindowsPackageSelection> parse_windows_manifest(std::string_view manifest_text) {
  return select_windows_package(manifest_text, detect_windows_arch());
}

}  // namespace wrenlow::packages
