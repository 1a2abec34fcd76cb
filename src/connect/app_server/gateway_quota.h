// Whether the vendor gateway says the user has no calls left this month.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "connect/app_server/app_server_connection.h"
#include "records/weixin_connect.h"

namespace wrenlow::connect {

// The usage endpoint under the gateway's API base: trailing "/" and one final "/v1" removed,
// then "/api/me/usage".
std::string gateway_usage_url(std::string_view gateway_base_url);

// Yes only when the gateway answers that fewer than 1 call remains; every failure is a no.
// Redirects are followed only to https (or http on a loopback host), and the device key is sent
// only to the host first asked. A stop asked for through `stop` gives up the check (a no).
// `ca_file` (a PEM file) replaces the system's certificate authorities when it is not empty.
bool gateway_quota_exhausted(const records::WeixinConnectSettings& settings, Duration limit = std::chrono::seconds(5),
                             const StopCheck& stop = {}, const std::filesystem::path& ca_file = {});

}  // namespace wrenlow::connect
