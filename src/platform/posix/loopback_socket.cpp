#include "platform/loopback_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/os_error.h"
#include "platform/internal/loopback_socket.h"

namespace wrenlow::platform {
namespace {

// Waits until the descriptor is ready for `events` or `timeout` passes.
Status<> wait_ready(int fd, short events, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(os_error_text(errno));
    if (n == 0) return err(os_error_text(ETIMEDOUT));
    return {};
  }
}

}  // namespace

namespace internal {

void close_socket(int native) noexcept { ::close(native); }

Err<std::string> closed_socket_error() { return err(os_error_text(EBADF)); }

Result<std::optional<std::size_t>> receive_once(int native, std::span<char> buffer, std::chrono::milliseconds timeout) {
  WRENLOW_TRY_STATUS(wait_ready(native, POLLIN, timeout));
  ssize_t n = ::recv(native, buffer.data(), buffer.size(), 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return std::optional<std::size_t>();
  if (n < 0) return err(os_error_text(errno));
  return std::optional<std::size_t>(static_cast<std::size_t>(n));
}

Result<std::optional<std::size_t>> send_once(int native, std::string_view bytes, std::chrono::milliseconds timeout) {
  WRENLOW_TRY_STATUS(wait_ready(native, POLLOUT, timeout));
  ssize_t n = ::send(native, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return std::optional<std::size_t>();
  if (n < 0) return err(os_error_text(errno));
  return std::optional<std::size_t>(static_cast<std::size_t>(n));
}

Result<std::optional<IpAddress>> read_ip_address(const std::string& text) {
  IpAddress address;
  if (::inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) return std::optional<IpAddress>(address);
  address.v6 = true;
  if (::inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) return std::optional<IpAddress>(address);
  return std::optional<IpAddress>();
}

Err<std::string> not_loopback_error() { return err(os_error_text(EADDRNOTAVAIL)); }
Err<std::string> not_an_address_error() { return err(os_error_text(EINVAL)); }

Status<> connect_socket(const IpAddress& address, std::uint16_t port, std::chrono::milliseconds timeout, int& native) {
  sockaddr_storage storage{};
  socklen_t length = sizeof(sockaddr_in);
  if (address.v6) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&storage);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(port);
    std::memcpy(&sa->sin6_addr, address.bytes.data(), sizeof sa->sin6_addr);
    length = sizeof(sockaddr_in6);
  } else {
    auto* sa = reinterpret_cast<sockaddr_in*>(&storage);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    std::memcpy(&sa->sin_addr, address.bytes.data(), sizeof sa->sin_addr);
  }
  native = ::socket(address.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (native < 0) return err(os_error_text(errno));
  if (::connect(native, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    if (errno != EINPROGRESS) return err(os_error_text(errno));
    WRENLOW_TRY_STATUS(wait_ready(native, POLLOUT, timeout));
    int so_error = 0;
    socklen_t so_length = sizeof so_error;
    if (::getsockopt(native, SOL_SOCKET, SO_ERROR, &so_error, &so_length) != 0) return err(os_error_text(errno));
    if (so_error != 0) return err(os_error_text(so_error));
  }
  return {};
}

}  // namespace internal

Result<std::optional<LoopbackConnection>> LoopbackListener::accept() {
  if (native_ < 0) return err(os_error_text(EBADF));
  for (;;) {
    // The accepted socket waits in poll within its own limits, so it may stay non-blocking.
    const int fd = ::accept4(native_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      LoopbackConnection connection;
      connection.native_ = fd;
      return std::optional<LoopbackConnection>(std::move(connection));
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<LoopbackConnection>();
    return err(os_error_text(errno));
  }
}

Result<LoopbackListener> listen_loopback(std::uint16_t port) {
  LoopbackListener listener;
  listener.native_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener.native_ < 0) return err(os_error_text(errno));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  socklen_t length = sizeof sa;
  // No SO_REUSEADDR: a port another socket holds must stay refused.
  if (::bind(listener.native_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return err(os_error_text(errno));
  if (::listen(listener.native_, SOMAXCONN) != 0) return err(os_error_text(errno));
  if (::getsockname(listener.native_, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
    return err(os_error_text(errno));
  }
  listener.port_ = static_cast<std::uint16_t>(ntohs(sa.sin_port));
  return listener;
}

}  // namespace wrenlow::platform
