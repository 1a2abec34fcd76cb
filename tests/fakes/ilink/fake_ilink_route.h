// The route that sends an iLink client to a FakeIlink: the fake's host name resolved to loopback,
// the fake's authority trusted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "connect/network_routes.h"
#include "fakes/ilink/fake_ilink.h"

namespace wrenlow_test {

inline wrenlow::connect::HttpRoute fake_ilink_route(std::uint16_t port, const std::filesystem::path& ca_file) {
  return {{std::string(FakeIlink::kHost) + ":" + std::to_string(port) + ":127.0.0.1"}, ca_file};
}

}  // namespace wrenlow_test
