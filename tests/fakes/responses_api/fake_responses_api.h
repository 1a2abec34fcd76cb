// A stand-in for the model provider's Responses API on 127.0.0.1, enough for the real Codex CLI to
// run a turn: every POST answers a short event stream with one assistant message, any other
// request an empty JSON document. A test may answer requests its own way, and may hold replies to
// POSTs back so that it can act while a turn is in flight.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/loopback_http/loopback_http_server.h"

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
    std::chrono::milliseconds delay{0};                        // before the answer is sent
  };
  // Asked first for every request; none keeps the usual answer.
  using Handler = std::function<std::optional<Answer>(const Request&)>;
  void set_handler(Handler handler);

  // Listens on an ephemeral loopback port; `reply_text` is what the assistant says.
  explicit FakeResponsesApi(std::string reply_text = "hello from the fake provider");
  ~FakeResponsesApi();
  FakeResponsesApi(const FakeResponsesApi&) = delete;
  FakeResponsesApi& operator=(const FakeResponsesApi&) = delete;

  bool listening() const { return server_ != nullptr && server_->port() != 0; }
  std::uint16_t port() const { return server_->port(); }
  // "http://127.0.0.1:<port>/v1"
  std::string base_url() const;
  std::vector<Request> requests() const;
  // What the assistant says from now on.
  void set_reply_text(std::string text);

  // While held, a model request (a POST) is taken in and waits for its reply, keeping its turn in
  // flight; release answers the waiting ones and every later one at once.
  void hold_replies();
  void release_replies();
  // True once `count` model requests have arrived (answered or held), false after `limit`.
  bool wait_for_model_requests(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  std::string stream_body() const;
  loopback_http::Reply answer(const loopback_http::Request& request);

  std::string reply_text_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Handler handler_;
  bool held_ = false;
  std::size_t model_requests_ = 0;
  std::unique_ptr<loopback_http::Server> server_;
};

}  // namespace wrenlow::testing
