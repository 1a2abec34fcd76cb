// A failure shown to the user by a program that has no window of its own (the portable
// launcher): a modal error message box without an owner window.
#pragma once

#include <string_view>

namespace wrenlow::platform {

// Shows the message and returns once it has been dismissed. Where the system has no message box
// the title and text go to standard error as one line, "title: text".
void show_error_dialog(std::string_view title, std::string_view text);

}  // namespace wrenlow::platform
