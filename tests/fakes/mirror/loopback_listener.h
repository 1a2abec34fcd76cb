// A listening TCP socket on 127.0.0.1 at a port the system picks, for the fake HTTPS servers.
#pragma once

#include <cstdint>
#include <string>

namespace wrenlow_test {

struct LoopbackListener {
  int fd = -1;
  std::uint16_t port = 0;
};

// Also ignores SIGPIPE: a client that goes away mid-body must fail the server's write, not end
// the test process. Throws with `who` in the message when the socket cannot be made.
LoopbackListener listen_on_loopback(const std::string& who);

}  // namespace wrenlow_test
