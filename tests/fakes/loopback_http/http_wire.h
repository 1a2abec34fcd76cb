// HTTP/1.1 on the wire as the fake servers all speak it: a request read off a connection, plain
// or TLS (the head up to the blank line, then a body by Content-Length or in chunks), the reason
// phrases of their answers, and whole writes over TLS.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct ssl_st SSL;

namespace loopback_http {

struct Request {
  std::string method;
  std::string path;                                          // the request target as sent, its query included
  std::string head;                                          // the request line and headers
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::string body;

  // The value of the first header of that name (given in lower case), leading spaces dropped.
  std::optional<std::string> header(std::string_view name) const;
  // The path without its query, and the query after "?" (empty without one).
  std::string path_only() const;
  std::string query() const;
};

// Reads into `pending` through `read` (bytes read; zero or less when the connection ends) until
// one whole request is in; answers it and leaves what followed it in `pending`. None when the
// connection ends first, or the head grows past 64 KiB without its blank line.
using ReadSome = std::function<long(char* buffer, std::size_t size)>;
std::optional<Request> read_request(std::string& pending, const ReadSome& read);
// The same over a TLS connection.
std::optional<Request> read_request(std::string& pending, SSL* ssl);

// "OK", "Not Found", ... for the statuses the fakes answer; "Status" for any other.
const char* reason_phrase(int status);

// Writes every byte; false when the connection failed first.
bool send_tls(SSL* ssl, std::string_view bytes);

}  // namespace loopback_http
