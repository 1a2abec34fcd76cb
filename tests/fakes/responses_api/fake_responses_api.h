// A stand-in for the model provider's Responses API on 127.0.0.1, enough for the real Codex CLI to
// run a turn: every POST answers a short event stream with one assistant message, any other
// request an empty JSON document. Replies to POSTs can be held back, so a test can act while a turn
// is in flight.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/loopback_http/loopback_http_server.h"

namespace wrenlow::testing {

class FakeResponsesApi {
 public:
  using Request = loopback_http::Request;

  explicit FakeResponsesApi(std::string reply_text = "hello from the fake provider");
  ~FakeResponsesApi();

  bool listening() const { return server_ != nullptr && server_->port() != 0; }
  std::uint16_t port() const { return server_->port(); }
  // The base URL a Codex provider entry points at.
  std::string base_url() const;
  std::vector<Request> requests() const { return server_->requests(); }

  // While held, a model request (a POST) is taken in and waits for its reply, keeping its turn in
  // flight; release answers the waiting ones and every later one at once.
  void hold_replies();
  void release_replies();
  // True once `count` model requests have arrived (answered or held), false after `limit`.
  bool wait_for_model_requests(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  std::string stream_body() const;

  std::string reply_text_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool held_ = false;
  std::size_t model_requests_ = 0;
  std::unique_ptr<loopback_http::Server> server_;
};

}  // namespace wrenlow::testing
