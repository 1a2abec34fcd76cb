#include "packages/curl.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "base/path_text.h"
#include "base/text.h"
#include "packages/diagnostics.h"
#include "platform/environment.h"
#include "platform/environment_names.h"

namespace wrenlow::packages {
namespace {

constexpr std::string_view kTarget = "wrenlow_windows_chatgpt::sys";

constexpr std::array<std::string_view, 4> kProxyVariables = {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "NO_PROXY"};

// curl's codes for proxy and host resolution, connection, time-out, TLS and certificate failures.
constexpr std::array<std::int32_t, 19> kNetworkExitCodes = {5,  6,  7,  28, 35, 52, 53, 54, 55, 56,
                                                            58, 59, 60, 67, 77, 80, 82, 83, 91};

EnvironmentLookup environment_of(const CurlSettings& settings) {
  return settings.environment ? settings.environment : platform::process_environment();
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::optional<std::string> utf8_error_message(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const std::size_t n = bytes.size();
  auto invalid = [](std::size_t from, int length) {
    return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " + std::to_string(from);
  };
  auto incomplete = [](std::size_t from) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(from);
  };
  std::size_t i = 0;
  while (i < n) {
    const unsigned char first = at(i);
    if (first < 0x80) {
      ++i;
      continue;
    }
    int width = 0;
    if (first >= 0xC2 && first <= 0xDF)
      width = 2;
    else if (first >= 0xE0 && first <= 0xEF)
      width = 3;
    else if (first >= 0xF0 && first <= 0xF4)
      width = 4;
    if (width == 0) return invalid(i, 1);
    if (i + 1 >= n) return incomplete(i);
    const unsigned char second = at(i + 1);
    bool second_ok = is_continuation(second);
    if (first == 0xE0)
      second_ok = second >= 0xA0 && second <= 0xBF;
    else if (first == 0xED)
      second_ok = second >= 0x80 && second <= 0x9F;
    else if (first == 0xF0)
      second_ok = second >= 0x90 && second <= 0xBF;
    else if (first == 0xF4)
      second_ok = second >= 0x80 && second <= 0x8F;
    if (!second_ok) return invalid(i, 1);
    for (int k = 2; k < width; ++k) {
      if (i + static_cast<std::size_t>(k) >= n) return incomplete(i);
      if (!is_continuation(at(i + static_cast<std::size_t>(k)))) return invalid(i, k);
    }
    i += static_cast<std::size_t>(width);
  }
  return std::nullopt;
}

std::string system_curl_path(const CurlSettings& settings) {
  const EnvironmentLookup environment = environment_of(settings);
  std::optional<std::string> root = environment("SystemRoot");
  if (!root) root = environment("WINDIR");
  if (root) {
    const std::filesystem::path candidate = path_from_utf8(*root) / "System32" / "curl.exe";
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec)) return path_to_utf8(candidate);
  }
  return "curl";
}

std::vector<std::string> curl_extra_args(bool ssl_no_revoke) {
  if (ssl_no_revoke) return {"--ssl-no-revoke"};
  return {};
}

bool is_revocation_offline_failure(std::int32_t exit_code, std::string_view stderr_text) {
  if (exit_code != 35) return false;
  const std::string lower = to_ascii_lower(stderr_text);
  if (lower.find("schannel") == std::string::npos) return false;
  return stderr_text.find("CRYPT_E_REVOCATION_OFFLINE") != std::string_view::npos ||
         lower.find("0x80092013") != std::string::npos;
}

std::string url_host(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  const auto end = std::min(rest.find('/'), rest.find("://"));
  return std::string(rest.substr(0, end));
}

std::string proxy_environment_note(const std::vector<std::string>& environment_names) {
  std::string present;
  for (std::string_view variable : kProxyVariables) {
    const bool found = std::any_of(environment_names.begin(), environment_names.end(),
                                   [&](const std::string& name) { return equals_ignore_ascii_case(name, variable); });
    if (!found) continue;
    if (!present.empty()) present += ", ";
    present += variable;
  }
  if (present.empty()) {
    return "no curl proxy environment variables are set; Windows system proxy/PAC may not be used automatically";
  }
  return "curl proxy environment variables set: " + present;
}

std::string curl_failure_message(std::string_view host, std::int32_t exit_code, std::string_view stderr_bytes) {
  const std::string decoded = utf8_lossy(stderr_bytes);
  std::string message = "curl failed for host=" + std::string(host) + " exit=" + std::to_string(exit_code) +
                        ": stderr='" + std::string(trim_white_space(decoded)) + "'";
  if (std::find(kNetworkExitCodes.begin(), kNetworkExitCodes.end(), exit_code) != kNetworkExitCodes.end()) {
    message += "; " + proxy_environment_note(platform::environment_variable_names());
  }
  return message;
}

PackageResult<ProcessOutput> run_curl_text_request(std::string_view url, bool ssl_no_revoke,
                                                   const CurlSettings& settings) {
  Command command;
  command.program = system_curl_path(settings);
  command.args = curl_extra_args(ssl_no_revoke);
  for (const char* arg : {"-fsSL", "--proto", "=https", "--proto-redir", "=https", "--connect-timeout", "20",
                          "--max-time", "60", "--max-filesize"}) {
    command.args.emplace_back(arg);
  }
  command.args.push_back(std::to_string(kTextLimit));
  command.args.emplace_back(url);
  command.stdin_mode = platform::StdinMode::Null;

  // curl's own size limit does not hold for a body of unknown length, so the runner stops
  // reading one byte past the limit and ends curl there.
  RunLimits limits;
  limits.stdout_bytes = kTextLimit + 1;
  auto output = run_with_deadlines(std::move(command), ProcessDeadlines{std::nullopt, settings.text_deadline},
                                   settings.timing, limits);
  if (!output.ok()) return err(PackageError::io("curl: " + display_process_run_error(output.error())));
  return std::move(*output);
}

PackageResult<std::string> fetch_text_with_curl(std::string_view url, const CurlSettings& settings) {
  const std::string host = url_host(url);
  WRENLOW_TRY(ProcessOutput output, run_curl_text_request(url, false, settings));
  if (!output.limit_reached && output.exit_code() != 0 &&
      is_revocation_offline_failure(output.exit_code(), utf8_lossy(output.stderr_bytes))) {
    emit_diagnostic(DiagnosticLevel::Warn, kTarget,
                    "Windows curl Schannel revocation check failed; retrying with --ssl-no-revoke source=" + host);
    WRENLOW_TRY(ProcessOutput retried, run_curl_text_request(url, true, settings));
    output = std::move(retried);
  }
  const auto too_long = [] {
    return PackageError::io("text response exceeded " + std::to_string(kTextLimit) + " bytes");
  };
  // Cut short at the limit: what curl's exit then says is about being ended, not about the body.
  if (output.limit_reached) return err(too_long());
  if (output.exit_code() != 0) {
    return err(PackageError::io(curl_failure_message(host, output.exit_code(), output.stderr_bytes)));
  }
  if (output.stdout_bytes.size() > kTextLimit) return err(too_long());
  if (auto message = utf8_error_message(output.stdout_bytes)) return err(PackageError::io(*message));
  return std::move(output.stdout_bytes);
}

PackageResult<std::string> fetch_windows_text(std::string_view url, const CurlSettings& settings) {
  return fetch_text_with_curl(url, settings);
}

}  // namespace wrenlow::packages
