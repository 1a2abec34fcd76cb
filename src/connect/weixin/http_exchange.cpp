#include "connect/weixin/http_exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>

namespace wrenlow::connect {
namespace {

CURLcode global_init_result() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  return result;
}

struct Transfer {
  std::size_t cap = 0;
  std::string body;
  bool head_received = false;
  bool too_large = false;
  CURL* easy = nullptr;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) transfer->head_received = true;  // a 1xx head is followed by the real one
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::size_t held = transfer->body.size();
  const std::size_t total =
      length > std::numeric_limits<std::size_t>::max() - held ? std::numeric_limits<std::size_t>::max() : held + length;
  if (total > transfer->cap) {
    transfer->too_large = true;
    return 0;  // anything but `length` ends the transfer
  }
  transfer->body.append(data, length);
  return length;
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

curl_slist* append(curl_slist* list, const std::string& text) {
  curl_slist* grown = curl_slist_append(list, text.c_str());
  return grown != nullptr ? grown : list;
}

}  // namespace

std::optional<std::string> http_library_failure() {
  const CURLcode result = global_init_result();
  if (result != CURLE_OK) return std::string(curl_easy_strerror(result));
  return std::nullopt;
}

HttpExchange perform_http_exchange(const HttpRequest& request, const HttpRoute& route, StopWatch* stop_watch) {
  HttpExchange out;
  if (auto failure = http_library_failure()) {
    out.end = HttpExchange::End::kSendFailed;
    out.error = *failure;
    return out;
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) {
    out.end = HttpExchange::End::kSendFailed;
    out.error = "failed to set up the HTTP library";
    return out;
  }
  Transfer transfer;
  transfer.cap = request.body_cap;
  transfer.easy = easy.get();
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = append(headers, name + ": " + value);
  // Only the headers the exchange names, and the ones HTTP itself needs, go out.
  headers = append(headers, "Accept:");
  headers = append(headers, "Expect:");
  std::unique_ptr<curl_slist, ListDeleter> header_list(headers);
  curl_slist* resolve = nullptr;
  for (const std::string& entry : route.resolve) resolve = append(resolve, entry);
  std::unique_ptr<curl_slist, ListDeleter> resolve_list(resolve);

  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_deadline.count()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  if (request.post) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  if (resolve_list) curl_easy_setopt(e, CURLOPT_RESOLVE, resolve_list.get());
  if (!route.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, route.ca_file.c_str());

  curl_multi_add_handle(multi.get(), e);
  std::optional<CURLcode> finished;
  for (;;) {
    int running = 0;
    curl_multi_perform(multi.get(), &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == e) finished = message->data.result;
    }
    // Both waits of the race are polled in an order drawn afresh each time.
    const bool stop_first = draw_first_of_two();
    const bool stopped = stop_watch != nullptr && (stop_first || !finished) && stop_watch->poll();
    if (stopped) {
      curl_multi_remove_handle(multi.get(), e);
      out.end = HttpExchange::End::kAbandoned;
      return out;
    }
    if (finished) break;
    int wait_ms = 1000;
    if (stop_watch != nullptr) {
      const auto until = stop_watch->next_check() - stop_watch->clock().monotonic_now();
      wait_ms =
          static_cast<int>(std::clamp<long long>(std::chrono::ceil<std::chrono::milliseconds>(until).count(), 0, 1000));
    }
    curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
  }
  curl_multi_remove_handle(multi.get(), e);

  const CURLcode code = *finished;
  const std::string library_text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  if (transfer.too_large) {
    out.end = HttpExchange::End::kTooLarge;
  } else if (code == CURLE_OK) {
    out.end = HttpExchange::End::kDone;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &out.status);
    out.body = std::move(transfer.body);
  } else if (transfer.head_received) {
    out.end = HttpExchange::End::kReadFailed;
    out.error = library_text;
  } else {
    out.end = code == CURLE_OPERATION_TIMEDOUT ? HttpExchange::End::kSendTimedOut : HttpExchange::End::kSendFailed;
    out.error = library_text;
  }
  return out;
}

}  // namespace wrenlow::connect
