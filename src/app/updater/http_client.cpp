#include "app/updater/http_client.h"

#include <curl/curl.h>

#include <mutex>

namespace wrenlow::app {
namespace {

struct Transfer {
  const HttpGet* request = nullptr;
  CURL* curl = nullptr;
  HttpAnswer answer;
  bool started = false;
  bool streaming = false;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->started) {
    t->started = true;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    t->streaming = status == 200 && t->request->on_chunk;
    if (t->streaming && t->request->on_start) {
      curl_off_t length = -1;
      curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      t->request->on_start(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                       : std::nullopt);
    }
  }
  if (t->streaming) return t->request->on_chunk(std::string_view(data, n)) ? n : 0;
  t->answer.body.append(data, n);
  return n;
}

}  // namespace

Result<HttpAnswer> http_get(const HttpGet& request) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  if (request.https_only && !request.url.starts_with("https://"))
    return err("refusing to fetch " + request.url + " without HTTPS");

  CURL* curl = curl_easy_init();
  if (!curl) return err("the HTTP client did not start");
  Transfer t;
  t.request = &request;
  t.curl = curl;
  curl_slist* headers = nullptr;
  for (const std::string& h : request.headers) headers = curl_slist_append(headers, h.c_str());

  const char* protocols = request.https_only ? "https" : "http,https";
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Wrenlow-updater");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  if (request.timeout.count() > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  if (request.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file->c_str());

  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.answer.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return err(std::string("request to ") + request.url + " failed: " + curl_easy_strerror(rc));
  // An empty 200 body never reached the write callback: announce it now.
  if (!t.started && t.answer.status == 200 && request.on_chunk && request.on_start) request.on_start(0);
  return std::move(t.answer);
}

}  // namespace wrenlow::app
