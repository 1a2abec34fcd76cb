#include "platform/posix/unique_fd.h"

#include <unistd.h>

namespace wrenlow::platform {

// close() must not be retried on EINTR on Linux: the descriptor is gone either way.
void DescriptorTraits::close(int fd) { ::close(fd); }

}  // namespace wrenlow::platform
