// A small HTTP/1.1 server on 127.0.0.1 (port chosen by the system) that answers fixed responses
// by path and logs every request line. One connection at a time, "Connection: close".
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    std::size_t chunk_size;  // write the body in pieces of this size (0: at once)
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
  void serve();
  void answer(int fd);

  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, Response> routes_;
  std::vector<std::string> log_;
  std::thread thread_;
};

}  // namespace wrenlow_test
