// The app's own language setting (`localeOverride`), switched to Simplified Chinese through its
// DevTools endpoint on the loopback debugging port: the app's main page is found in the "/json"
// listing and one script is evaluated in it over the page's WebSocket, retried until the page
// reports "applied" or the time runs out.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "packages/error.h"

namespace wrenlow::packages {

// Where the app's pages live, and the limits of the attempts; tests point the origins at their
// own pages and shorten the times.
struct OfficialLocaleSettings {
  std::string packaged_origin;
  std::vector<std::string> web_origins;
  std::string set_setting_url;
  std::chrono::milliseconds overall{60000};
  std::chrono::milliseconds pause{200};
  std::chrono::milliseconds connect{500};
  std::chrono::milliseconds listing_io{5000};
  std::chrono::milliseconds socket_read{3000};
  std::chrono::milliseconds socket_write{1000};
  std::chrono::milliseconds reply_wait{3000};

  // The app's own origins and route.
  static OfficialLocaleSettings app_defaults();
};

PackageStatus apply_official_locale_setting(
    std::uint16_t port, const OfficialLocaleSettings& settings = OfficialLocaleSettings::app_defaults());

// The targets of the "/json" listing.
PackageResult<std::vector<json::Value>> query_devtools_targets(
    std::uint16_t port, const OfficialLocaleSettings& settings = OfficialLocaleSettings::app_defaults());

bool is_app_page_target(const json::Value& target,
                        const OfficialLocaleSettings& settings = OfficialLocaleSettings::app_defaults());

// A ws URL on a loopback address at exactly `port`.
PackageStatus checked_debugger_url(std::string_view url, std::uint16_t port);

// The script evaluated in the page.
std::string official_locale_script(const OfficialLocaleSettings& settings);

}  // namespace wrenlow::packages
