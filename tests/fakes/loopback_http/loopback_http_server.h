// An HTTP server on 127.0.0.1 for tests: each request is handed to the test's handler, whose
// answer is written byte for byte; the connection is then closed, or held open until the server
// stops (as a browser's endpoint that ignores "Connection: close" does).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace loopback_http {

struct Request {
  std::string method;
  std::string path;
  std::string head;  // the request line and headers
  std::string body;
};

struct Reply {
  std::string bytes;
  bool keep_open = false;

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

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The requests seen so far.
  std::vector<Request> requests() const;

 private:
  void serve(int fd);

  std::function<Reply(const Request&)> handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<int> open_fds_;
  std::vector<Request> requests_;
};

}  // namespace loopback_http
