#include "fakes/responses_api/fake_responses_api.h"

#include <nlohmann/json.hpp>

namespace wrenlow::testing {

FakeResponsesApi::FakeResponsesApi(std::string reply_text) : reply_text_(std::move(reply_text)) {
  server_ = std::make_unique<loopback_http::Server>([this](const loopback_http::Request& request) {
    loopback_http::Reply reply;
    if (request.method == "POST") {
      {
        std::unique_lock lock(mutex_);
        ++model_requests_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
      }
      reply = loopback_http::Reply::ok(stream_body(), "text/event-stream");
    } else {
      reply = loopback_http::Reply::ok(request.path.find("/models") != std::string::npos ? R"({"models":[]})" : "{}",
                                       "application/json");
    }
    // The CLI keeps its connection for the next request.
    reply.keep_open = true;
    return reply;
  });
}

// Held replies are let go first: the server's end waits for every connection it serves.
FakeResponsesApi::~FakeResponsesApi() {
  release_replies();
  server_.reset();
}

void FakeResponsesApi::hold_replies() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void FakeResponsesApi::release_replies() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

bool FakeResponsesApi::wait_for_model_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return model_requests_ >= count; });
}

std::string FakeResponsesApi::base_url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/v1"; }

std::string FakeResponsesApi::stream_body() const {
  using nlohmann::json;
  const json created = {{"type", "response.created"}, {"response", {{"id", "resp_fake"}}}};
  const json item = {
      {"type", "response.output_item.done"},
      {"item",
       {{"type", "message"},
        {"role", "assistant"},
        {"id", "msg_fake"},
        {"content", json::array({{{"type", "output_text"}, {"text", reply_text_}}})}}}};
  const json completed = {
      {"type", "response.completed"},
      {"response",
       {{"id", "resp_fake"},
        {"usage",
         {{"input_tokens", 1},
          {"input_tokens_details", nullptr},
          {"output_tokens", 1},
          {"output_tokens_details", nullptr},
          {"total_tokens", 2}}}}}};
  std::string body;
  for (const json* event : {&created, &item, &completed}) {
    body += "event: " + (*event)["type"].get<std::string>() + "\ndata: " + event->dump() + "\n\n";
  }
  return body;
}

}  // namespace wrenlow::testing
