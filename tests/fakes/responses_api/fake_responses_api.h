// A model provider on 127.0.0.1 that speaks just enough of the Responses API for the Codex CLI to
// run a turn: every POST is answered with one streamed assistant message. Requests are kept so a
// test can see what the CLI sent (for example the history of a resumed thread).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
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
  };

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

  // While held, every model request is taken in and kept unanswered, so the CLI's turn stays in
  // flight; release answers the waiting ones and every later one at once.
  void hold_replies();
  void release_replies();
  // Waits until `count` model requests (POSTs) have arrived in all; false after `limit`.
  bool wait_for_model_requests(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  void accept_loop();
  void serve(int fd);
  std::string stream_body() const;

  std::string reply_text_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool held_ = false;
  std::vector<std::thread> connections_;
  std::vector<int> open_fds_;
  std::vector<Request> requests_;
};

}  // namespace wrenlow::testing
