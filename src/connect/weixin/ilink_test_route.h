// Test builds only: sends every iLink client built afterwards to a local fake, by resolving the
// fake's host name to 127.0.0.1 and trusting the fake's certificate authority. The base URL rules
// stay as they are; release builds have no such route.
#pragma once

#if !defined(WRENLOW_ILINK_TEST_ROUTE)
#error "the iLink test route exists in test builds only"
#endif

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace wrenlow::connect {

struct IlinkTestRoute {
  std::string host;
  std::uint16_t port = 0;
  std::filesystem::path ca_file;
};

void set_ilink_test_route(std::optional<IlinkTestRoute> route);

// The worker processes a test starts learn the route from the variable kIlinkTestRouteVariable,
// "host:port:CA file"; none when it is unset or malformed.
inline constexpr const char* kIlinkTestRouteVariable = "WRENLOW_TEST_ILINK_ROUTE";
std::optional<IlinkTestRoute> ilink_test_route_from_environment();
std::string ilink_test_route_text(const IlinkTestRoute& route);

}  // namespace wrenlow::connect
