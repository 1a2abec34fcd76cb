// The portable copy's payload unpacked from the MSIX package by the program itself: every file
// under its logical name from the package's block map, with every name judged safe for Windows
// (components, device names, case-insensitive collisions, percent escapes) before anything is
// written, and nothing written outside the extraction root.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "packages/error.h"

namespace wrenlow::packages {

// Unpacks the package into `root`, a fresh empty folder, and answers the text of its root
// AppxManifest.xml. On failure what was written stays; the caller removes the folder.
PackageResult<std::string> extract_msix_payload(const std::filesystem::path& package,
                                                const std::filesystem::path& root);

// One path component of `path` is usable as a file or folder name on Windows.
PackageStatus check_windows_safe_component(std::string_view component, std::string_view path);

// Copies the folder tree; symbolic links are neither copied nor followed, existing files are
// replaced.
PackageStatus copy_dir_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace wrenlow::packages
