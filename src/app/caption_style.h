// First set-up step: window "main" gets a caption bar without icon and without title text, and
// keeps it that way (the shell drops any icon set on it later).
#pragma once

#include "app/shell_port.h"

namespace wrenlow::app {

// A missing window "main" is not an error. Failures of the shell are returned.
Status<> install_caption_style_handler(AppHandle& app);

}  // namespace wrenlow::app
