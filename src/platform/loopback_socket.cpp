// Owning loopback sockets and moving bytes through them, the same on every system; each step on the
// socket itself is the system's (internal/loopback_socket.h).
#include "platform/loopback_socket.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/internal/loopback_socket.h"

namespace wrenlow::platform {

namespace {

// Only the machine's own addresses are reached: 127.0.0.0/8 and ::1.
bool is_loopback(const internal::IpAddress& address) {
  if (!address.v6) return address.bytes[0] == 127;
  return address.bytes[15] == 1 &&
         std::all_of(address.bytes.begin(), address.bytes.end() - 1, [](unsigned char byte) { return byte == 0; });
}

}  // namespace

Result<LoopbackConnection> connect_loopback(std::string_view address, std::uint16_t port,
                                            std::chrono::milliseconds timeout) {
  WRENLOW_TRY(const std::optional<internal::IpAddress> where, internal::read_ip_address(std::string(address)));
  if (!where) return internal::not_an_address_error();
  if (!is_loopback(*where)) return internal::not_loopback_error();
  LoopbackConnection connection;
  WRENLOW_TRY_STATUS(internal::connect_socket(*where, port, timeout, connection.native_));
  return connection;
}

LoopbackConnection::LoopbackConnection(LoopbackConnection&& other) noexcept
    : native_(std::exchange(other.native_, -1)),
      read_timeout_(other.read_timeout_),
      write_timeout_(other.write_timeout_) {}

LoopbackConnection& LoopbackConnection::operator=(LoopbackConnection&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, -1);
    read_timeout_ = other.read_timeout_;
    write_timeout_ = other.write_timeout_;
  }
  return *this;
}

LoopbackConnection::~LoopbackConnection() { close(); }

void LoopbackConnection::close() noexcept {
  if (native_ >= 0) internal::close_socket(std::exchange(native_, -1));
}

void LoopbackConnection::set_timeouts(std::chrono::milliseconds read, std::chrono::milliseconds write) {
  read_timeout_ = read;
  write_timeout_ = write;
}

Result<std::size_t> LoopbackConnection::read_some(std::span<char> buffer) {
  if (native_ < 0) return internal::closed_socket_error();
  for (;;) {
    WRENLOW_TRY(const std::optional<std::size_t> n, internal::receive_once(native_, buffer, read_timeout_));
    if (n) return *n;
  }
}

Result<std::size_t> LoopbackConnection::write_some(std::string_view bytes) {
  if (native_ < 0) return internal::closed_socket_error();
  for (;;) {
    WRENLOW_TRY(const std::optional<std::size_t> n, internal::send_once(native_, bytes, write_timeout_));
    if (n) return *n;
  }
}

Status<> LoopbackConnection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    WRENLOW_TRY(std::size_t n, write_some(bytes));
    bytes.remove_prefix(n);
  }
  return {};
}

// A closed or moved-from listener answers port 0.
LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : native_(std::exchange(other.native_, -1)), port_(std::exchange(other.port_, 0)) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, -1);
    port_ = std::exchange(other.port_, 0);
  }
  return *this;
}

LoopbackListener::~LoopbackListener() { close(); }

void LoopbackListener::close() noexcept {
  if (native_ >= 0) internal::close_socket(std::exchange(native_, -1));
  port_ = 0;
}

Result<std::uint16_t> reserve_loopback_port() {
  WRENLOW_TRY(const LoopbackListener listener, listen_loopback(0));
  return listener.port();
}

}  // namespace wrenlow::platform
