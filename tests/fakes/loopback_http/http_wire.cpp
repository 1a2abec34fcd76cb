#include "fakes/loopback_http/http_wire.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace loopback_http {
namespace {

constexpr std::size_t kHeadLimit = 64 * 1024;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Decodes a chunked body that starts at `from`; answers where the request ends once its last
// chunk has arrived.
std::optional<std::size_t> dechunk(const std::string& data, std::size_t from, std::string& body) {
  body.clear();
  for (std::size_t at = from;;) {
    const std::size_t line_end = data.find("\r\n", at);
    if (line_end == std::string::npos) return std::nullopt;
    const std::size_t size = std::strtoul(data.c_str() + at, nullptr, 16);
    if (data.size() < line_end + 2 + size + 2) return std::nullopt;
    body.append(data, line_end + 2, size);
    at = line_end + 2 + size + 2;
    if (size == 0) return at;
  }
}

Request parse_head(std::string head) {
  Request request;
  const std::size_t line_end = std::min(head.find("\r\n"), head.size());
  const std::string line = head.substr(0, line_end);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = line.find(' ', sp1 + 1);
  request.method = line.substr(0, sp1);
  if (sp1 != std::string::npos) request.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
  for (std::size_t pos = line_end + 2; pos < head.size();) {
    const std::size_t end = std::min(head.find("\r\n", pos), head.size());
    const std::string field = head.substr(pos, end - pos);
    const std::size_t colon = field.find(':');
    if (colon != std::string::npos) {
      const std::size_t value_start = field.find_first_not_of(' ', colon + 1);
      request.headers.emplace_back(lower(field.substr(0, colon)),
                                   value_start == std::string::npos ? "" : field.substr(value_start));
    }
    pos = end + 2;
  }
  request.head = std::move(head);
  return request;
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::string Request::path_only() const { return path.substr(0, path.find('?')); }

std::string Request::query() const {
  const std::size_t mark = path.find('?');
  return mark == std::string::npos ? std::string() : path.substr(mark + 1);
}

std::optional<Request> read_request(std::string& pending, const ReadSome& read) {
  char buffer[16384];
  const auto more = [&] {
    const long n = read(buffer, sizeof buffer);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
    return true;
  };
  std::size_t blank;
  while ((blank = pending.find("\r\n\r\n")) == std::string::npos) {
    if (pending.size() > kHeadLimit || !more()) return std::nullopt;
  }
  Request request = parse_head(pending.substr(0, blank));
  const std::optional<std::string> encoding = request.header("transfer-encoding");
  if (encoding && lower(*encoding).find("chunked") != std::string::npos) {
    std::optional<std::size_t> end;
    while (!(end = dechunk(pending, blank + 4, request.body))) {
      if (!more()) return std::nullopt;
    }
    pending.erase(0, *end);
    return request;
  }
  const std::optional<std::string> declared = request.header("content-length");
  const std::size_t length = declared ? std::strtoul(declared->c_str(), nullptr, 10) : 0;
  while (pending.size() < blank + 4 + length) {
    if (!more()) return std::nullopt;
  }
  request.body = pending.substr(blank + 4, length);
  pending.erase(0, blank + 4 + length);
  return request;
}

std::optional<Request> read_request(std::string& pending, SSL* ssl) {
  return read_request(pending, [ssl](char* buffer, std::size_t size) -> long {
    return SSL_read(ssl, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
  });
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    default:
      return "Status";
  }
}

bool send_tls(SSL* ssl, std::string_view bytes) {
  // In pieces, as a large answer is written by a real server.
  constexpr std::size_t kPiece = 256 * 1024;
  while (!bytes.empty()) {
    const int n = SSL_write(ssl, bytes.data(), static_cast<int>(std::min(bytes.size(), kPiece)));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace loopback_http
