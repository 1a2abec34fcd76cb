// Loopback TCP through Winsock.
#include "platform/loopback_socket.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

// Winsock 2 comes before windows.h, which would otherwise bring in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/internal/loopback_socket.h"
#include "platform/windows/win32.h"

namespace wrenlow::platform {
namespace {

// The seam keeps the socket in an int: socket handles carry their value in the low 32 bits.
SOCKET as_socket(int native) { return static_cast<SOCKET>(static_cast<unsigned int>(native)); }

Err<std::string> socket_error(int code) { return err(win32::error_text(static_cast<DWORD>(code))); }
Err<std::string> last_socket_error() { return socket_error(::WSAGetLastError()); }

Status<> start_winsock() {
  static std::once_flag once;
  static int started = 0;
  std::call_once(once, [] {
    WSADATA data{};
    started = ::WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (started != 0) return socket_error(started);
  return {};
}

// Sockets born uninheritable, so that no child keeps a connection open.
Result<SOCKET> new_socket(int family) {
  WRENLOW_TRY_STATUS(start_winsock());
  const SOCKET s = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return last_socket_error();
  return s;
}

// Waits until the socket can be read (or written) or `timeout` passes; a failed connect shows
// up among the exceptions.
Status<> wait_ready(SOCKET s, bool write, std::chrono::milliseconds timeout) {
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  const long long ms = std::max<long long>(0, timeout.count());
  timeval limit{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
  const int n = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &limit);
  if (n == SOCKET_ERROR) return last_socket_error();
  if (n == 0) return socket_error(WSAETIMEDOUT);
  if (FD_ISSET(s, &failed)) {
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
      return last_socket_error();
    return socket_error(error != 0 ? error : WSAECONNREFUSED);
  }
  return {};
}

int piece(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, 1u << 30)); }

}  // namespace

namespace internal {

void close_socket(int native) noexcept { ::closesocket(as_socket(native)); }

Err<std::string> closed_socket_error() { return socket_error(WSAENOTSOCK); }

Result<std::optional<std::size_t>> receive_once(int native, std::span<char> buffer, std::chrono::milliseconds timeout) {
  const SOCKET s = as_socket(native);
  WRENLOW_TRY_STATUS(wait_ready(s, false, timeout));
  const int n = ::recv(s, buffer.data(), piece(buffer.size()), 0);
  if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) return std::optional<std::size_t>();
  if (n == SOCKET_ERROR) return last_socket_error();
  return std::optional<std::size_t>(static_cast<std::size_t>(n));
}

Result<std::optional<std::size_t>> send_once(int native, std::string_view bytes, std::chrono::milliseconds timeout) {
  const SOCKET s = as_socket(native);
  WRENLOW_TRY_STATUS(wait_ready(s, true, timeout));
  const int n = ::send(s, bytes.data(), piece(bytes.size()), 0);
  if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) return std::optional<std::size_t>();
  if (n == SOCKET_ERROR) return last_socket_error();
  return std::optional<std::size_t>(static_cast<std::size_t>(n));
}

Result<std::optional<IpAddress>> read_ip_address(const std::string& text) {
  WRENLOW_TRY_STATUS(start_winsock());
  IpAddress address;
  if (::inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) return std::optional<IpAddress>(address);
  address.v6 = true;
  if (::inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) return std::optional<IpAddress>(address);
  return std::optional<IpAddress>();
}

Err<std::string> not_loopback_error() { return socket_error(WSAEADDRNOTAVAIL); }
Err<std::string> not_an_address_error() { return socket_error(WSAEINVAL); }

Status<> connect_socket(const IpAddress& address, std::uint16_t port, std::chrono::milliseconds timeout, int& native) {
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  std::copy_n(address.bytes.begin(), sizeof v4.sin_addr, reinterpret_cast<unsigned char*>(&v4.sin_addr));
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  std::copy_n(address.bytes.begin(), sizeof v6.sin6_addr, reinterpret_cast<unsigned char*>(&v6.sin6_addr));
  const sockaddr* target = address.v6 ? reinterpret_cast<const sockaddr*>(&v6) : reinterpret_cast<const sockaddr*>(&v4);
  const int length = address.v6 ? static_cast<int>(sizeof v6) : static_cast<int>(sizeof v4);
  WRENLOW_TRY(const SOCKET s, new_socket(address.v6 ? AF_INET6 : AF_INET));
  native = static_cast<int>(s);
  u_long non_blocking = 1;
  if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0) return last_socket_error();
  if (::connect(s, target, length) != 0) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return last_socket_error();
    WRENLOW_TRY_STATUS(wait_ready(s, true, timeout));
  }
  return {};
}

}  // namespace internal

Result<std::optional<LoopbackConnection>> LoopbackListener::accept() {
  if (native_ < 0) return socket_error(WSAENOTSOCK);
  for (;;) {
    // An accepted socket inherits the listener's non-blocking mode; its reads and writes wait in
    // select within their own limits, so it may stay that way.
    const SOCKET s = ::accept(as_socket(native_), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
      LoopbackConnection connection;
      connection.native_ = static_cast<int>(s);
      // No child keeps the connection open.
      ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
      return std::optional<LoopbackConnection>(std::move(connection));
    }
    const int code = ::WSAGetLastError();
    if (code == WSAEINTR || code == WSAECONNRESET) continue;
    if (code == WSAEWOULDBLOCK) return std::optional<LoopbackConnection>();
    return socket_error(code);
  }
}

Result<LoopbackListener> listen_loopback(std::uint16_t port) {
  WRENLOW_TRY(const SOCKET s, new_socket(AF_INET));
  LoopbackListener listener;
  listener.native_ = static_cast<int>(s);
  // Exclusive: no other socket may bind this port while it is held, even one asking to reuse it.
  BOOL exclusive = TRUE;
  if (::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive) !=
      0) {
    return last_socket_error();
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  int length = sizeof sa;
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return last_socket_error();
  if (::listen(s, SOMAXCONN) != 0) return last_socket_error();
  u_long non_blocking = 1;
  if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0) return last_socket_error();
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return last_socket_error();
  listener.port_ = static_cast<std::uint16_t>(ntohs(sa.sin_port));
  return listener;
}

}  // namespace wrenlow::platform
