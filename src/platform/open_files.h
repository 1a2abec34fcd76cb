// Which processes have a file open right now. An advisory lock does not stop a program that never
// asks for it; this tells whether one still holds a file that is about to be replaced, so that
// what it writes later is not written into a file that no longer has the name.
#pragma once

#include <vector>

#include "base/result.h"
#include "platform/file_identity.h"

namespace wrenlow::platform {

// Whether any process (this one included) holds any of `files` open. Processes whose open files
// this user may not see are left out. A failure to read the process table itself is the system
// error's text.
Result<bool> held_open_by_any_process(const std::vector<FileIdentity>& files);

}  // namespace wrenlow::platform
