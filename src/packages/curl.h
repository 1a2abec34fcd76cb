// The system curl: where it is, one text fetch over HTTPS bounded in time and size, and the
// pieces the package download shares with it (the one retry without the revocation check, the
// failure message with its note on proxy settings).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "packages/error.h"
#include "packages/process.h"

namespace wrenlow::packages {

// The largest text body accepted, and curl's "--max-filesize" for texts.
inline constexpr std::uint64_t kTextLimit = 8388608;

// What curl work reads from its surroundings, and its time constants. The defaults are this
// process's environment and the fixed deadlines; tests put their own in. The proxy note of a
// failure always names the variables of this process, which curl inherits.
struct CurlSettings {
  EnvironmentLookup environment;  // empty: the process environment
  std::chrono::milliseconds text_deadline = std::chrono::seconds(75);
  ProcessDeadlines download_deadlines{std::chrono::seconds(120), std::chrono::seconds(7200)};
  WatchTiming timing{};
};

// The response body of an HTTPS GET, as UTF-8 text.
PackageResult<std::string> fetch_windows_text(std::string_view url, const CurlSettings& settings = {});
// The body of fetch_windows_text: one run, and one more without the revocation check when that
// check could not reach its server.
PackageResult<std::string> fetch_text_with_curl(std::string_view url, const CurlSettings& settings = {});
// One curl run for a text. Standard output is never held beyond kTextLimit + 1 bytes: a longer
// body ends the run with `limit_reached` set.
PackageResult<ProcessOutput> run_curl_text_request(std::string_view url, bool ssl_no_revoke,
                                                   const CurlSettings& settings = {});

// System32\curl.exe under SystemRoot (else WINDIR) when it exists there, else the bare "curl".
std::string system_curl_path(const CurlSettings& settings = {});
// The arguments before all others.
std::vector<std::string> curl_extra_args(bool ssl_no_revoke);
// Windows' TLS stack could not reach the certificate revocation server.
bool is_revocation_offline_failure(std::int32_t exit_code, std::string_view stderr_text);
// The host part of a URL, for messages; a port or user part stays in it.
std::string url_host(std::string_view url);

// "curl failed for host=… exit=…: stderr='…'", with the proxy note of this process's variables
// after a network exit code.
std::string curl_failure_message(std::string_view host, std::int32_t exit_code, std::string_view stderr_bytes);
// Which proxy variables are present among `environment_names` (compared without regard to case).
std::string proxy_environment_note(const std::vector<std::string>& environment_names);

// The strict UTF-8 decoder's message for bytes that are not UTF-8, or nothing when they are.
std::optional<std::string> utf8_error_message(std::string_view bytes);

}  // namespace wrenlow::packages
