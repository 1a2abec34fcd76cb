#include "app/updater/updater.h"

#include "app/updater/minisign.h"
#include "base/base64.h"
#include "base/path_text.h"
#include "io/http_client.h"
#include "platform/atomic_replace.h"
#include "platform/executable_file.h"
#include "platform/random.h"

namespace wrenlow::app {
namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size()))
    s.replace(i, from.size(), to);
}

// A GET as the updater sends it: redirects followed (to HTTPS only when that is required), a
// failure told with the library's text for it, and a library that could not be set up as such.
Result<io::HttpAnswer> updater_get(io::HttpRequest request, const UpdaterSettings& settings) {
  if (settings.https_only && !request.url.starts_with("https://"))
    return err("refusing to fetch " + request.url + " without HTTPS");
  request.schemes = settings.https_only ? "https" : "http,https";
  request.redirects.follow = 5;
  request.connect_timeout = std::chrono::seconds(30);
  request.user_agent = "Wrenlow-updater";
  if (settings.ca_file) request.route.ca_file = path_from_utf8(*settings.ca_file);
  auto answer = io::http_exchange(request);
  if (!answer) {
    if (answer.error().kind == io::HttpFailure::Kind::kSetup) return err("the HTTP client did not start");
    return err("request to " + request.url + " failed: " + answer.error().summary);
  }
  return std::move(answer).value();
}

}  // namespace

std::string fill_endpoint(std::string_view endpoint, const UpdaterSettings& settings) {
  std::string url(endpoint);
  replace_all(url, "{{target}}", settings.target);
  replace_all(url, "{{arch}}", settings.arch);
  replace_all(url, "{{current_version}}", settings.current_version.text());
  replace_all(url, "{{bundle_type}}", "");
  return url;
}

Result<std::optional<FoundUpdate>> check_for_update(const UpdaterSettings& settings,
                                                    std::chrono::milliseconds timeout) {
  if (settings.endpoints.empty()) return err("no update endpoint is configured");
  std::string last_error;
  for (const std::string& endpoint : settings.endpoints) {
    io::HttpRequest get;
    get.url = fill_endpoint(endpoint, settings);
    get.headers = {"Accept: application/json"};
    get.timeout = timeout;
    Result<io::HttpAnswer> answer = updater_get(std::move(get), settings);
    if (!answer.ok()) {
      last_error = answer.error();
      continue;
    }
    if (answer->status == 204) return std::optional<FoundUpdate>();
    if (answer->status != 200) {
      last_error = "the update endpoint answered HTTP " + std::to_string(answer->status);
      continue;
    }
    Result<UpdateManifest> manifest = parse_update_manifest(answer->body, settings.target + "-" + settings.arch);
    if (!manifest.ok()) {
      last_error = manifest.error();
      continue;
    }
    std::string_view text = manifest->version;
    if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    std::optional<app::SemanticVersion> version = app::SemanticVersion::parse(text);
    if (!version) {
      last_error =
          "the update endpoint announced the version " + manifest->version + ", which is not a semantic version";
      continue;
    }
    if (!(*version > settings.current_version)) return std::optional<FoundUpdate>();
    return std::optional<FoundUpdate>(
        FoundUpdate{settings.current_version.text(), std::move(*version), std::move(manifest).value()});
  }
  return err(last_error);
}

Result<std::vector<std::uint8_t>> download_verified_update(const UpdaterSettings& settings, const FoundUpdate& update,
                                                           const DownloadProgress& progress) {
  // The key is checked before anything is fetched: without it nothing could be installed anyway.
  WRENLOW_TRY(MinisignPublicKey key, decode_updater_public_key(settings.pubkey));
  std::optional<std::string> signature = base64_decode(update.manifest.signature);
  if (!signature) return err("the update's signature is not Base64");

  std::vector<std::uint8_t> bytes;
  io::HttpRequest get;
  get.url = update.manifest.url;
  get.on_start = [&](std::optional<std::uint64_t> length) {
    if (length) bytes.reserve(static_cast<std::size_t>(*length));
    if (progress.started) progress.started(length);
  };
  get.on_chunk = [&](std::string_view chunk) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    if (progress.chunk) progress.chunk(chunk.size());
    return true;
  };
  WRENLOW_TRY(io::HttpAnswer answer, updater_get(std::move(get), settings));
  if (answer.status != 200) return err("the update download answered HTTP " + std::to_string(answer.status));
  if (progress.finished) progress.finished();

  WRENLOW_TRY_STATUS(verify_minisign(key, *signature, bytes));
  return bytes;
}

Status<> install_update(const UpdaterSettings& settings, const std::vector<std::uint8_t>& verified) {
  if (settings.executable.empty()) return err("the program's own file is unknown");
  WRENLOW_TRY(std::string suffix, platform::new_uuid_text());
  std::string staged_name = ".";
  staged_name += path_to_utf8(settings.executable.filename());
  staged_name += ".update-";
  staged_name += suffix;
  const std::filesystem::path staged = settings.executable.parent_path() / path_from_utf8(staged_name);
  WRENLOW_TRY_STATUS(platform::write_new_executable_file(
      staged, std::string_view(reinterpret_cast<const char*>(verified.data()), verified.size())));
  Status<> replaced = platform::replace_file(staged, settings.executable);
  if (!replaced.ok()) {
    std::error_code ec;
    std::filesystem::remove(staged, ec);
  }
  return replaced;
}

}  // namespace wrenlow::app
