// What both systems' credential stores refuse alike. Private to src/platform.
#pragma once

#include <optional>
#include <string_view>

#include "platform/credentials.h"

namespace wrenlow::platform::internal {

// The refusal of an entry whose service or user name is empty, holds a NUL or is not UTF-8 text;
// none when both names can address an entry.
std::optional<CredentialError> refuse_unusable_names(std::string_view service, std::string_view user);

}  // namespace wrenlow::platform::internal
