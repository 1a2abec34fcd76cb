// Deleting a file so that it stays deleted: a journal or staging record brought back by a power
// cut, while the files it describes have moved on, would make the next replay undo or redo the
// wrong thing. The folder that held the file is flushed after the deletion.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace wrenlow::codex_home {

// Deletes the file (one that is not there counts as deleted) and flushes its folder. A failure
// carries the system error text. Fault points: "durable_remove.unlink", then
// "durable_remove.flush" (also hit by flush_folder).
Status<> remove_file_durably(const std::filesystem::path& path);

// Makes the deletions and renames inside a folder durable.
Status<> flush_folder(const std::filesystem::path& folder);

}  // namespace wrenlow::codex_home
