// The WeChat worker's control records: the endpoint file it publishes, and the one-line request
// and reply exchanged on a control connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"
#include "records/weixin_connect.h"

namespace wrenlow::records {

// The content of "endpoint.json" in the worker's folder.
struct Endpoint {
  std::uint16_t port = 0;
  // Fresh for each worker run; proves the app talks to that run.
  std::string secret;

  bool operator==(const Endpoint&) const = default;
};
WRENLOW_JSON_RECORD(Endpoint, required("port", &Endpoint::port), required("secret", &Endpoint::secret));

struct Request {
  std::string secret;
  // "status" or "stop"; the worker leaves any other value unanswered, so it is kept as text.
  std::string action;
  std::string account_key;

  bool operator==(const Request&) const = default;
};
WRENLOW_JSON_RECORD(Request, required("secret", &Request::secret), required("action", &Request::action),
                    required("account_key", &Request::account_key));

struct Response {
  WeixinConnectStatus status;
  bool account_matches = false;

  bool operator==(const Response&) const = default;
};
WRENLOW_JSON_RECORD(Response, required("status", &Response::status),
                    required("account_matches", &Response::account_matches));

// Compact, without a line feed: the bytes of "endpoint.json".
std::string write_worker_endpoint(const Endpoint& endpoint);
Result<Endpoint> endpoint_from_json(std::string_view bytes);

// One compact line and its line feed, handed to the connection as it is produced.
Status<> write_request_line(json::Sink& connection, const Request& request);
// As above; when the record fails part-way the line feed is still sent, so the reader's line
// ends and it reports the broken line instead of waiting for more.
Status<> write_response_line(json::Sink& connection, const Response& response);

// One received line, with or without its line feed.
Result<Request> request_from_json(std::string_view line);
Result<Response> response_from_json(std::string_view line);

}  // namespace wrenlow::records
