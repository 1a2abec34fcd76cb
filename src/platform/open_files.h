// Which processes have a file open right now. An advisory lock does not stop a program that never
// asks for it; this tells whether one still holds a file that is about to be replaced, so that
// what it writes later is not written into a file that no longer has the name.
#pragma once

#include <vector>

#include "base/result.h"
#include "platform/file_identity.h"

namespace wrenlow::platform {

// The ids of the processes (this one included) that hold any of `files` open, each once, in no
// particular order. Processes whose open files this user may not see are left out. A failure to
// read the process table itself is the system error's text.
Result<std::vector<int>> processes_holding_open(const std::vector<FileIdentity>& files);

}  // namespace wrenlow::platform
