// One HTTP(S) exchange on libcurl's multi interface: the request goes out with a total deadline,
// the reply body is read under a byte cap, and a stop watch (when given) is polled at its cadence
// so that a stop abandons the exchange at once. Redirects are never followed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connect/stop_watch.h"

namespace wrenlow::connect {

struct HttpRoute {
  // "host:port:address" entries handed to the resolver, and a certificate authority file that
  // replaces the system's; both empty outside test builds.
  std::vector<std::string> resolve;
  std::filesystem::path ca_file;
};

struct HttpRequest {
  bool post = false;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds total_deadline{0};
  std::chrono::milliseconds connect_timeout{10'000};
  std::size_t body_cap = 0;
};

struct HttpExchange {
  enum class End {
    kDone,          // status and body read
    kSendTimedOut,  // no reply head before the deadline (or the connect timeout)
    kSendFailed,    // no reply head, for another reason
    kReadFailed,    // the head came, the body did not
    kTooLarge,      // the body went over the cap
    kAbandoned,     // the stop watch saw a stop first
  };
  End end = End::kDone;
  long status = 0;
  std::string body;
  std::string error;  // the library's text, for kSendFailed, kSendTimedOut and kReadFailed
};

// Whether libcurl could be set up (its error text otherwise).
std::optional<std::string> http_library_failure();

HttpExchange perform_http_exchange(const HttpRequest& request, const HttpRoute& route, StopWatch* stop_watch);

// "502 Bad Gateway"; "<code> <unknown status code>" for a code without a standard phrase.
std::string http_status_text(long status);

}  // namespace wrenlow::connect
