#include "fakes/loopback_http/loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace loopback_http {
namespace {

// Decodes a chunked body that starts at `from`; answers where the request ends once its last
// chunk has arrived.
std::optional<std::size_t> dechunk(const std::string& data, std::size_t from, std::string& body) {
  body.clear();
  for (std::size_t at = from;;) {
    const std::size_t line_end = data.find("\r\n", at);
    if (line_end == std::string::npos) return std::nullopt;
    const std::size_t size = std::strtoul(data.c_str() + at, nullptr, 16);
    if (data.size() < line_end + 2 + size + 2) return std::nullopt;
    body.append(data, line_end + 2, size);
    at = line_end + 2 + size + 2;
    if (size == 0) return at;
  }
}

}  // namespace

Reply Reply::ok(std::string body, std::string content_type) {
  Reply r;
  r.bytes = "HTTP/1.1 200 OK\r\nContent-Type: " + content_type + "\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nCache-Control: no-store\r\n\r\n" + body;
  return r;
}

Reply Reply::status(int code, std::string reason) {
  Reply r;
  r.bytes = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\nContent-Length: 0\r\n\r\n";
  return r;
}

Server::Server(std::function<Reply(const Request&)> handler) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof sa;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listener_, 64) != 0) std::abort();
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &length);
  port_ = ntohs(sa.sin_port);
  acceptor_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      open_fds_.push_back(fd);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

Server::~Server() {
  stopping_ = true;
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
  ::close(listener_);
}

std::vector<Request> Server::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void Server::serve(int fd) {
  std::string data;
  char buffer[8192];
  while (!stopping_) {
    std::size_t blank = data.find("\r\n\r\n");
    if (blank != std::string::npos) {
      Request request;
      request.head = data.substr(0, blank);
      std::size_t length = 0;
      bool chunked = false;
      for (std::size_t at = request.head.find("\r\n"); at != std::string::npos;
           at = request.head.find("\r\n", at + 2)) {
        const char* line = request.head.c_str() + at + 2;
        if (::strncasecmp(line, "Content-Length:", 15) == 0) length = std::strtoul(line + 15, nullptr, 10);
        if (::strncasecmp(line, "Transfer-Encoding:", 18) == 0 && ::strcasestr(line, "chunked") != nullptr)
          chunked = true;
      }
      std::optional<std::size_t> consumed;
      if (chunked) {
        consumed = dechunk(data, blank + 4, request.body);
      } else if (data.size() >= blank + 4 + length) {
        request.body = data.substr(blank + 4, length);
        consumed = blank + 4 + length;
      }
      if (consumed) {
        data.erase(0, *consumed);
        auto sp1 = request.head.find(' ');
        auto sp2 = request.head.find(' ', sp1 + 1);
        request.method = request.head.substr(0, sp1);
        request.path = request.head.substr(sp1 + 1, sp2 - sp1 - 1);
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
        }
        Reply reply = handler_(request);
        for (std::size_t sent = 0; sent < reply.bytes.size();) {
          ssize_t n = ::send(fd, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        if (!reply.keep_open) break;
        continue;
      }
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  std::lock_guard lock(mutex_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

}  // namespace loopback_http
