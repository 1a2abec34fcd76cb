// The WeChat iLink bot API on 127.0.0.1 over HTTPS (a port the system picks), with a certificate
// for the test host name kHost. As the service does, it keeps every message it was given in
// order, and `get_updates_buf` is a position in that list: a poll is answered with every message
// after the cursor it sends (an earlier cursor gets them again), and the cursor after the last;
// with nothing after it, the poll holds until a message is queued or its hold time passes. A
// cursor it never issued is refused. sendmessage records what it got and answers "{}"; the QR
// code endpoints answer from a script. Every path can be given scripted replies (taken in order before the default
// answer): another status or body, a delay before the head, a head that never comes, a body in chunks. Requests whose
// headers or body are not what the bot API expects answer 400 with the reason. One thread per connection; each answer
// ends its connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/loopback_http/connection_server.h"
#include "fakes/mirror/throwaway_ca.h"

namespace wrenlow_test {

class FakeIlink {
 public:
  static constexpr const char* kHost = "ilink.wrenlow.test";
  static constexpr const char* kToken = "bot-token-1";

  struct Request {
    std::string method;
    std::string path;                                          // without the query
    std::string query;                                         // after "?"
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
    std::string body;
    std::chrono::steady_clock::time_point arrived;  // when the whole request was in
    // Answered with a 2xx status (the sender may still not have heard back, see the send hook).
    bool accepted = false;
    std::optional<std::string> header(const std::string& name) const;
  };

  struct Reply {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};  // before the head is sent
    bool never = false;                  // no head at all, until the client goes
    std::size_t chunk_size = 0;          // >0: chunked, in pieces of this size
    std::chrono::milliseconds chunk_interval{0};
    std::string location;  // non-empty: sent as the Location header
  };

  // Serves with a certificate of `ca` (which must outlive the fake and name kHost), on `port` (0: any).
  explicit FakeIlink(const ThrowawayCa& ca, std::uint16_t port = 0);
  ~FakeIlink();
  FakeIlink(const FakeIlink&) = delete;
  FakeIlink& operator=(const FakeIlink&) = delete;

  std::uint16_t port() const { return server_.port(); }
  std::string base_url() const;  // https://ilink.wrenlow.test:<port>

  // The long poll: a queued message (a JSON object) goes after the ones before it; several queued
  // together reach a waiting poll in one batch.
  void queue_message(const std::string& message_json);
  void queue_messages(const std::vector<std::string>& messages_json);
  // Runs for every well-formed sendmessage once it is in and before it is answered, on that
  // request's own thread: what the hook does (a test kills the sender here) happens before the
  // sender can hear back. False refuses the send: it is not accepted and gets no answer at all.
  void set_send_hook(std::function<bool(const Request&)> hook);
  void set_poll_hold(std::chrono::milliseconds hold);
  // Every poll from now on answers this refusal (ret 0 and errcode -14: the session expired).
  void set_poll_refusal(std::int64_t ret, std::int64_t errcode, std::string errmsg);
  // Replies taken in order for `path` (e.g. "/ilink/bot/sendmessage") before the default answer.
  void script(const std::string& path, std::vector<Reply> replies);

  std::vector<Request> requests(const std::string& path) const;
  // Waits until `count` requests of `path` arrived (or the time ran out); answers them.
  std::vector<Request> wait_for_requests(const std::string& path, std::size_t count,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // A get_qrcode_status reply of the script: status and further members (a JSON object's inside).
  static Reply qr_status(const std::string& status, const std::string& members = "");

 private:
  void serve(int fd);
  Reply default_reply(int fd, const Request& request);
  static std::optional<std::string> check_request(const Request& request);

  SSL_CTX* ctx_ = nullptr;
  mutable std::mutex mu_;
  bool stopping_ = false;
  std::vector<std::string> messages_;
  std::function<bool(const Request&)> send_hook_;
  std::chrono::milliseconds hold_{30'000};
  std::optional<std::string> refusal_;
  std::map<std::string, std::deque<Reply>> scripts_;
  std::vector<Request> log_;
  // Last, so that its threads stop before the members they use go.
  ConnectionServer server_;
};

}  // namespace wrenlow_test
