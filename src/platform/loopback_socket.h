// TCP on the loopback interface: a free port for a child to listen on, and a client connection
// whose every step has a time limit. (On Windows: Winsock.)
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"

namespace wrenlow::platform {

class LoopbackConnection {
 public:
  LoopbackConnection() = default;
  LoopbackConnection(LoopbackConnection&& other) noexcept;
  LoopbackConnection& operator=(LoopbackConnection&& other) noexcept;
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;
  ~LoopbackConnection();

  bool is_open() const { return native_ >= 0; }
  // Limits of each later read and write; a step that passes its limit fails with the system's
  // text for a time-out.
  void set_timeouts(std::chrono::milliseconds read, std::chrono::milliseconds write);
  // Reads what has arrived, at most `buffer.size()` bytes, waiting for the first; 0 once the peer
  // has closed its side.
  Result<std::size_t> read_some(std::span<char> buffer);
  // Writes some of `bytes`, waiting until at least one can go.
  Result<std::size_t> write_some(std::string_view bytes);
  Status<> write_all(std::string_view bytes);
  void close() noexcept;

 private:
  friend Result<LoopbackConnection> connect_loopback(std::string_view address, std::uint16_t port,
                                                     std::chrono::milliseconds timeout);
  friend class LoopbackListener;
  int native_ = -1;
  std::chrono::milliseconds read_timeout_{5000};
  std::chrono::milliseconds write_timeout_{5000};
};

// Connects to a loopback address (an IPv4 address in 127.0.0.0/8 or the IPv6 address ::1, as
// text) within `timeout`. Any other address is refused before anything is sent.
Result<LoopbackConnection> connect_loopback(std::string_view address, std::uint16_t port,
                                            std::chrono::milliseconds timeout);

// A listening TCP socket on 127.0.0.1 whose accepts never wait. (On Windows: socket, bind, listen,
// ioctlsocket FIONBIO, accept.)
class LoopbackListener {
 public:
  LoopbackListener() = default;
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  std::uint16_t port() const { return port_; }
  // The next waiting connection, or none when nobody waits; the connection itself blocks (within
  // its time limits) like one made by connect_loopback.
  Result<std::optional<LoopbackConnection>> accept();
  void close() noexcept;

 private:
  friend Result<LoopbackListener> listen_loopback();
  int native_ = -1;
  std::uint16_t port_ = 0;
};

// Listens on 127.0.0.1 at a port the system picks.
Result<LoopbackListener> listen_loopback();

// A port on 127.0.0.1 the system had free a moment ago: a listening socket is bound to port 0,
// its port read and the socket closed again, so nothing holds the port once it is answered.
Result<std::uint16_t> reserve_loopback_port();

}  // namespace wrenlow::platform
