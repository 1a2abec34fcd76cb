#include "io/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "base/fault_points.h"
#include "base/path_text.h"
#include "base/web_url.h"
#include "platform/random.h"

namespace wrenlow::io {
namespace {

using Kind = HttpFailure::Kind;

CURLcode global_init_result() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  return result;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using ListPtr = std::unique_ptr<curl_slist, ListDeleter>;

void append(ListPtr& list, const std::string& text) {
  curl_slist* grown = curl_slist_append(list.get(), text.c_str());
  if (grown != nullptr) {
    (void)list.release();
    list.reset(grown);
  }
}

// One hop's transfer: the head seen, the body collected or streamed under the cap.
struct Transfer {
  const HttpRequest* request = nullptr;
  CURL* easy = nullptr;
  std::string body;
  std::size_t received = 0;
  bool head_received = false;
  bool started = false;
  bool streaming = false;
  bool too_large = false;
  bool declined = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) t->head_received = true;  // a 1xx head is followed by the real one
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!t->started) {
    t->started = true;
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    t->streaming = status == 200 && t->request->on_chunk;
    if (t->streaming && t->request->on_start) {
      curl_off_t announced = -1;
      curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      t->request->on_start(announced >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(announced))
                                          : std::nullopt);
    }
  }
  if (length > t->request->body_cap - std::min(t->received, t->request->body_cap)) {
    t->too_large = true;
    return 0;  // anything but `length` ends the transfer
  }
  t->received += length;
  if (t->streaming) {
    if (t->request->on_chunk(std::string_view(data, length))) return length;
    t->declined = true;
    return 0;
  }
  t->body.append(data, length);
  return length;
}

Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return Kind::kTimedOut;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return Kind::kConnection;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return Kind::kTls;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Kind::kRefusedUrl;
    case CURLE_TOO_MANY_REDIRECTS:
      return Kind::kTooManyRedirects;
    default:
      return Kind::kOther;
  }
}

HttpFailure failure(Kind kind, CURLcode code, bool head_received = false, const char* detail = nullptr) {
  HttpFailure out;
  out.kind = kind;
  out.head_received = head_received;
  out.summary = curl_easy_strerror(code);
  out.detail = detail != nullptr && detail[0] != '\0' ? std::string(detail) : out.summary;
  return out;
}

// Drives the transfer until it ends or the watch sees a stop. Unless the answer wins a tie, both
// waits of the race are polled in an order drawn afresh each time, so that neither always wins one.
std::optional<CURLcode> run_until_done_or_stopped(CURLM* multi, CURL* easy, StopWatch* watch, bool answer_wins_tie) {
  std::optional<CURLcode> finished;
  for (;;) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) finished = message->data.result;
    }
    const bool stop_first = !answer_wins_tie && platform::draw_first_of_two();
    if (watch != nullptr && (stop_first || !finished) && watch->poll()) return std::nullopt;
    if (finished) return finished;
    int wait_ms = 1000;
    if (watch != nullptr) {
      const auto until = watch->next_check() - watch->clock().monotonic_now();
      wait_ms =
          static_cast<int>(std::clamp<long long>(std::chrono::ceil<std::chrono::milliseconds>(until).count(), 0, 1000));
    }
    curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
  }
}

// One request to `url`, no redirect followed. `first` tells whether it goes to the host first asked.
Result<HttpAnswer, HttpFailure> perform_hop(const HttpRequest& request, const std::string& url, bool first_host,
                                            bool first_hop, std::chrono::milliseconds timeout) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi || !fault_point("http.setup").ok()) {
    HttpFailure out = failure(Kind::kSetup, CURLE_FAILED_INIT);
    out.detail = "failed to set up the HTTP library";
    return err(std::move(out));
  }
  Transfer transfer;
  transfer.request = &request;
  transfer.easy = easy.get();
  char error_buffer[CURL_ERROR_SIZE] = {};

  ListPtr headers;
  for (const std::string& line : request.headers) append(headers, line);
  if (first_host) {
    for (const std::string& line : request.first_host_headers) append(headers, line);
  }
  ListPtr resolve;
  for (const std::string& entry : request.route.resolve) append(resolve, entry);

  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, request.schemes.c_str());
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  if (request.connect_timeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (!request.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  if (request.post && first_hop) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  if (resolve) curl_easy_setopt(e, CURLOPT_RESOLVE, resolve.get());
  // The library takes file names as UTF-8 on every system (a wide name on Windows would be misread).
  const std::string ca_file = path_to_utf8(request.route.ca_file);
  if (!ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, ca_file.c_str());

  curl_multi_add_handle(multi.get(), e);
  const std::optional<CURLcode> finished =
      run_until_done_or_stopped(multi.get(), e, request.stop, request.answer_wins_tie);
  curl_multi_remove_handle(multi.get(), e);
  if (!finished) {
    HttpFailure out = failure(Kind::kStopped, CURLE_ABORTED_BY_CALLBACK, transfer.head_received);
    return err(std::move(out));
  }
  const CURLcode code = *finished;
  if (transfer.too_large) return err(failure(Kind::kTooLarge, code, transfer.head_received, error_buffer));
  if (transfer.declined) return err(failure(Kind::kDeclined, code, transfer.head_received, error_buffer));
  if (code != CURLE_OK) return err(failure(kind_of(code), code, transfer.head_received, error_buffer));

  HttpAnswer answer;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(transfer.body);
  char* location = nullptr;
  if (answer.status >= 300 && answer.status < 400 &&
      curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
    answer.location = std::string(location);
  }
  // An empty 200 body never reached the write callback: announce it now.
  if (!transfer.started && answer.status == 200 && request.on_chunk && request.on_start) request.on_start(0);
  return answer;
}

std::optional<std::string> host_of(const std::string& url) {
  auto parsed = parse_absolute_url(url);
  if (!parsed) return std::nullopt;
  return parsed->host;
}

}  // namespace

std::optional<std::string> http_library_failure() {
  const CURLcode result = global_init_result();
  if (result != CURLE_OK) return std::string(curl_easy_strerror(result));
  return std::nullopt;
}

Result<HttpAnswer, HttpFailure> http_exchange(const HttpRequest& request) {
  if (auto trouble = http_library_failure()) {
    HttpFailure out = failure(Kind::kSetup, global_init_result());
    return err(std::move(out));
  }
  const auto start = std::chrono::steady_clock::now();
  const std::optional<std::string> first_host = host_of(request.url);
  std::string url = request.url;
  for (int hop = 0;; ++hop) {
    std::chrono::milliseconds timeout{0};
    if (request.timeout.count() > 0) {
      const auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      if (spent >= request.timeout) return err(failure(Kind::kTimedOut, CURLE_OPERATION_TIMEDOUT));
      timeout = request.timeout - spent;
    }
    const bool same_host = hop == 0 || (first_host && host_of(url) == first_host);
    WRENLOW_TRY(HttpAnswer answer, perform_hop(request, url, same_host, hop == 0, timeout));
    if (!answer.location || request.redirects.follow == 0) return answer;
    if (hop >= request.redirects.follow) return err(failure(Kind::kTooManyRedirects, CURLE_TOO_MANY_REDIRECTS));
    if (request.redirects.allow && !request.redirects.allow(*answer.location)) {
      return err(failure(Kind::kRefusedUrl, CURLE_UNSUPPORTED_PROTOCOL));
    }
    url = std::move(*answer.location);
  }
}

}  // namespace wrenlow::io
