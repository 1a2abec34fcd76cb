// Small files written where someone else may have planted a link first (a folder the user and a
// more privileged process share): the name is never followed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/result.h"

namespace wrenlow::platform {

// Whether the name itself is a symbolic link or another reparse point (junction, mount point);
// nothing is followed. A name that does not exist is not one.
Result<bool> is_link_or_reparse_point(const std::filesystem::path& path);

// Whether the name itself names another file: a symbolic link, or on Windows a reparse point whose
// tag carries the name-surrogate bit (symbolic links, junctions and mount points). Other reparse
// points (a deduplicated or cloud file, an app execution alias) hold their own data and are not
// links. Nothing is followed; a name that does not exist is not one.
Result<bool> is_name_surrogate_link(const std::filesystem::path& path);

// The name-surrogate bit of a Windows reparse tag (IsReparseTagNameSurrogate).
constexpr bool is_name_surrogate_tag(std::uint32_t tag) { return (tag & 0x20000000u) != 0; }

// Writes `bytes` into the file, creating it (owner-only) or emptying it first. Fails, writing
// nothing, when the name is a symbolic link or another reparse point, or not a regular file.
Status<> write_file_no_follow(const std::filesystem::path& path, std::string_view bytes);

// Removes `path` and, when it is a folder, everything in it. A link or other reparse point, at the
// top or anywhere below, loses only its own name: what it leads to is neither entered nor touched
// (on Windows the standard library's remove_all goes through folder links). A name that does not
// exist is no failure. The first failure is answered; the walk goes on removing what it can.
std::error_code remove_tree_no_follow(const std::filesystem::path& path);

}  // namespace wrenlow::platform
