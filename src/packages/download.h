// The package download: through the system curl into a partial file beside the destination,
// resumed where an earlier call stopped, published by a rename once complete; and file digests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "packages/curl.h"
#include "packages/error.h"

namespace wrenlow::packages {

// Hears whole-file sizes of the partial file, resumed bytes included.
using DownloadProgress = std::function<void(std::uint64_t)>;

// Downloads `url` to `destination`. Only one download runs in the process at a time. `max_bytes`
// is curl's "--max-filesize", and a partial file that grows past it ends the call (deleted).
PackageStatus download_windows_package(std::string_view url, const std::filesystem::path& destination,
                                       std::uint64_t max_bytes, const DownloadProgress& progress,
                                       const CurlSettings& settings = {});

// The destination's sibling "<file name>.part" ("download.part" without a usable file name).
std::filesystem::path partial_download_path(const std::filesystem::path& destination);

struct DownloadRequest {
  std::string url;
  std::filesystem::path partial;
  std::uint64_t max_bytes = 0;
  bool resume = false;
  DownloadProgress progress;
};

struct CurlDownloadOutcome {
  enum class Kind { Success, CurlFailed, RunFailed, TooLarge };
  Kind kind = Kind::Success;
  std::int32_t exit_code = 0;  // CurlFailed
  std::string stderr_text;     // CurlFailed: decoded with replacement
  std::string message;         // RunFailed, TooLarge: the finished text
};

struct DownloadAttempt {
  bool ok = false;
  std::string failure;
  // The partial file grew past max_bytes and is gone; no other attempt follows.
  bool too_large = false;
};

// One attempt: the preferred options, then the fallbacks for an older curl and the one retry
// without the revocation check, each at most once.
DownloadAttempt probe_curl_download_options(const DownloadRequest& request, const CurlSettings& settings = {});

// One curl run with the given switches.
CurlDownloadOutcome run_curl_download(const DownloadRequest& request, bool use_silent_flags, bool ssl_no_revoke,
                                      bool retry_all_errors, const CurlSettings& settings = {});

// SHA-256 of the file, streamed in 128 KiB reads: 64 lower-case hexadecimal digits.
PackageResult<std::string> sha256_file(const std::filesystem::path& path);

// Each byte as two lower-case hexadecimal digits.
std::string hex_encode_digest(std::span<const std::uint8_t> bytes);

}  // namespace wrenlow::packages
