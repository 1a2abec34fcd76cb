#include "platform/loopback_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace wrenlow::platform {
namespace {

using namespace std::chrono_literals;

// Only the machine's own addresses are dialled; anything else is refused before a socket opens.
// The listener holds 127.0.0.1 alone, so another loopback address gets as far as the system's
// refusal to connect.
TEST(LoopbackConnect, ReachesOnlyTheMachinesOwnAddresses) {
  auto listener = listen_loopback(0);
  ASSERT_TRUE(listener.ok()) << listener.error();
  const std::uint16_t port = listener.value().port();
  struct Case {
    const char* address;
    const char* error;  // empty when the connection opens
  };
  const Case cases[] = {
      {"127.0.0.1", ""},
      {"127.1.2.3", "Connection refused (os error 111)"},
      {"::1", "Connection refused (os error 111)"},
      {"0:0:0:0:0:0:0:1", "Connection refused (os error 111)"},
      {"10.0.0.1", "Cannot assign requested address (os error 99)"},
      {"128.0.0.1", "Cannot assign requested address (os error 99)"},
      {"::2", "Cannot assign requested address (os error 99)"},
      {"::ffff:127.0.0.1", "Cannot assign requested address (os error 99)"},
      {"localhost", "Invalid argument (os error 22)"},
      {"", "Invalid argument (os error 22)"},
      {"127.0.0.1 ", "Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto connection = connect_loopback(c.address, port, 2s);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(connection.ok()) << connection.error();
      EXPECT_TRUE(connection.value().is_open());
    } else {
      ASSERT_FALSE(connection.ok());
      EXPECT_EQ(connection.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace wrenlow::platform
