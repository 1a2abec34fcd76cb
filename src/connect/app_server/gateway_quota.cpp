#include "connect/app_server/gateway_quota.h"

#include <optional>

#include "base/text.h"
#include "base/web_url.h"
#include "io/http_client.h"
#include "records/ilink_replies.h"

namespace wrenlow::connect {
namespace {

constexpr int kMaxRedirects = 10;
constexpr std::size_t kBodyCap = 1 << 20;

}  // namespace

std::string gateway_usage_url(std::string_view gateway_base_url) {
  std::string_view base = trim_white_space(gateway_base_url);
  while (base.ends_with('/')) base.remove_suffix(1);
  if (base.ends_with("/v1")) base.remove_suffix(3);
  return std::string(base) + "/api/me/usage";
}

bool gateway_quota_exhausted(const records::WeixinConnectSettings& settings, Duration limit, const StopCheck& stop,
                             const std::filesystem::path& ca_file) {
  const std::string url = gateway_usage_url(settings.codexGatewayBaseUrl);
  const auto first = parse_absolute_url(url);
  if (!first || !first->host) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
  if (left.count() <= 0) return false;
  std::optional<StopWatch> watch;
  if (stop.flag != nullptr) watch.emplace(*stop.flag, stop.cadence);

  io::HttpRequest request;
  request.url = url;
  // The device key goes to the gateway's own host only, never to a host a redirect names.
  request.first_host_headers = {"Authorization: Bearer " + settings.codexApiKey};
  request.redirects.follow = kMaxRedirects;
  request.redirects.allow = [](const std::string& target) {
    const GatewayUrlVerdict verdict = check_gateway_url(target);
    return verdict != GatewayUrlVerdict::Invalid && verdict != GatewayUrlVerdict::NotHttps;
  };
  request.timeout = left;
  request.body_cap = kBodyCap;
  request.route.ca_file = ca_file;
  request.stop = watch ? &*watch : nullptr;
  // An answer that came with the stop is still read: the check is done by then.
  request.answer_wins_tie = true;
  auto answer = io::http_exchange(request);
  if (!answer || answer->status < 200 || answer->status > 299) return false;
  auto usage = records::gateway_usage_response_from_json(answer->body);
  if (!usage) return false;
  return usage->monthly_remaining_calls < 1;
}

}  // namespace wrenlow::connect
