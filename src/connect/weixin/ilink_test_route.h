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

}  // namespace wrenlow::connect
