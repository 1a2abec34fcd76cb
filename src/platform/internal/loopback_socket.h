// The system's side of platform/loopback_socket.cpp: one step on a socket the seam keeps as an int.
// Private to src/platform: each system's body defines these.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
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

}  // namespace wrenlow::platform::internal
