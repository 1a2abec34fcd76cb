#include "fakes/updater/fake_update_server.h"

namespace wrenlow_test {
namespace {

loopback_http::Reply reply_of(const FakeUpdateServer::Response& r) {
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + loopback_http::reason_phrase(r.status) + "\r\n";
  head += "Connection: close\r\n";
  if (r.status != 204) head += "Content-Type: " + r.content_type + "\r\n";
  if (r.send_length && r.status != 204) head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  head += "\r\n";
  loopback_http::Reply reply;
  reply.bytes = r.status == 204 ? head : head + r.body;
  // The head goes with the first piece; the pieces of the body are what the client sees apart.
  reply.piece_size = r.chunk_size;
  return reply;
}

}  // namespace

FakeUpdateServer::FakeUpdateServer()
    : server_([this](const loopback_http::Request& request) { return answer(request); }) {}

FakeUpdateServer::~FakeUpdateServer() = default;

void FakeUpdateServer::set(const std::string& path, Response response) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_[path] = std::move(response);
}

std::string FakeUpdateServer::url(const std::string& path) const { return server_.origin() + path; }

std::vector<std::string> FakeUpdateServer::requests() const {
  std::vector<std::string> lines;
  for (const loopback_http::Request& request : server_.requests()) lines.push_back(request.method + " " + request.path);
  return lines;
}

loopback_http::Reply FakeUpdateServer::answer(const loopback_http::Request& request) {
  Response r;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = routes_.find(request.path_only());
    if (it == routes_.end()) {
      r.status = 404;
      r.body = "not found";
      r.content_type = "text/plain";
    } else {
      r = it->second;
    }
  }
  return reply_of(r);
}

}  // namespace wrenlow_test
