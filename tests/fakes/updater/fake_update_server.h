// The update endpoint and the package host on the shared loopback server (port chosen by the
// system): fixed responses by path, every request line logged, "Connection: close".
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/loopback_http/loopback_http_server.h"

namespace wrenlow_test {

class FakeUpdateServer {
 public:
  struct Response {
    Response(int status_ = 200, std::string body_ = {}, std::string content_type_ = "application/octet-stream",
             bool send_length_ = true, std::size_t chunk_size_ = 0)
        : status(status_),
          body(std::move(body_)),
          content_type(std::move(content_type_)),
          send_length(send_length_),
          chunk_size(chunk_size_) {}
    int status;
    std::string body;
    std::string content_type;
    bool send_length;        // without it the body ends with the connection
    std::size_t chunk_size;  // write the answer in pieces of this size (0: at once)
  };

  FakeUpdateServer();
  ~FakeUpdateServer();
  FakeUpdateServer(const FakeUpdateServer&) = delete;
  FakeUpdateServer& operator=(const FakeUpdateServer&) = delete;

  // Paths compare without the query. Unknown paths answer 404.
  void set(const std::string& path, Response response);
  std::string url(const std::string& path) const;
  std::vector<std::string> requests() const;  // "GET /path?query"

 private:
  loopback_http::Reply answer(const loopback_http::Request& request);

  mutable std::mutex mu_;
  std::map<std::string, Response> routes_;
  // Last, so that its threads stop before the routes go.
  loopback_http::Server server_;
};

}  // namespace wrenlow_test
