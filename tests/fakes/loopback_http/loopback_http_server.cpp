#include "fakes/loopback_http/loopback_http_server.h"

#include <sys/socket.h>

#include <cerrno>
#include <thread>

namespace loopback_http {
namespace {

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool send_reply(int fd, const Reply& reply) {
  if (reply.piece_size == 0) return send_all(fd, reply.bytes);
  const std::string_view bytes(reply.bytes);
  for (std::size_t at = 0; at < bytes.size(); at += reply.piece_size) {
    if (!send_all(fd, bytes.substr(at, reply.piece_size))) return false;
    std::this_thread::sleep_for(reply.pause);
  }
  return true;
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

Server::Server(std::function<Reply(const Request&)> handler)
    : handler_(std::move(handler)), connections_("loopback http server") {
  connections_.start([this](int fd) { serve(fd); });
}

Server::~Server() { connections_.stop(); }

std::vector<Request> Server::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void Server::serve(int fd) {
  std::string pending;
  const ReadSome read = [fd](char* buffer, std::size_t size) -> long {
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  };
  // The stop shuts the connection down, which ends a read that waits for the next request.
  while (std::optional<Request> request = read_request(pending, read)) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(*request);
    }
    const Reply reply = handler_(*request);
    if (!send_reply(fd, reply) || !reply.keep_open) break;
  }
  connections_.close_connection(fd);
}

}  // namespace loopback_http
