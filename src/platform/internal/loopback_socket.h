// The system's side of platform/loopback_socket.cpp: one step on a socket the seam keeps as an int.
// Private to src/platform: each system's body defines these.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wrenlow::platform::internal {

void close_socket(int native) noexcept;

// The system's text for a step asked of a connection or listener that is not open.
Err<std::string> closed_socket_error();

// Waits until the socket can be read (written) or `timeout` passes, then reads (writes) once: the
// bytes moved, none when the system asks to try again, or the system's text (a time-out included).
Result<std::optional<std::size_t>> receive_once(int native, std::span<char> buffer, std::chrono::milliseconds timeout);
Result<std::optional<std::size_t>> send_once(int native, std::string_view bytes, std::chrono::milliseconds timeout);

// An IP address in network order: the first 4 bytes of an IPv4 one, all 16 of an IPv6 one.
struct IpAddress {
  bool v6 = false;
  std::array<unsigned char, 16> bytes{};
};

// The system's reading of `text` as an IPv4 address, or else as an IPv6 one; none when it is
// neither.
Result<std::optional<IpAddress>> read_ip_address(const std::string& text);

// The system's texts for an address that is not the machine's own, and for text that is no address.
Err<std::string> not_loopback_error();
Err<std::string> not_an_address_error();

// Opens a socket for `address`, keeps it in `native` (so that its owner closes it whatever
// follows), and connects it to `port`, waiting at most `timeout`.
Status<> connect_socket(const IpAddress& address, std::uint16_t port, std::chrono::milliseconds timeout, int& native);

}  // namespace wrenlow::platform::internal
