// Starting the write of a file's data to disk without waiting for it: many files written one
// after another are then flushed (sync_file) while the disk already works on all of them, instead
// of one full round trip to the disk per file.
#pragma once

#include "base/result.h"

namespace wrenlow::platform {

// Asks the system to begin writing the file's changed data now; returns at once. Durability
// still needs sync_file afterwards.
Status<> start_writeback(int fd);

}  // namespace wrenlow::platform
