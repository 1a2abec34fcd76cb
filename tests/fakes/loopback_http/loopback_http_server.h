// An HTTP server on 127.0.0.1 for tests: each request is handed to the test's handler, whose
// answer is written byte for byte; the connection is then closed, or held open until the server
// stops (as a browser's endpoint that ignores "Connection: close" does).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/loopback_http/connection_server.h"
#include "fakes/loopback_http/http_wire.h"

namespace loopback_http {

struct Reply {
  std::string bytes;
  bool keep_open = false;
  // Written in pieces of this size with a pause after each, so that a client sees them arrive
  // one by one (0: at once).
  std::size_t piece_size = 0;
  std::chrono::milliseconds pause{2};

  // A complete response with the status, content type and a Content-Length.
  static Reply ok(std::string body, std::string content_type = "text/html; charset=utf-8");
  static Reply status(int code, std::string reason);
};

class Server {
 public:
  explicit Server(std::function<Reply(const Request&)> handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const { return connections_.port(); }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }
  // The requests seen so far.
  std::vector<Request> requests() const;

 private:
  void serve(int fd);

  std::function<Reply(const Request&)> handler_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  // Last, so that its threads stop before the members they use go.
  wrenlow_test::ConnectionServer connections_;
};

}  // namespace loopback_http
