// Test builds only: where a test run's fakes are. main() reads the JSON file the variable
// WRENLOW_TEST_SETTINGS names, once, in every mode of the program, and hands what it says down as
// the program's ordinary configuration. A release build neither compiles nor links any of this.
#pragma once

#include <wrenlow/build_settings.h>

static_assert(wrenlow::settings::kTestBuild, "test settings exist in test builds only");

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/service_locations.h"
#include "base/result.h"
#include "json/json.h"

namespace wrenlow::test_settings {

inline constexpr std::string_view kTestSettingsVariable = "WRENLOW_TEST_SETTINGS";

// The fake iLink server: every iLink request to `host` goes to 127.0.0.1:`port`, whose certificate
// is checked against the authority in `caFile`.
struct IlinkRoute {
  std::string host;
  std::uint16_t port = 0;
  std::filesystem::path caFile;
};
WRENLOW_JSON_RECORD(IlinkRoute, required("host", &IlinkRoute::host), required("port", &IlinkRoute::port),
                    required("caFile", &IlinkRoute::caFile));

// Every key may be left out; an unknown key is an error, so that a misspelt one is not ignored.
struct TestSettings {
  std::string instanceScope;
  std::optional<std::string> updaterEndpoint;
  std::optional<std::string> updaterPubkey;
  std::optional<std::filesystem::path> updaterExecutable;
  // The web view's trusted certificate for the gateway's host.
  std::optional<std::filesystem::path> trustedCertificate;
  // The authority of the fake gateway's certificate, for the usage check.
  std::optional<std::filesystem::path> gatewayCaFile;
  std::optional<IlinkRoute> ilinkRoute;
  // The folder in which the fake ChatGPT app registers its windows (platform/app_windows.h).
  std::optional<std::filesystem::path> appWindowRegistry;
};
WRENLOW_JSON_RECORD(TestSettings, defaulted("instanceScope", &TestSettings::instanceScope),
                    defaulted("updaterEndpoint", &TestSettings::updaterEndpoint),
                    defaulted("updaterPubkey", &TestSettings::updaterPubkey),
                    defaulted("updaterExecutable", &TestSettings::updaterExecutable),
                    defaulted("trustedCertificate", &TestSettings::trustedCertificate),
                    defaulted("gatewayCaFile", &TestSettings::gatewayCaFile),
                    defaulted("ilinkRoute", &TestSettings::ilinkRoute),
                    defaulted("appWindowRegistry", &TestSettings::appWindowRegistry));

// What a test build always allows (plain HTTP for the updater; automation when a WebDriver
// started the program, WEBKIT_INSPECTOR_SERVER set), with `settings` on top.
app::ServiceLocations service_locations(const TestSettings& settings);

// The settings in `file`. Errors name the file: it cannot be read, is missing, or does not hold
// the record above (with the reader's own position and reason), or the route's port is 0 or its
// host empty.
Result<TestSettings> read_test_settings(const std::filesystem::path& file);

// The locations of this process: from the file the variable names; without the variable (or
// with it empty) only what a test build always allows.
Result<app::ServiceLocations> process_service_locations();

}  // namespace wrenlow::test_settings
