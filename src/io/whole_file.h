// Files read whole, in one call. They are opened so that another's replace of the file meanwhile
// never fails for the reader (write_file_atomically, a running launcher's own writes); failures
// carry the system error text (base/os_error.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace wrenlow::io {

// The whole content of the file at `path`; none when nothing has that name (or a folder on the
// way to it is missing), which is how a record that was never written reads.
Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path);

// The whole content of a file that must be there; a missing one is a failure in the system's
// own words for it.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace wrenlow::io
