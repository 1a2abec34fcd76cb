#include "packages/download.h"

#include <atomic>

#include "base/digest.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "base/text.h"
#include "packages/diagnostics.h"

namespace wrenlow::packages {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "wrenlow_windows_chatgpt::download";

std::atomic<bool> download_active{false};

// Clears the flag on every way out of the call that set it.
struct ActiveDownload {
  ~ActiveDownload() { download_active.store(false); }
};

std::uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

void remove_ignoring_failure(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The server would not resume (an HTTP error, the size limit, or no byte ranges at all): the
// partial file is of no more use. Exit 33 joins 22 and 63, else a server that ignores Range
// would keep the partial file, and with it fail every later call.
bool partial_is_useless(std::string_view failure) {
  return failure.find("exit=22:") != std::string_view::npos || failure.find("exit=63:") != std::string_view::npos ||
         failure.find("exit=33:") != std::string_view::npos;
}

bool is_unknown_option(const CurlDownloadOutcome& outcome, std::string_view option) {
  if (outcome.kind != CurlDownloadOutcome::Kind::CurlFailed || outcome.exit_code != 2) return false;
  const std::string_view text = outcome.stderr_text;
  return text.find(option) != std::string_view::npos &&
         (text.find("is unknown") != std::string_view::npos || text.find("unknown option") != std::string_view::npos);
}

std::string destination_name(const fs::path& destination) {
  const std::string name = path_to_utf8(destination.filename());
  return name.empty() || !is_valid_utf8(name) ? "download" : name;
}

void event(DiagnosticLevel level, const std::string& text) { emit_diagnostic(level, kTarget, text); }

PackageStatus download_with_resume(std::string_view url, const fs::path& destination, std::uint64_t max_bytes,
                                   const DownloadProgress& progress, const CurlSettings& settings) {
  const std::string host = url_host(url);
  if (const fs::path parent = destination.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return err(PackageError::io("create staging dir: " + os_error_text(ec)));
  }

  DownloadRequest request;
  request.url = std::string(url);
  request.partial = partial_download_path(destination);
  request.max_bytes = max_bytes;
  request.progress = progress;
  {
    std::error_code ec;
    const auto size = fs::file_size(request.partial, ec);
    request.resume = !ec && size != 0;
  }
  event(DiagnosticLevel::Info, "Windows download start source=" + host + " dest=" + destination_name(destination) +
                                   " resume=" + (request.resume ? "true" : "false") +
                                   " max_bytes=" + std::to_string(max_bytes));

  DownloadAttempt first = probe_curl_download_options(request, settings);
  if (!first.ok) {
    if (first.too_large) return err(PackageError::io(first.failure));
    if (request.resume && partial_is_useless(first.failure)) {
      remove_ignoring_failure(request.partial);
      event(DiagnosticLevel::Warn,
            "Windows resume failed; retrying fresh source=" + host + " first_err=" + first.failure);
      request.resume = false;
      DownloadAttempt fresh = probe_curl_download_options(request, settings);
      if (!fresh.ok) {
        if (fresh.too_large) return err(PackageError::io(fresh.failure));
        if (partial_is_useless(fresh.failure)) remove_ignoring_failure(request.partial);
        return err(
            PackageError::io("resume failed (" + first.failure + "); fresh download failed (" + fresh.failure + ")"));
      }
    } else if (request.resume) {
      event(DiagnosticLevel::Warn,
            "Windows resume interrupted; keeping partial source=" + host + " err=" + first.failure);
      return err(PackageError::io(first.failure));
    } else {
      if (partial_is_useless(first.failure)) remove_ignoring_failure(request.partial);
      return err(PackageError::io(first.failure));
    }
  }

  std::error_code ec;
  if (fs::exists(destination, ec)) {
    fs::remove(destination, ec);
    if (ec) return err(PackageError::io("remove previous download: " + os_error_text(ec)));
  }
  fs::rename(request.partial, destination, ec);
  if (ec) return err(PackageError::io("publish download: " + os_error_text(ec)));
  event(DiagnosticLevel::Info,
        "Windows download finished source=" + host + " bytes=" + std::to_string(file_size_or_zero(destination)));
  return {};
}

}  // namespace

fs::path partial_download_path(const fs::path& destination) {
  return destination.parent_path() / path_from_utf8(destination_name(destination) + ".part");
}

CurlDownloadOutcome run_curl_download(const DownloadRequest& request, bool use_silent_flags, bool ssl_no_revoke,
                                      bool retry_all_errors, const CurlSettings& settings) {
  const std::string host = url_host(request.url);
  Command command;
  command.program = system_curl_path(settings);
  command.args = curl_extra_args(ssl_no_revoke);
  auto add = [&](std::initializer_list<std::string> args) {
    command.args.insert(command.args.end(), args.begin(), args.end());
  };
  add({"-fL", "--proto", "=https", "--proto-redir", "=https"});
  add({use_silent_flags ? "-sS" : "--no-progress-meter"});
  add({"--connect-timeout", "20", "--max-filesize", std::to_string(request.max_bytes), "--retry", "5", "--retry-delay",
       "2"});
  if (retry_all_errors) add({"--retry-all-errors"});
  if (request.resume) add({"-C", "-"});
  add({"-o", path_to_utf8(request.partial), request.url});
  command.stdin_mode = platform::StdinMode::Null;

  const fs::path partial = request.partial;
  // curl does not hold to "--max-filesize" for a body of unknown length: the partial file's own
  // size is the bound that always holds.
  RunLimits limits;
  limits.progress = request.max_bytes;
  auto output = run_with_deadlines_and_progress(
      std::move(command), settings.download_deadlines, [partial] { return file_size_or_zero(partial); },
      request.progress, settings.timing, limits);

  CurlDownloadOutcome outcome;
  // A run that ends between two polls is never probed at its end: the finished file is looked at
  // once more, or a body over the bound that came in quickly would be published.
  const std::uint64_t downloaded = file_size_or_zero(partial);
  if (output.ok() && (output->limit_reached || downloaded > request.max_bytes)) {
    remove_ignoring_failure(partial);
    event(DiagnosticLevel::Warn,
          "Windows download exceeded max_bytes source=" + host + " downloaded=" + std::to_string(downloaded));
    outcome.kind = CurlDownloadOutcome::Kind::TooLarge;
    outcome.message = "curl download exceeded max_bytes=" + std::to_string(request.max_bytes) + " source=" + host +
                      " downloaded=" + std::to_string(downloaded);
    return outcome;
  }
  if (output.ok()) {
    if (output->exit_code() == 0) {
      if (request.progress) request.progress(downloaded);
      event(DiagnosticLevel::Info,
            "Windows curl download completed source=" + host + " bytes=" + std::to_string(downloaded));
      return outcome;
    }
    outcome.kind = CurlDownloadOutcome::Kind::CurlFailed;
    outcome.exit_code = output->exit_code();
    outcome.stderr_text = utf8_lossy(output->stderr_bytes);
    return outcome;
  }
  const ProcessRunError& failure = output.error();
  outcome.kind = CurlDownloadOutcome::Kind::RunFailed;
  if (failure.kind == ProcessRunError::Kind::TimedOut) {
    const std::string size = std::to_string(downloaded);
    if (failure.deadline == DeadlineKind::Total) {
      event(DiagnosticLevel::Warn, "Windows download exceeded total deadline source=" + host + " downloaded=" + size);
      outcome.message = "curl download exceeded total deadline source=" + host + " downloaded=" + size;
    } else {
      event(DiagnosticLevel::Warn, "Windows download stalled source=" + host + " downloaded=" + size);
      outcome.message = "curl download stalled (no progress) source=" + host + " downloaded=" + size;
    }
  } else {
    outcome.message = "curl: " + display_process_run_error(failure);
  }
  return outcome;
}

DownloadAttempt probe_curl_download_options(const DownloadRequest& request, const CurlSettings& settings) {
  const std::string host = url_host(request.url);
  bool use_silent_flags = false;
  bool ssl_no_revoke = false;
  bool retry_all_errors = true;
  CurlDownloadOutcome outcome = run_curl_download(request, use_silent_flags, ssl_no_revoke, retry_all_errors, settings);
  if (is_unknown_option(outcome, "--no-progress-meter")) {
    event(DiagnosticLevel::Warn, "Windows curl does not support --no-progress-meter; retrying with -sS source=" + host);
    use_silent_flags = true;
    outcome = run_curl_download(request, use_silent_flags, ssl_no_revoke, retry_all_errors, settings);
  }
  if (is_unknown_option(outcome, "--retry-all-errors")) {
    event(DiagnosticLevel::Warn,
          "Windows curl does not support --retry-all-errors; using compatible retry policy source=" + host);
    retry_all_errors = false;
    outcome = run_curl_download(request, use_silent_flags, ssl_no_revoke, retry_all_errors, settings);
  }
  if (outcome.kind == CurlDownloadOutcome::Kind::CurlFailed &&
      is_revocation_offline_failure(outcome.exit_code, outcome.stderr_text)) {
    event(DiagnosticLevel::Warn,
          "Windows curl Schannel revocation check failed; retrying with --ssl-no-revoke source=" + host);
    ssl_no_revoke = true;
    outcome = run_curl_download(request, use_silent_flags, ssl_no_revoke, retry_all_errors, settings);
  }
  switch (outcome.kind) {
    case CurlDownloadOutcome::Kind::Success:
      return {true, {}, false};
    case CurlDownloadOutcome::Kind::CurlFailed:
      return {false, curl_failure_message(host, outcome.exit_code, outcome.stderr_text), false};
    case CurlDownloadOutcome::Kind::RunFailed:
      return {false, outcome.message, false};
    case CurlDownloadOutcome::Kind::TooLarge:
      return {false, outcome.message, true};
  }
  return {false, outcome.message, false};
}

PackageStatus download_windows_package(std::string_view url, const fs::path& destination, std::uint64_t max_bytes,
                                       const DownloadProgress& progress, const CurlSettings& settings) {
  bool expected = false;
  if (!download_active.compare_exchange_strong(expected, true)) {
    return err(PackageError::io("another Windows package download is already active"));
  }
  ActiveDownload active;
  return download_with_resume(url, destination, max_bytes, progress, settings);
}

PackageResult<std::string> sha256_file(const fs::path& path) {
  auto digest = wrenlow::sha256_file(path);
  if (!digest.ok()) return err(PackageError::io(digest.error()));
  return hex_encode_digest(*digest);
}

std::string hex_encode_digest(std::span<const std::uint8_t> bytes) { return hex_lower(bytes); }

}  // namespace wrenlow::packages
