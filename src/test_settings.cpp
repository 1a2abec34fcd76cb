#include "test_settings.h"

#include <utility>

#include "base/path_text.h"
#include "platform/environment.h"
#include "platform/file_handle.h"

namespace wrenlow::test_settings {

app::ServiceLocations service_locations(const TestSettings& settings) {
  app::ServiceLocations l;
  l.updater_plain_http = true;
  l.allow_automation = platform::environment_variable("WEBKIT_INSPECTOR_SERVER").has_value();
  l.instance_scope = settings.instanceScope;
  l.updater_endpoint = settings.updaterEndpoint;
  l.updater_pubkey = settings.updaterPubkey;
  l.updater_executable = settings.updaterExecutable;
  l.trusted_certificate = settings.trustedCertificate;
  if (settings.gatewayCaFile) l.routes.gateway_ca_file = *settings.gatewayCaFile;
  if (const auto& route = settings.ilinkRoute) {
    l.routes.ilink.resolve = {route->host + ":" + std::to_string(route->port) + ":127.0.0.1"};
    l.routes.ilink.ca_file = route->caFile;
  }
  if (settings.appWindowRegistry) l.app_windows.folder = *settings.appWindowRegistry;
  return l;
}

Result<TestSettings> read_test_settings(const std::filesystem::path& file) {
  const std::string named = "the test settings " + path_to_utf8(file);
  auto bytes = platform::read_whole_file(file);
  if (!bytes) return err(named + " cannot be read: " + bytes.error());
  if (!bytes->has_value()) return err(named + " do not exist");
  auto read = json::from_json<TestSettings>(**bytes);
  if (!read) return err(named + " are malformed: " + read.error());
  // The record is written with every key it has: any other key in the file is misspelt.
  const Result<std::string> written = json::try_to_json(*read);
  const Result<json::Value> given = json::parse(**bytes);
  const Result<json::Value> known = written ? json::parse(*written) : Result<json::Value>(err(written.error()));
  if (!given || !given->is_object()) return err(named + " are malformed: they are not a JSON object");
  if (known && known->as_object()) {
    for (const auto& [key, value] : *given->as_object()) {
      if (!known->as_object()->contains(key)) return err(named + " are malformed: unknown key \"" + key + "\"");
    }
  }
  if (const auto& route = read->ilinkRoute; route && (route->host.empty() || route->port == 0))
    return err(named + " are malformed: the iLink route needs a host and a port other than 0");
  return read;
}

Result<app::ServiceLocations> process_service_locations() {
  const std::optional<std::string> file = platform::environment_variable(kTestSettingsVariable);
  if (!file || file->empty()) return service_locations(TestSettings{});
  WRENLOW_TRY(const TestSettings settings, read_test_settings(path_from_utf8(*file)));
  return service_locations(settings);
}

}  // namespace wrenlow::test_settings
