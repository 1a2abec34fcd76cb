// Where this run finds what lies outside it when that is not the built-in place: main() fills it
// (a test run names its fakes); every member left as it is means the built-in places.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "connect/network_routes.h"
#include "platform/app_windows.h"

namespace wrenlow::app {

struct ServiceLocations {
  // Added to the single-instance name, so that runs side by side each have their own instance.
  std::string instance_scope;
  // The updater's endpoint, public key and the file an update replaces, instead of the built-in
  // ones; and whether it may talk plain HTTP.
  std::optional<std::string> updater_endpoint;
  std::optional<std::string> updater_pubkey;
  std::optional<std::filesystem::path> updater_executable;
  bool updater_plain_http = false;
  // A certificate (a PEM file) the page accepts from the gateway's host although no authority it
  // knows issued it.
  std::optional<std::filesystem::path> trusted_certificate;
  // The web view may be driven by an automation session (WebDriver).
  bool allow_automation = false;
  // The WeChat side's requests.
  connect::NetworkRoutes routes;
  // Where the ChatGPT app's windows are listed; the Windows system lists them itself.
  platform::WindowRegistry app_windows;
};

}  // namespace wrenlow::app
