// A failure shown to the user by a program that has no window of its own (the portable
// launcher): a modal error message box without an owner window.
#pragma once

#include <string_view>

namespace wrenlow::platform {

// Names a file that receives the message instead; for tests only.
inline constexpr std::string_view kErrorDialogFileVariable = "WRENLOW_ERROR_DIALOG_FILE";

// Shows the message and returns once it has been dismissed. Where the system has no message box
// the title and text go to standard error, or into the file named by kErrorDialogFileVariable
// (the title, a line feed, the text).
void show_error_dialog(std::string_view title, std::string_view text);

}  // namespace wrenlow::platform
