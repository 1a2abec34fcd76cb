// Transitional: the shell's updater still writes its staged file through a raw descriptor. Until
// it writes through FileHandle, this forwards to the POSIX descriptor type and keeps the two
// descriptor forms the updater calls. Only private_files.h includes it; both go together
// (scripts/check-layers refuses this file's include of the system folder meanwhile).
#pragma once

#include <string_view>

#include "base/result.h"
#include "platform/posix/unique_fd.h"

namespace wrenlow::platform {

Status<> write_all(int fd, std::string_view bytes);
Status<> sync_file(int fd);

}  // namespace wrenlow::platform
