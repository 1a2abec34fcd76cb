// Saved access lists. A file's access list is kept as a short text so that a file parked
// elsewhere can later get back exactly the access it had. On this platform the text holds the
// permission bits and the owner: "posix:mode=0600;uid=1000" (mode in four octal digits, at most
// 0777; uid in decimal without leading zeros). Anything else, such as an access list saved on
// another platform, is refused rather than applied.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wrenlow::platform {

// The descriptor of an existing file or folder (links followed).
Result<std::string> read_permission_descriptor(const std::filesystem::path& path);

// Applies a saved descriptor: sets the permission bits, and the owner when it differs (which
// needs privileges the program normally lacks, so a foreign owner fails). Refuses text that
// is_valid_permission_descriptor rejects, without touching the file.
Status<> apply_permission_descriptor(const std::filesystem::path& path, std::string_view descriptor);

// The owner-only descriptor for the current user: mode 0600 for a file, 0700 for a folder.
std::string private_permission_descriptor(bool directory = false);

// True when `descriptor` is exactly in the form read_permission_descriptor writes.
bool is_valid_permission_descriptor(std::string_view descriptor);

// True when both descriptors are valid and grant the same access.
bool same_permission_descriptor(std::string_view current, std::string_view saved);

}  // namespace wrenlow::platform
