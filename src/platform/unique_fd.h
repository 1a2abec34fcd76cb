// Transitional: the shell's updater still writes its staged file through a raw descriptor, and the
// shell's own change moves it onto FileHandle. Until then this forwards to the POSIX descriptor
// type and keeps the two descriptor forms the updater calls. Only private_files.h includes it; it goes
// with that change (private_files.h drops its include of it).
#pragma once

#include <string_view>

#include "base/result.h"
#include "platform/posix/unique_fd.h"

namespace wrenlow::platform {

Status<> write_all(int fd, std::string_view bytes);
Status<> sync_file(int fd);

}  // namespace wrenlow::platform
