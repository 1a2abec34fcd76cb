// A model provider on 127.0.0.1 that speaks just enough of the Responses API for the Codex CLI to
// run a turn: every POST is answered with one streamed assistant message. Requests are kept so a
// test can see what the CLI sent (for example the history of a resumed thread).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wrenlow::testing {

class FakeResponsesApi {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased

    std::optional<std::string> header(const std::string& name) const;
  };

  // An answer a test puts in place of the usual one.
  struct Answer {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // further headers (Location, ...)
    std::chrono::milliseconds delay{0};                         // before the answer is sent
  };
  // Asked first for every request; none keeps the usual answer.
  using Handler = std::function<std::optional<Answer>(const Request&)>;
  void set_handler(Handler handler);

  // Listens on an ephemeral loopback port; `reply_text` is what the assistant says.
  explicit FakeResponsesApi(std::string reply_text = "hello from the fake provider");
  ~FakeResponsesApi();
  FakeResponsesApi(const FakeResponsesApi&) = delete;
  FakeResponsesApi& operator=(const FakeResponsesApi&) = delete;

  bool listening() const { return listen_fd_ >= 0; }
  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>/v1"
  std::string base_url() const;

  std::vector<Request> requests() const;

 private:
  void accept_loop();
  void serve(int fd);
  std::string stream_body() const;

  std::string reply_text_;
  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<int> open_fds_;
  std::vector<Request> requests_;
};

}  // namespace wrenlow::testing
