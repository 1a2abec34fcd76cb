// What the shell is told about window "main" and its page, taken from the application context.
#pragma once

#include <memory>

#include "app/app_context.h"
#include "app/service_locations.h"
#include "app/shell_port.h"

namespace wrenlow::app {

// The window record, the page served from the embedded asset table under the context's policy
// (HTML pages get the script hashes), the page's storage under the app data folder, and what
// `locations` allows: automation of the web view, a certificate trusted for the gateway's host.
ShellDescription shell_description(std::shared_ptr<const ApplicationContext> context,
                                   const ServiceLocations& locations = {});

}  // namespace wrenlow::app
