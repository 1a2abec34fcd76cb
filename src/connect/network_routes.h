// Where the WeChat side's requests go besides their URLs. main() fills it from its configuration;
// every member empty means the system's resolver and certificate authorities.
#pragma once

#include <filesystem>

#include "io/http_client.h"

namespace wrenlow::connect {

using HttpRoute = io::HttpRoute;

struct NetworkRoutes {
  // Every iLink exchange: the bot API server's name resolved to a chosen address, and the
  // authority its certificate is checked against.
  HttpRoute ilink;
  // The gateway's usage check: the authority (a PEM file) its certificate is checked against.
  std::filesystem::path gateway_ca_file;
};

}  // namespace wrenlow::connect
