// Reading the process table's folder. Private to src/platform/posix; the folder is a parameter so
// that a test can show how a table that cannot be read is reported.
#pragma once

#include <filesystem>
#include <vector>

#include "base/result.h"
#include "platform/process_table.h"

namespace wrenlow::platform {

// The process ids named by the numeric entries of `root` (the system's is /proc), in its order.
Result<std::vector<int>, ProcessListError> read_process_ids(const std::filesystem::path& root);

}  // namespace wrenlow::platform
