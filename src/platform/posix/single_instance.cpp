#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "base/os_error.h"
#include "platform/internal/single_instance.h"

namespace wrenlow::platform {
namespace {

constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kIoTimeoutMs = 3000;
constexpr char kAck = 'k';

sockaddr_un address_for(const std::string& name, socklen_t& len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Abstract namespace: a leading NUL, no file on disk, gone when the last descriptor closes.
  const std::string full = name + ":" + std::to_string(::getuid());
  const std::size_t n = std::min(full.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, full.data(), n);
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return addr;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

bool wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0 && (p.revents & events);
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (!wait_for(fd, POLLOUT, kIoTimeoutMs)) return false;
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer shuts down its side, at most kMaxMessage bytes.
std::optional<std::string> read_message(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    if (!wait_for(fd, POLLIN, kIoTimeoutMs)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxMessage) return std::nullopt;
  }
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

using internal::Handed;

Handed hand_over_to(const sockaddr_un& addr, socklen_t len, const HandOver& mine) {
  Fd s{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (s.fd < 0) return Handed::Refused;
  if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0)
    return errno == ECONNREFUSED || errno == ENOENT ? Handed::NobodyListening : Handed::Refused;
  // Someone else's process holding our name gets nothing from us.
  if (!same_user(s.fd)) return Handed::Refused;
  if (!write_all(s.fd, encode_hand_over(mine))) return Handed::Refused;
  ::shutdown(s.fd, SHUT_WR);
  char ack = 0;
  if (!wait_for(s.fd, POLLIN, kIoTimeoutMs) || ::recv(s.fd, &ack, 1, 0) != 1 || ack != kAck) return Handed::Refused;
  return Handed::Yes;
}

}  // namespace

// The listening socket, the wake-up descriptor that ends the listener, and the listener thread.
struct InstanceGuard::State {
  State(int listen, int wake, OnHandOver callback) : listen_fd(listen), wake_fd(wake), on_second(std::move(callback)) {}
  ~State() { ::close(wake_fd); }
  void serve();

  int listen_fd;
  int wake_fd;
  OnHandOver on_second;
  std::thread thread;
  std::atomic<bool> released{false};
};

namespace {

// An abstract Unix socket keyed by the name and the user id.
class SocketPlace final : public internal::InstancePlace {
 public:
  explicit SocketPlace(std::string_view name) : addr_(address_for(std::string(name), len_)) {}

  Result<std::unique_ptr<InstanceGuard>> hold(OnHandOver& on_second) override {
    Fd s{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) return err(os_error_text(errno));
    if (::bind(s.fd, reinterpret_cast<const sockaddr*>(&addr_), len_) != 0) {
      if (errno != EADDRINUSE) return err(os_error_text(errno));
      return std::unique_ptr<InstanceGuard>();
    }
    if (::listen(s.fd, 16) != 0) return err(os_error_text(errno));
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return err(os_error_text(errno));
    auto state = std::make_unique<InstanceGuard::State>(s.release(), wake, std::move(on_second));
    InstanceGuard::State* listener = state.get();
    listener->thread = std::thread([listener] { listener->serve(); });
    return std::make_unique<InstanceGuard>(std::move(state));
  }

  internal::Handed hand_over(const HandOver& mine) override { return hand_over_to(addr_, len_, mine); }

 private:
  socklen_t len_ = 0;
  sockaddr_un addr_;
};

}  // namespace

Result<std::unique_ptr<internal::InstancePlace>> internal::instance_place(std::string_view name) {
  return std::unique_ptr<internal::InstancePlace>(std::make_unique<SocketPlace>(name));
}

InstanceGuard::InstanceGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}

InstanceGuard::~InstanceGuard() { release(); }

void internal::release_instance(InstanceGuard::State& state) {
  if (state.released.exchange(true)) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(state.wake_fd, &one, sizeof one);
  if (state.thread.joinable()) state.thread.join();
  ::close(state.listen_fd);
}

void InstanceGuard::State::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    Fd c{::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC)};
    if (c.fd < 0) continue;
    if (!same_user(c.fd)) continue;
    std::optional<std::string> message = read_message(c.fd);
    if (!message) continue;
    Result<HandOver> h = decode_hand_over(*message);
    if (!h.ok()) continue;
    write_all(c.fd, std::string_view(&kAck, 1));
    if (on_second) on_second(std::move(h).value());
  }
}

}  // namespace wrenlow::platform
