// The package mirror's manifest and the choice of the one package this machine should use.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/paths.h"
#include "json/json.h"
#include "packages/error.h"

namespace wrenlow::packages {

struct WindowsArchitectureSource {
  std::optional<std::string> version;
  std::optional<std::string> appVersion;
  std::optional<std::string> packageMoniker;
  std::optional<std::string> architecture;
  std::optional<std::uint64_t> contentLength;
  std::optional<std::string> lastModified;
  std::optional<std::string> etag;
  // false withdraws this architecture's package.
  std::optional<bool> downloadable;
};
WRENLOW_JSON_RECORD(WindowsArchitectureSource, optional("version", &WindowsArchitectureSource::version),
                    optional("appVersion", &WindowsArchitectureSource::appVersion),
                    optional("packageMoniker", &WindowsArchitectureSource::packageMoniker),
                    optional("architecture", &WindowsArchitectureSource::architecture),
                    optional("contentLength", &WindowsArchitectureSource::contentLength),
                    optional("lastModified", &WindowsArchitectureSource::lastModified),
                    optional("etag", &WindowsArchitectureSource::etag),
                    optional("downloadable", &WindowsArchitectureSource::downloadable));

struct WindowsUpdateManifest {
  std::optional<std::string> storeProductId;
  std::optional<std::string> packageIdentity;
};
WRENLOW_JSON_RECORD(WindowsUpdateManifest, optional("storeProductId", &WindowsUpdateManifest::storeProductId),
                    optional("packageIdentity", &WindowsUpdateManifest::packageIdentity));

struct WindowsSource {
  std::optional<std::string> version;
  std::optional<std::string> appVersion;
  std::optional<std::string> packageMoniker;
  std::optional<std::string> architecture;
  std::optional<std::uint64_t> contentLength;
  std::optional<std::string> lastModified;
  std::optional<std::string> etag;
  std::optional<std::string> productId;
  std::optional<WindowsUpdateManifest> updateManifest;
  // Keys as written; a key repeated in the object keeps its last value.
  std::map<std::string, WindowsArchitectureSource> architectures;
};
WRENLOW_JSON_RECORD(WindowsSource, optional("version", &WindowsSource::version),
                    optional("appVersion", &WindowsSource::appVersion),
                    optional("packageMoniker", &WindowsSource::packageMoniker),
                    optional("architecture", &WindowsSource::architecture),
                    optional("contentLength", &WindowsSource::contentLength),
                    optional("lastModified", &WindowsSource::lastModified), optional("etag", &WindowsSource::etag),
                    optional("productId", &WindowsSource::productId),
                    optional("updateManifest", &WindowsSource::updateManifest),
                    defaulted("architectures", &WindowsSource::architectures));

struct Sources {
  WindowsSource windows;
};
WRENLOW_JSON_RECORD(Sources, required("windows", &Sources::windows));

struct MirrorManifest {
  std::uint64_t schemaVersion = 0;
  std::optional<std::string> codexVersion;
  std::optional<std::string> publishedAt;
  Sources sources;
};
WRENLOW_JSON_RECORD(MirrorManifest, required("schemaVersion", &MirrorManifest::schemaVersion),
                    optional("codexVersion", &MirrorManifest::codexVersion),
                    optional("publishedAt", &MirrorManifest::publishedAt),
                    required("sources", &MirrorManifest::sources));

// The package chosen for this machine; a plain value owned by the caller.
struct WindowsPackageSelection {
  std::optional<std::uint64_t> content_length;
  std::string version;  // the app version
  std::string package_version;
  std::string package_moniker;
  std::optional<std::string> last_modified;
  std::optional<std::string> architecture;
  std::optional<std::string> selected_architecture;  // "x64" or "arm64" when an entry was chosen
  std::optional<std::string> etag;
  std::optional<std::string> product_id;
  std::optional<std::string> package_identity;

  bool operator==(const WindowsPackageSelection&) const = default;
};

// Reads the manifest and chooses the package for the architecture this machine reports.
PackageResult<WindowsPackageSelection> parse_windows_manifest(std::string_view manifest_text);

// The same choice for a given architecture name.
PackageResult<WindowsPackageSelection> select_windows_package(std::string_view manifest_text,
                                                              std::string_view architecture);

// The machine's native architecture as the system reports it ("x64", "arm64", or another name),
// or why it could not say.
using NativeArchitectureQuery = std::function<Result<std::string>()>;

// "x64" or "arm64": the native machine when the system names one of the two, else the processor
// variables of the environment, else the architecture this program is built for.
std::string detect_windows_arch();
std::string detect_windows_arch(const NativeArchitectureQuery& native, const EnvironmentLookup& environment);

// "x64", "arm64" or nothing.
std::optional<std::string> normalize_windows_arch(std::string_view text);

}  // namespace wrenlow::packages
