#include "fakes/mirror/fake_mirror.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "fakes/loopback_http/connection_server.h"
#include "fakes/loopback_http/http_wire.h"

namespace wrenlow_test {
namespace {

constexpr std::size_t kWriteChunk = 256 * 1024;

using loopback_http::reason_phrase;

bool send_all(SSL* ssl, const char* data, std::size_t size) {
  return loopback_http::send_tls(ssl, std::string_view(data, size));
}

bool send_text(SSL* ssl, const std::string& text) { return loopback_http::send_tls(ssl, text); }

}  // namespace

FakeMirror::FakeMirror(const ThrowawayCa& ca, std::uint16_t port) : ca_(ca), server_("fake mirror", port) {
  ctx_ = ca_.new_server_context();
  server_.start([this](int fd) { serve(fd); });
}

FakeMirror::~FakeMirror() {
  server_.stop();
  SSL_CTX_free(ctx_);
}

void FakeMirror::set_body(const std::string& path, std::string body, std::string content_type) {
  std::lock_guard lock(mu_);
  Resource resource;
  resource.body = std::make_shared<const std::string>(std::move(body));
  resource.content_type = std::move(content_type);
  resources_[path] = std::move(resource);
}

void FakeMirror::set_file(const std::string& path, const std::filesystem::path& file) {
  std::lock_guard lock(mu_);
  Resource resource;
  resource.file = file;
  resources_[path] = std::move(resource);
}

void FakeMirror::set_redirect(const std::string& path, const std::string& location) {
  std::lock_guard lock(mu_);
  Resource resource;
  resource.redirect = location;
  resources_[path] = std::move(resource);
}

void FakeMirror::set_package(const std::string& arch, const std::string& name, std::string body, bool redirect) {
  const std::string latest = "/latest/win-" + arch;
  if (redirect) {
    set_body("/files/" + name, std::move(body));
    set_redirect(latest, "/files/" + name);
  } else {
    set_body(latest, std::move(body));
  }
}

void FakeMirror::set_fault(const std::string& path, Fault fault) {
  std::lock_guard lock(mu_);
  faults_[path] = fault;
}

std::string FakeMirror::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(server_.port()) + path;
}

std::vector<FakeMirror::Request> FakeMirror::requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<FakeMirror::Request> FakeMirror::requests_for(const std::string& path) const {
  std::vector<Request> out;
  for (auto& r : requests())
    if (r.path == path) out.push_back(r);
  return out;
}

void FakeMirror::serve(int fd) {
  SSL* ssl = server_.accept_tls(ctx_, fd);
  if (ssl == nullptr) return;
  auto finish = [&] { server_.end_tls(ssl, fd); };

  std::string pending;
  const std::optional<loopback_http::Request> read = loopback_http::read_request(pending, ssl);
  if (!read) return finish();
  const Request request{read->method, read->path, read->header("range")};
  const std::string path = read->path_only();

  std::optional<Resource> resource;
  Fault fault;
  {
    std::lock_guard lock(mu_);
    log_.push_back(request);
    if (auto it = resources_.find(path); it != resources_.end()) resource = it->second;
    if (auto it = faults_.find(path); it != faults_.end()) {
      fault = it->second;
      if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
    }
  }
  using Kind = Fault::Kind;

  auto simple = [&](int status, const std::string& extra, const std::string& body) {
    send_text(ssl, "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n" + extra +
                       "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  };
  if (!resource || fault.kind == Kind::NotFound) {
    simple(404, "Content-Type: text/plain\r\n", "not found\n");
    return finish();
  }
  if (fault.kind == Kind::RedirectToHttp) {
    simple(302, "Location: http://127.0.0.1:" + std::to_string(server_.port()) + request.path + "\r\n", "");
    return finish();
  }
  if (resource->redirect) {
    simple(302, "Location: " + *resource->redirect + "\r\n", "");
    return finish();
  }

  std::ifstream file;
  std::uint64_t size = 0;
  if (resource->file) {
    file.open(*resource->file, std::ios::binary);
    std::error_code ec;
    size = std::filesystem::file_size(*resource->file, ec);
  } else {
    size = resource->body->size();
  }

  int status = 200;
  std::uint64_t start = 0;
  std::string extra = "Content-Type: " + resource->content_type + "\r\n";
  if (request.range && fault.kind != Kind::IgnoreRange && request.range->starts_with("bytes=")) {
    start = std::stoull(request.range->substr(6));
    if (start >= size) {
      simple(416, "Content-Range: bytes */" + std::to_string(size) + "\r\n", "");
      return finish();
    }
    status = 206;
    extra += "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(size - 1) + "/" +
             std::to_string(size) + "\r\n";
  }
  if (fault.kind != Kind::IgnoreRange) extra += "Accept-Ranges: bytes\r\n";
  const std::uint64_t length = size - start;
  const bool chunked = fault.kind == Kind::Chunked;
  if (chunked) {
    extra += "Transfer-Encoding: chunked\r\n";
  } else {
    extra += "Content-Length: " + std::to_string(fault.kind == Kind::DeclareLength ? fault.declared_length : length) +
             "\r\n";
  }
  if (!send_text(ssl, "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n" + extra +
                          "Connection: close\r\n\r\n")) {
    return finish();
  }

  std::uint64_t limit = length;
  if (fault.kind == Kind::StallAfter || fault.kind == Kind::DropAfter) limit = std::min(length, fault.after_bytes);
  const std::size_t piece =
      fault.kind == Kind::Drip ? std::max<std::size_t>(1, fault.drip_bytes) : (chunked ? 64 * 1024 : kWriteChunk);
  std::string chunk;
  for (std::uint64_t sent = 0; sent < limit;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, limit - sent));
    const char* data = nullptr;
    if (resource->file) {
      chunk.resize(n);
      file.seekg(static_cast<std::streamoff>(start + sent));
      file.read(chunk.data(), static_cast<std::streamsize>(n));
      data = chunk.data();
    } else {
      data = resource->body->data() + start + sent;
    }
    if (chunked) {
      char size_line[32];
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
      if (!send_text(ssl, size_line) || !send_all(ssl, data, n) || !send_text(ssl, "\r\n")) return finish();
    } else if (!send_all(ssl, data, n)) {
      return finish();
    }
    sent += n;
    if (fault.kind == Kind::Drip && sent < limit && server_.client_gone_or_stopping(fd, fault.interval))
      return finish();
  }
  if (chunked) send_text(ssl, "0\r\n\r\n");
  if (fault.kind == Kind::StallAfter) {
    while (!server_.client_gone_or_stopping(fd, std::chrono::milliseconds(200))) {
    }
  }
  finish();
}

}  // namespace wrenlow_test
