#include "fakes/responses_api/fake_responses_api.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

namespace wrenlow::testing {
namespace {

bool send_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Reads from `fd` into `buffer` until it holds at least `want` bytes; false at EOF or error.
bool fill(int fd, std::string& buffer, std::size_t want) {
  char chunk[16384];
  while (buffer.size() < want) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::size_t> find_in(int fd, std::string& buffer, const std::string& needle) {
  std::size_t from = 0;
  while (true) {
    const auto at = buffer.find(needle, from);
    if (at != std::string::npos) return at;
    from = buffer.size() >= needle.size() ? buffer.size() - needle.size() + 1 : 0;
    if (!fill(fd, buffer, buffer.size() + 1)) return std::nullopt;
  }
}

}  // namespace

FakeResponsesApi::FakeResponsesApi(std::string reply_text) : reply_text_(std::move(reply_text)) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return;
  }
  listen_fd_ = fd;
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeResponsesApi::~FakeResponsesApi() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : connections_) t.join();
  for (int fd : open_fds_) ::close(fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string FakeResponsesApi::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/v1";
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
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeResponsesApi::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, 50);
    if (ready <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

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

void FakeResponsesApi::serve(int fd) {
  std::string buffer;
  while (!stopping_) {
    const auto head_end = find_in(fd, buffer, "\r\n\r\n");
    if (!head_end) break;
    const std::string head = buffer.substr(0, *head_end);
    buffer.erase(0, *head_end + 4);

    Request request;
    const auto line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto sp1 = request_line.find(' ');
    const auto sp2 = request_line.find(' ', sp1 + 1);
    request.method = request_line.substr(0, sp1);
    request.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t content_length = 0;
    bool chunked = false;
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      auto next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      const std::string header = head.substr(pos, next - pos);
      const auto colon = header.find(':');
      if (colon != std::string::npos) {
        const std::string name = lower(header.substr(0, colon));
        std::string value = header.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        request.headers.emplace_back(name, value);
        if (name == "content-length") content_length = std::stoul(value);
        if (name == "transfer-encoding" && lower(value).find("chunked") != std::string::npos) {
          chunked = true;
        }
      }
      pos = next + 2;
    }
    if (chunked) {
      while (true) {
        const auto size_end = find_in(fd, buffer, "\r\n");
        if (!size_end) return;
        const std::size_t size = std::stoul(buffer.substr(0, *size_end), nullptr, 16);
        buffer.erase(0, *size_end + 2);
        if (!fill(fd, buffer, size + 2)) return;
        request.body += buffer.substr(0, size);
        buffer.erase(0, size + 2);
        if (size == 0) break;
      }
    } else {
      if (!fill(fd, buffer, content_length)) break;
      request.body = buffer.substr(0, content_length);
      buffer.erase(0, content_length);
    }

    std::string body;
    std::string type;
    std::string status_line = "200 OK";
    std::string extra_headers;
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    std::optional<Answer> scripted = handler ? handler(request) : std::nullopt;
    if (scripted) {
      if (scripted->delay.count() > 0) std::this_thread::sleep_for(scripted->delay);
      body = scripted->body;
      type = scripted->content_type;
      status_line = std::to_string(scripted->status) + " Scripted";
      for (const auto& [name, value] : scripted->headers) extra_headers += name + ": " + value + "\r\n";
    } else if (request.method == "POST") {
      body = stream_body();
      type = "text/event-stream";
    } else {
      body = request.path.find("/models") != std::string::npos ? R"({"models":[]})" : "{}";
      type = "application/json";
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    const std::string response = "HTTP/1.1 " + status_line + "\r\nContent-Type: " + type +
                                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                                 extra_headers + "\r\n" + body;
    if (!send_all(fd, response)) break;
  }
  // The descriptor is closed by the destructor, after every connection thread has ended, so a
  // number is never shut down after the system gave it to someone else.
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace wrenlow::testing
