// What a test process that runs the real curl sets up once, before any thread starts: a throwaway
// certificate authority that curl trusts through CURL_CA_BUNDLE (this machine may export its own
// bundle), an empty HOME, CURL_HOME and XDG_CONFIG_HOME so that no curlrc applies, and no proxy
// variables. Call curl_environment() from a global initialiser of the test.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "fakes/mirror/throwaway_ca.h"

namespace wrenlow_test {

class CurlEnvironment {
 public:
  CurlEnvironment() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wrenlow-curl-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    home_ = folder_ / "home";
    std::filesystem::create_directories(home_);
    ca_ = std::make_unique<ThrowawayCa>(folder_);
    ::setenv("CURL_CA_BUNDLE", ca_->ca_file().c_str(), 1);
    for (const char* name : {"HOME", "CURL_HOME", "XDG_CONFIG_HOME"}) ::setenv(name, home_.c_str(), 1);
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy",
                             "NO_PROXY", "no_proxy", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      ::unsetenv(name);
    }
  }
  ~CurlEnvironment() {
    ca_.reset();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  const ThrowawayCa& ca() const { return *ca_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path home_;
  std::unique_ptr<ThrowawayCa> ca_;
};

inline const CurlEnvironment& curl_environment() {
  static const CurlEnvironment environment;
  return environment;
}

// True when a "curl" is on the search path.
inline bool curl_on_path() {
  const char* path = ::getenv("PATH");
  std::string rest = path ? path : "";
  for (std::size_t start = 0; start <= rest.size();) {
    const auto colon = rest.find(':', start);
    const std::string dir = rest.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::error_code ec;
    if (!dir.empty() && std::filesystem::exists(std::filesystem::path(dir) / "curl", ec)) return true;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return false;
}

}  // namespace wrenlow_test

// The real curl is a peer of these tests: missing, the test fails under CI and is skipped elsewhere.
#define WRENLOW_REQUIRE_CURL()                                                 \
  do {                                                                         \
    if (!::wrenlow_test::curl_on_path()) {                                     \
      const char* ci = ::getenv("CI");                                         \
      if (ci && std::string(ci) == "true") FAIL() << "curl is not installed";  \
      GTEST_SKIP() << "curl is not installed (scripts/bootstrap installs it)"; \
    }                                                                          \
  } while (0)
