// The program's self-update: asks the update endpoint whether a newer version exists (204 means
// none), downloads the package with progress, verifies its minisign signature against the public
// key of the application context, and only then replaces the executable with exactly the verified
// bytes. No UI and no threads of its own: the plugin commands run these on the task pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "base/result.h"
#include "json/value.h"

namespace wrenlow::app {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // tried in order; placeholders filled per check
  std::string pubkey;                  // Base64 of the minisign public key file
  app::SemanticVersion current_version;
  std::string target = "linux";
  std::string arch = "x86_64";
  std::filesystem::path executable;    // what an install replaces
  bool https_only = true;              // release builds; tests talk plain HTTP on loopback
  std::optional<std::string> ca_file;  // tests: a throwaway CA
};

// What the endpoint announced for this platform.
struct UpdateManifest {
  std::string version;                  // as the endpoint wrote it
  std::optional<std::string> notes;     // "notes"
  std::optional<std::string> pub_date;  // "pub_date"
  std::string url;                      // the package
  std::string signature;                // Base64 of the package's minisign signature file
  json::Value raw;                      // the whole answer
};

struct FoundUpdate {
  std::string current_version;
  app::SemanticVersion version;
  UpdateManifest manifest;
};

// "{{target}}", "{{arch}}", "{{current_version}}" (and "{{bundle_type}}") filled in.
std::string fill_endpoint(std::string_view endpoint, const UpdaterSettings& settings);

// Reads the endpoint's JSON answer: either one entry for every platform under "platforms"
// ("<target>-<arch>": {url, signature}) or a single url and signature at the top.
Result<UpdateManifest> parse_update_manifest(std::string_view json, std::string_view platform_key);

// Nothing when there is no update: the endpoint answered 204, or its version is not newer than
// the running one.
Result<std::optional<FoundUpdate>> check_for_update(const UpdaterSettings& settings, std::chrono::milliseconds timeout);

struct DownloadProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> chunk;
  std::function<void()> finished;
};

// Downloads the package and answers its bytes once the signature verified.
Result<std::vector<std::uint8_t>> download_verified_update(const UpdaterSettings& settings, const FoundUpdate& update,
                                                           const DownloadProgress& progress);

// Replaces `settings.executable` with `verified` in one step (write beside it, flush, rename).
Status<> install_update(const UpdaterSettings& settings, const std::vector<std::uint8_t>& verified);

}  // namespace wrenlow::app
