// The updater's HTTP(S) GET over libcurl: redirects followed (HTTP and HTTPS only), the body
// either collected or handed over chunk by chunk as it arrives.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wrenlow::app {

struct HttpGet {
  std::string url;
  std::vector<std::string> headers;      // "Name: value"
  std::chrono::milliseconds timeout{0};  // whole transfer; 0 = none
  std::optional<std::string> ca_file;    // trust only this CA bundle (tests)
  bool https_only = false;               // refuse http:// (also on redirects)
  // When set, the body of a 200 answer goes here instead of into HttpAnswer::body: first
  // `on_start` with the announced length, then each chunk. Returning false from `on_chunk` aborts.
  std::function<void(std::optional<std::uint64_t> content_length)> on_start;
  std::function<bool(std::string_view chunk)> on_chunk;
};

struct HttpAnswer {
  long status = 0;
  std::string body;  // collected unless streamed
};

// Fails on transport errors (connection, TLS, time-out, abort); any HTTP status is an answer.
Result<HttpAnswer> http_get(const HttpGet& request);

}  // namespace wrenlow::app
