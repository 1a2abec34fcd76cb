#include "records/worker_control.h"

namespace wrenlow::records {

std::string write_worker_endpoint(const Endpoint& endpoint) { return json::to_json(endpoint); }

Result<Endpoint> endpoint_from_json(std::string_view bytes) { return json::from_json<Endpoint>(bytes); }

Status<> write_request_line(json::Sink& connection, const Request& request) {
  WRENLOW_TRY_STATUS(json::write_json(connection, request));
  return connection.write("\n");
}

Status<> write_response_line(json::Sink& connection, const Response& response) {
  Status<> written = json::write_json(connection, response);
  Status<> line_end = connection.write("\n");
  if (!written) return written;
  return line_end;
}

Result<Request> request_from_json(std::string_view line) { return json::from_json<Request>(line); }

Result<Response> response_from_json(std::string_view line) { return json::from_json<Response>(line); }

}  // namespace wrenlow::records
