// A model provider on 127.0.0.1 that speaks just enough of the Responses API for the Codex CLI to
// run a turn: every POST is answered with one streamed assistant message. Requests are kept so a
// test can see what the CLI sent (for example the history of a resumed thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fakes/loopback_http/loopback_http_server.h"

namespace wrenlow::testing {

class FakeResponsesApi {
 public:
  using Request = loopback_http::Request;

  // Listens on an ephemeral loopback port; `reply_text` is what the assistant says.
  explicit FakeResponsesApi(std::string reply_text = "hello from the fake provider");

  bool listening() const { return server_ != nullptr && server_->port() != 0; }
  std::uint16_t port() const { return server_->port(); }
  // "http://127.0.0.1:<port>/v1"
  std::string base_url() const;

  std::vector<Request> requests() const { return server_->requests(); }

 private:
  std::string stream_body() const;

  std::string reply_text_;
  std::unique_ptr<loopback_http::Server> server_;
};

}  // namespace wrenlow::testing
