// The connection handling the fake HTTPS servers share: a listener on 127.0.0.1 at a port the
// system picks (or a fixed one), one thread per accepted connection, and a stop that shuts every open connection
// down and joins the threads. The owner's serve function speaks the protocol and closes its
// connection through close_connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace wrenlow_test {

class ConnectionServer {
 public:
  // Listens at once (throws with `who` in the message when it cannot). SIGPIPE is ignored: a
  // client that goes away mid-body must fail the server's write, not end the test process.
  explicit ConnectionServer(const std::string& who, std::uint16_t port = 0);
  ~ConnectionServer();
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Starts accepting; each connection runs `serve(fd)` on a thread of its own.
  void start(std::function<void(int fd)> serve);
  // Ends every connection and joins the threads; the owner calls it before its own members go.
  void stop();
  // Waits up to `period`: true as soon as the server stops or the client went away (a client that
  // sent its whole request has nothing more to say, so readable means gone).
  bool client_gone_or_stopping(int fd, std::chrono::milliseconds period) const;
  void close_connection(int fd);
  // The server side of TLS on an accepted connection; none when the handshake fails (the
  // connection is then closed).
  SSL* accept_tls(SSL_CTX* ctx, int fd);
  // Ends TLS and closes the connection.
  void end_tls(SSL* ssl, int fd);

 private:
  void accept_loop();

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  bool stopping_ = false;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
  std::function<void(int)> serve_;
};

}  // namespace wrenlow_test
