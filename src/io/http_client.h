// The program's one HTTP(S) client, over libcurl's multi interface: what a request may do (schemes,
// redirects, body cap, deadlines, trusted authority, resolver route) comes with the request, and a
// stop watch, when given, is polled at its cadence so that a stop abandons the request at once.
// Redirects are followed here, hop by hop, so that every hop is judged by the same rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/stop.h"

namespace wrenlow::io {

struct HttpRoute {
  // "host:port:address" entries handed to the resolver, and a certificate authority file that
  // replaces the system's; both empty outside test builds.
  std::vector<std::string> resolve;
  std::filesystem::path ca_file;
};

struct HttpRedirects {
  // Hops followed at most; with none, a 3xx answer comes back as it is, with its `location`.
  int follow = 0;
  // Whether a hop to this absolute URL may be taken; when unset, a hop to any of the request's
  // schemes may.
  std::function<bool(const std::string& url)> allow;
};

struct HttpRequest {
  std::string url;
  bool post = false;  // with `body`; hops after a redirect are GETs
  std::string body;
  // "Name: value" lines; "Name:" keeps the library from sending a header of its own by that name.
  std::vector<std::string> headers;
  // Sent only to the host first asked, never to another host a redirect names (credentials).
  std::vector<std::string> first_host_headers;
  std::string schemes = "http,https";  // libcurl's list of the protocols allowed, redirects included
  HttpRedirects redirects;
  std::chrono::milliseconds timeout{0};          // the whole request, every hop; 0: none
  std::chrono::milliseconds connect_timeout{0};  // 0: the library's own
  std::size_t body_cap = std::numeric_limits<std::size_t>::max();
  HttpRoute route;
  std::string user_agent;     // none sent when empty
  StopWatch* stop = nullptr;  // none: nothing abandons the request
  // When the request ends in the same poll in which the watch sees a stop: unset, a fair draw
  // decides, so that neither always wins; set, the answer is taken.
  bool answer_wins_tie = false;
  // When set, the body of a 200 answer goes here instead of into HttpAnswer::body: first
  // `on_start` with the announced length, then each chunk. Returning false from `on_chunk` ends
  // the request (kDeclined).
  std::function<void(std::optional<std::uint64_t> content_length)> on_start;
  std::function<bool(std::string_view chunk)> on_chunk;
};

struct HttpAnswer {
  long status = 0;
  std::string body;                     // collected unless streamed
  std::optional<std::string> location;  // a 3xx answer's target, absolute
};

struct HttpFailure {
  enum class Kind {
    kSetup,             // the library could not be set up
    kStopped,           // the stop watch saw a stop first
    kTimedOut,          // the deadline (or the connect timeout) passed
    kConnection,        // name lookup, connection, sending or receiving failed
    kTls,               // the TLS handshake or the peer's certificate failed
    kTooLarge,          // the body went over the cap
    kDeclined,          // the body's receiver declined a chunk
    kRefusedUrl,        // a scheme outside the request's, or a redirect the request does not allow
    kTooManyRedirects,  // more hops than the request follows
    kOther,
  };
  Kind kind = Kind::kOther;
  bool head_received = false;  // a final reply head had come before the failure
  std::string summary;         // the library's text for its error code
  std::string detail;          // the library's own description of this failure, else the summary
};

// Whether libcurl could be set up (its error text otherwise).
std::optional<std::string> http_library_failure();

// Any HTTP status is an answer; the failures are the transport's. Fault point: "http.setup", where
// each hop's handles are made (a failure there is kSetup).
Result<HttpAnswer, HttpFailure> http_exchange(const HttpRequest& request);

}  // namespace wrenlow::io
