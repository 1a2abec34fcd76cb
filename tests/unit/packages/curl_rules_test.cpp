// The rules of the curl pieces that need no curl: hosts, the revocation test, the failure
// message with its proxy note, the strict UTF-8 decoder's messages, where curl is.
#include <gtest/gtest.h>

#include <map>

#include "base/path_text.h"
#include "packages/curl.h"
#include "support/scoped_variable.h"
#include "support/temp_folder.h"

namespace wrenlow::packages {
namespace {

TEST(CurlRulesTest, UrlHostIsWhatFollowsTheSchemeUpToTheNextSlash) {
  const std::map<std::string, std::string> cases = {
      {"https://mirror.example/latest/manifest", "mirror.example"},
      {"https://user@127.0.0.1:8443/x", "user@127.0.0.1:8443"},
      {"https://host", "host"},
      {"https://a://b/c", "a"},
      {"https://", ""},
      {"mirror.example/latest", ""},
      {"", ""},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(url_host(url), host) << url;
}

TEST(CurlRulesTest, RevocationFailureNeedsExit35SchannelAndTheOfflineCode) {
  struct Case {
    int exit_code;
    const char* stderr_text;
    bool expected;
  };
  const Case cases[] = {
      {35, "curl: (35) schannel: next InitializeSecurityContext failed: CRYPT_E_REVOCATION_OFFLINE (0x80092013)", true},
      {35, "curl: (35) SCHANNEL: failed: Unknown error (0X80092013)", true},
      {35, "curl: (35) Schannel: CRYPT_E_REVOCATION_OFFLINE", true},
      {35, "curl: (35) schannel: crypt_e_revocation_offline", false},  // the name only as written
      {35, "curl: (35) OpenSSL: CRYPT_E_REVOCATION_OFFLINE 0x80092013", false},
      {35, "curl: (35) schannel: handshake failed", false},
      {60, "curl: (60) schannel: CRYPT_E_REVOCATION_OFFLINE", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_revocation_offline_failure(c.exit_code, c.stderr_text), c.expected) << c.stderr_text;
}

TEST(CurlRulesTest, ProxyNoteNamesThePresentVariablesInTheirOrderWhateverTheirCase) {
  struct Case {
    std::vector<std::string> names;
    const char* note;
  };
  const Case cases[] = {
      {{"PATH", "HOME"},
       "no curl proxy environment variables are set; Windows system proxy/PAC may not be used automatically"},
      {{"HTTPS_PROXY"}, "curl proxy environment variables set: HTTPS_PROXY"},
      {{"no_proxy", "PATH", "all_proxy", "Http_Proxy", "https_proxy"},
       "curl proxy environment variables set: HTTPS_PROXY, HTTP_PROXY, ALL_PROXY, NO_PROXY"},
      {{"HTTPS_PROXY_X", "XHTTP_PROXY"},
       "no curl proxy environment variables are set; Windows system proxy/PAC may not be used automatically"},
  };
  for (const auto& c : cases) EXPECT_EQ(proxy_environment_note(c.names), c.note);
}

TEST(CurlRulesTest, FailureMessageCarriesTheNoteOnlyAfterANetworkExitCode) {
  // This process's variables, which curl would inherit: only https_proxy of the proxy ones.
  const wrenlow::testing::ScopedVariablesRemoved no_proxies{"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "NO_PROXY"};
  const wrenlow::testing::ScopedVariable proxy("https_proxy", std::string("http://127.0.0.1:9"));
  const std::string note = "; curl proxy environment variables set: HTTPS_PROXY";
  EXPECT_EQ(curl_failure_message("h:1", 7, "  curl: (7) Failed to connect\n"),
            "curl failed for host=h:1 exit=7: stderr='curl: (7) Failed to connect'" + note);
  EXPECT_EQ(curl_failure_message("h", 22, "curl: (22) The requested URL returned error: 404\r\n"),
            "curl failed for host=h exit=22: stderr='curl: (22) The requested URL returned error: 404'");
  EXPECT_EQ(curl_failure_message("h", -1, "bad \xff byte\u3000"),
            "curl failed for host=h exit=-1: stderr='bad \ufffd byte'");
  for (int code : {5, 6, 7, 28, 35, 52, 53, 54, 55, 56, 58, 59, 60, 67, 77, 80, 82, 83, 91}) {
    EXPECT_TRUE(curl_failure_message("h", code, "").ends_with(note)) << code;
  }
  for (int code : {1, 2, 3, 18, 22, 23, 33, 47, 51, 61, 63, 92}) {
    EXPECT_FALSE(curl_failure_message("h", code, "").ends_with(note)) << code;
  }
}

TEST(CurlRulesTest, StrictUtf8MessagesGiveTheValidPrefixAndTheBadSequenceLength) {
  struct Case {
    std::string bytes;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"plain \u00e9\u4e2d\U0001F600", std::nullopt},
      {"", std::nullopt},
      {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"a\xe4\xb8", "incomplete utf-8 byte sequence from index 1"},
      {"a\xe4\xb8z", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
      {"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0"},
      {"\xf0\x9f\x98z", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xf5", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xc3", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_error_message(c.bytes), c.message);
}

TEST(CurlRulesTest, CurlIsSystem32UnderSystemRootElseWindirElseTheBareName) {
  wrenlow::testing::TempFolder temp;
  std::filesystem::create_directories(temp / "win/System32");
  wrenlow::testing::write_text(temp / "win/System32/curl.exe", "");
  const std::string with_curl = path_to_utf8(temp / "win");
  const std::string without = path_to_utf8(temp / "empty");
  const std::string found = path_to_utf8(temp / "win" / "System32" / "curl.exe");
  struct Case {
    std::map<std::string, std::string> environment;
    std::string expected;
  };
  const Case cases[] = {
      {{{"SystemRoot", with_curl}}, found},
      {{{"WINDIR", with_curl}}, found},
      {{{"SystemRoot", with_curl}, {"WINDIR", without}}, found},
      // SystemRoot is present but has no curl there: WINDIR is not tried.
      {{{"SystemRoot", without}, {"WINDIR", with_curl}}, "curl"},
      {{}, "curl"},
  };
  for (const auto& c : cases) {
    CurlSettings settings;
    settings.environment = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.environment.find(std::string(name));
      if (it == c.environment.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(system_curl_path(settings), c.expected);
  }
}

}  // namespace
}  // namespace wrenlow::packages
