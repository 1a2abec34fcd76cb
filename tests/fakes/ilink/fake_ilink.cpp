#include "fakes/ilink/fake_ilink.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "fakes/loopback_http/connection_server.h"
#include "fakes/loopback_http/http_wire.h"

namespace wrenlow_test {
namespace {

using nlohmann::json;

using loopback_http::reason_phrase;
using loopback_http::send_tls;

std::optional<std::string> base64_decimal(const std::string& text) {
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '\0') out.pop_back();  // padding decodes as zero bytes
  return out;
}

}  // namespace

std::optional<std::string> FakeIlink::Request::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

FakeIlink::FakeIlink(const ThrowawayCa& ca, std::uint16_t port) : server_("fake ilink", port) {
  ctx_ = ca.new_server_context();
  server_.start([this](int fd) { serve(fd); });
}

FakeIlink::~FakeIlink() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  server_.stop();
  SSL_CTX_free(ctx_);
}

std::string FakeIlink::base_url() const {
  return std::string("https://") + kHost + ":" + std::to_string(server_.port());
}

void FakeIlink::queue_message(const std::string& message_json) { queue_messages({message_json}); }

void FakeIlink::queue_messages(const std::vector<std::string>& messages_json) {
  std::lock_guard lock(mu_);
  messages_.insert(messages_.end(), messages_json.begin(), messages_json.end());
}

void FakeIlink::set_send_hook(std::function<bool(const Request&)> hook) {
  std::lock_guard lock(mu_);
  send_hook_ = std::move(hook);
}

void FakeIlink::set_poll_hold(std::chrono::milliseconds hold) {
  std::lock_guard lock(mu_);
  hold_ = hold;
}

void FakeIlink::set_poll_refusal(std::int64_t ret, std::int64_t errcode, std::string errmsg) {
  std::lock_guard lock(mu_);
  refusal_ = json{{"ret", ret}, {"errcode", errcode}, {"errmsg", errmsg}}.dump();
}

void FakeIlink::script(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(mu_);
  auto& queue = scripts_[path];
  for (auto& reply : replies) queue.push_back(std::move(reply));
}

std::vector<FakeIlink::Request> FakeIlink::requests(const std::string& path) const {
  std::lock_guard lock(mu_);
  std::vector<Request> out;
  for (const Request& request : log_) {
    if (request.path == path) out.push_back(request);
  }
  return out;
}

std::vector<FakeIlink::Request> FakeIlink::wait_for_requests(const std::string& path, std::size_t count,
                                                             std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto found = requests(path);
    if (found.size() >= count || std::chrono::steady_clock::now() >= until) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

FakeIlink::Reply FakeIlink::qr_status(const std::string& status, const std::string& members) {
  Reply reply;
  reply.body = "{\"status\":" + json(status).dump() + (members.empty() ? "" : "," + members) + "}";
  return reply;
}

std::optional<std::string> FakeIlink::check_request(const Request& request) {
  const auto expect = [&](const char* name, const std::string& value) -> std::optional<std::string> {
    if (request.header(name) != value) return std::string("header ") + name + " is not " + value;
    return std::nullopt;
  };
  if (auto bad = expect("content-type", "application/json")) return bad;
  if (auto bad = expect("ilink-app-id", "bot")) return bad;
  if (auto bad = expect("ilink-app-clientversion", "131331")) return bad;
  const bool authorised = request.path == "/ilink/bot/getupdates" || request.path == "/ilink/bot/sendmessage";
  if (!authorised) {
    if (request.header("authorization")) return std::string("QR exchanges carry no authorization");
    if (request.method != "GET") return std::string("QR exchanges are GET");
    return std::nullopt;
  }
  if (request.method != "POST") return std::string("bot exchanges are POST");
  if (auto bad = expect("authorizationtype", "ilink_bot_token")) return bad;
  if (auto bad = expect("authorization", std::string("Bearer ") + kToken)) return bad;
  const auto uin = base64_decimal(request.header("x-wechat-uin").value_or("?"));
  if (!uin || uin->empty() || !std::all_of(uin->begin(), uin->end(), ::isdigit) || uin->size() > 10 ||
      std::stoull(*uin) > 4294967295ull || (uin->size() > 1 && (*uin)[0] == '0')) {
    return std::string("x-wechat-uin is not the Base64 of a 32-bit decimal");
  }
  const json body = json::parse(request.body, nullptr, false);
  if (!body.is_object() || body.value("/base_info/channel_version"_json_pointer, std::string()) != "2.1.3") {
    return std::string("body lacks base_info.channel_version 2.1.3");
  }
  if (request.path == "/ilink/bot/getupdates") {
    if (!body.contains("get_updates_buf") || !body["get_updates_buf"].is_string()) return std::string("no cursor");
    return std::nullopt;
  }
  const json& msg = body.value("msg", json());
  if (!msg.is_object() || !msg.value("to_user_id", json()).is_string() || !msg.value("client_id", json()).is_string() ||
      !msg.value("context_token", json()).is_string() || msg.value("message_type", 0) != 2 ||
      msg.value("message_state", 0) != 2 || !msg.value("item_list", json()).is_array() ||
      msg["item_list"].size() != 1 || msg["item_list"][0].value("type", 0) != 1) {
    return std::string("msg is not a text message");
  }
  return std::nullopt;
}

FakeIlink::Reply FakeIlink::default_reply(int fd, const Request& request) {
  Reply reply;
  if (request.path == "/ilink/bot/getupdates") {
    std::unique_lock lock(mu_);
    if (refusal_) {
      reply.body = *refusal_;
      return reply;
    }
    // The position the cursor names: "" is the start, "cursor-N" follows the first N messages.
    const std::string cursor = json::parse(request.body).value("get_updates_buf", std::string());
    std::size_t position = 0;
    if (!cursor.empty()) {
      const std::string digits = cursor.rfind("cursor-", 0) == 0 ? cursor.substr(7) : std::string();
      if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), ::isdigit) ||
          std::stoul(digits) > messages_.size()) {
        reply.body = json{{"ret", -1}, {"errcode", -1}, {"errmsg", "unknown cursor " + cursor}}.dump();
        return reply;
      }
      position = std::stoul(digits);
    }
    const auto until = std::chrono::steady_clock::now() + hold_;
    while (messages_.size() <= position && !stopping_ && std::chrono::steady_clock::now() < until) {
      lock.unlock();
      if (server_.client_gone_or_stopping(fd, std::chrono::milliseconds(20))) {
        reply.never = true;  // nobody is listening any more
        return reply;
      }
      lock.lock();
    }
    json msgs = json::array();
    for (std::size_t at = position; at < messages_.size(); ++at) msgs.push_back(json::parse(messages_[at]));
    reply.body = json{{"ret", 0},
                      {"errcode", 0},
                      {"msgs", msgs},
                      {"get_updates_buf", "cursor-" + std::to_string(messages_.size())},
                      {"longpolling_timeout_ms", hold_.count()}}
                     .dump();
  } else if (request.path == "/ilink/bot/sendmessage") {
    reply.body = "{}";
  } else if (request.path == "/ilink/bot/get_bot_qrcode") {
    reply.body = R"({"qrcode":"qr-1","qrcode_img_content":"https://liteapp.example/q/qr-1"})";
  } else if (request.path == "/ilink/bot/get_qrcode_status") {
    reply.body = R"({"status":"wait"})";
  } else {
    reply.status = 404;
    reply.body = "not found";
  }
  return reply;
}

void FakeIlink::serve(int fd) {
  SSL* ssl = server_.accept_tls(ctx_, fd);
  if (ssl == nullptr) return;
  auto finish = [&] { server_.end_tls(ssl, fd); };

  std::string pending;
  std::optional<loopback_http::Request> read = loopback_http::read_request(pending, ssl);
  if (!read) return finish();
  Request request;
  request.method = read->method;
  request.path = read->path_only();
  request.query = read->query();
  request.headers = std::move(read->headers);
  request.body = std::move(read->body);

  request.arrived = std::chrono::steady_clock::now();
  std::optional<Reply> scripted;
  std::size_t logged = 0;
  std::function<bool(const Request&)> send_hook;
  {
    std::lock_guard lock(mu_);
    logged = log_.size();
    log_.push_back(request);
    if (auto it = scripts_.find(request.path); it != scripts_.end() && !it->second.empty()) {
      scripted = std::move(it->second.front());
      it->second.pop_front();
    }
    if (request.path == "/ilink/bot/sendmessage") send_hook = send_hook_;
  }
  Reply reply;
  if (auto bad = check_request(request)) {
    reply.status = 400;
    reply.body = *bad;
  } else {
    if (send_hook && !send_hook(request)) return finish();
    reply = scripted ? std::move(*scripted) : default_reply(fd, request);
  }
  if (reply.status >= 200 && reply.status < 300 && !reply.never) {
    std::lock_guard lock(mu_);
    log_[logged].accepted = true;
  }
  if (reply.never) {
    while (!server_.client_gone_or_stopping(fd, std::chrono::milliseconds(200))) {
    }
    return finish();
  }
  if (reply.delay.count() > 0 && server_.client_gone_or_stopping(fd, reply.delay)) return finish();

  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) +
                     "\r\nContent-Type: application/json\r\nConnection: close\r\n";
  if (!reply.location.empty()) head += "Location: " + reply.location + "\r\n";
  if (reply.chunk_size == 0) {
    send_tls(ssl, head + "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body);
    return finish();
  }
  if (!send_tls(ssl, head + "Transfer-Encoding: chunked\r\n\r\n")) return finish();
  for (std::size_t at = 0; at < reply.body.size(); at += reply.chunk_size) {
    const std::string piece = reply.body.substr(at, reply.chunk_size);
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
    if (!send_tls(ssl, size_line + piece + "\r\n")) return finish();
    if (reply.chunk_interval.count() > 0 && server_.client_gone_or_stopping(fd, reply.chunk_interval)) return finish();
  }
  send_tls(ssl, "0\r\n\r\n");
  finish();
}

}  // namespace wrenlow_test
