#include "connect/app_server/gateway_quota.h"

#include <curl/curl.h>

#include <mutex>
#include <optional>

#include "base/path_text.h"
#include "base/text.h"
#include "base/web_url.h"
#include "records/ilink_replies.h"

namespace wrenlow::connect {
namespace {

constexpr int kMaxRedirects = 10;
constexpr std::size_t kBodyCap = 1 << 20;

struct Answer {
  long status = 0;
  std::string body;
  std::optional<std::string> redirect;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t n = size * count;
  if (body->size() + n > kBodyCap) return 0;
  body->append(data, n);
  return n;
}

// One GET, driven through the multi interface so that a stop is seen between two polls.
std::optional<Answer> get_once(const std::string& url, const std::string* authorization,
                               std::chrono::milliseconds limit, const StopCheck& stop, const std::string& ca_file) {
  CURL* curl = curl_easy_init();
  CURLM* multi = curl_multi_init();
  if (curl == nullptr || multi == nullptr) {
    if (curl != nullptr) curl_easy_cleanup(curl);
    if (multi != nullptr) curl_multi_cleanup(multi);
    return std::nullopt;
  }
  Answer answer;
  curl_slist* headers = nullptr;
  if (authorization != nullptr) headers = curl_slist_append(headers, authorization->c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, limit.count())));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  curl_multi_add_handle(multi, curl);

  const int poll_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(stop.cadence).count());
  CURLcode code = CURLE_FAILED_INIT;
  for (bool done = false; !done;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        code = message->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    if (stop.requested()) break;
    if (curl_multi_poll(multi, nullptr, 0, std::max(1, poll_ms), nullptr) != CURLM_OK) break;
  }
  if (code == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    char* location = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
      answer.redirect = std::string(location);
    }
  }
  curl_multi_remove_handle(multi, curl);
  curl_easy_cleanup(curl);
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  if (code != CURLE_OK) return std::nullopt;
  return answer;
}

}  // namespace

std::string gateway_usage_url(std::string_view gateway_base_url) {
  std::string_view base = trim_white_space(gateway_base_url);
  while (base.ends_with('/')) base.remove_suffix(1);
  if (base.ends_with("/v1")) base.remove_suffix(3);
  return std::string(base) + "/api/me/usage";
}

bool gateway_quota_exhausted(const records::WeixinConnectSettings& settings, Duration limit, const StopCheck& stop,
                             const std::filesystem::path& ca_file) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::string url = gateway_usage_url(settings.codexGatewayBaseUrl);
  const auto first = parse_absolute_url(url);
  if (!first || !first->host) return false;
  const std::string authorization = "Authorization: Bearer " + settings.codexApiKey;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string ca_file_text = path_to_utf8(ca_file);

  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const auto here = parse_absolute_url(url);
    if (!here) return false;
    // The device key goes to the gateway's own host only, never to a host a redirect names.
    const bool same_host = here->host == first->host;
    auto answer = get_once(url, same_host ? &authorization : nullptr, left, stop, ca_file_text);
    if (!answer) return false;
    if (answer->status >= 300 && answer->status < 400 && answer->redirect) {
      const GatewayUrlVerdict verdict = check_gateway_url(*answer->redirect);
      if (verdict == GatewayUrlVerdict::Invalid || verdict == GatewayUrlVerdict::NotHttps) return false;
      url = *answer->redirect;
      continue;
    }
    if (answer->status < 200 || answer->status > 299) return false;
    auto usage = records::gateway_usage_response_from_json(answer->body);
    if (!usage) return false;
    return usage->monthly_remaining_calls < 1;
  }
  return false;
}

}  // namespace wrenlow::connect
