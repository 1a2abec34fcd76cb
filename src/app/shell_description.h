// What the shell is told about window "main" and its page, taken from the application context.
#pragma once

#include <memory>

#include "app/app_context.h"
#include "app/shell_port.h"

namespace wrenlow::app {

// The window record, the page served from the embedded asset table under the context's policy
// (HTML pages get the script hashes), the page's storage under the app data folder, and, in test
// builds started by a WebDriver (WEBKIT_INSPECTOR_SERVER set), automation of the web view.
ShellDescription shell_description(std::shared_ptr<const ApplicationContext> context);

}  // namespace wrenlow::app
