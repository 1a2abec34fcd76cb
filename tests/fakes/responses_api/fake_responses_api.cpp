#include "fakes/responses_api/fake_responses_api.h"

#include <cctype>
#include <nlohmann/json.hpp>
#include <thread>

namespace wrenlow::testing {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

FakeResponsesApi::Request parsed(const loopback_http::Request& raw) {
  FakeResponsesApi::Request request{raw.method, raw.path, raw.body, {}};
  std::size_t at = raw.head.find("\r\n");
  while (at != std::string::npos) {
    const std::size_t start = at + 2;
    at = raw.head.find("\r\n", start);
    const std::string line = raw.head.substr(start, at == std::string::npos ? std::string::npos : at - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::size_t value = colon + 1;
    while (value < line.size() && line[value] == ' ') ++value;
    request.headers.emplace_back(lower(line.substr(0, colon)), line.substr(value));
  }
  return request;
}

}  // namespace

FakeResponsesApi::FakeResponsesApi(std::string reply_text) : reply_text_(std::move(reply_text)) {
  server_ = std::make_unique<loopback_http::Server>(
      [this](const loopback_http::Request& request) { return answer(request); });
}

std::optional<std::string> FakeResponsesApi::Request::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key == lower(name)) return value;
  }
  return std::nullopt;
}

void FakeResponsesApi::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<FakeResponsesApi::Request> FakeResponsesApi::requests() const {
  std::vector<Request> out;
  for (const loopback_http::Request& raw : server_->requests()) out.push_back(parsed(raw));
  return out;
}

loopback_http::Reply FakeResponsesApi::answer(const loopback_http::Request& raw) {
  const Request request = parsed(raw);
  Handler handler;
  {
    std::unique_lock lock(mutex_);
    handler = handler_;
    if (request.method == "POST") {
      ++model_requests_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
    }
  }
  loopback_http::Reply reply;
  if (auto scripted = handler ? handler(request) : std::nullopt) {
    if (scripted->delay.count() > 0) std::this_thread::sleep_for(scripted->delay);
    std::string head = "HTTP/1.1 " + std::to_string(scripted->status) +
                       " Scripted\r\nContent-Type: " + scripted->content_type +
                       "\r\nContent-Length: " + std::to_string(scripted->body.size()) + "\r\n";
    for (const auto& [name, value] : scripted->headers) head += name + ": " + value + "\r\n";
    reply.bytes = head + "\r\n" + scripted->body;
  } else if (request.method == "POST") {
    std::string body;
    {
      std::lock_guard lock(mutex_);
      body = stream_body();
    }
    reply = loopback_http::Reply::ok(std::move(body), "text/event-stream");
  } else {
    reply = loopback_http::Reply::ok(request.path.find("/models") != std::string::npos ? R"({"models":[]})" : "{}",
                                     "application/json");
  }
  // The CLI keeps its connection for the next request.
  reply.keep_open = true;
  return reply;
}

// Held replies are let go first: the server's end waits for every connection it serves.
FakeResponsesApi::~FakeResponsesApi() {
  release_replies();
  server_.reset();
}

void FakeResponsesApi::set_reply_text(std::string text) {
  std::lock_guard lock(mutex_);
  reply_text_ = std::move(text);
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
  const json item = {{"type", "response.output_item.done"},
                     {"item",
                      {{"type", "message"},
                       {"role", "assistant"},
                       {"id", "msg_fake"},
                       {"content", json::array({{{"type", "output_text"}, {"text", reply_text_}}})}}}};
  const json completed = {{"type", "response.completed"},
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
