// The text fetch through the real curl against the fake mirror.
#include <gtest/gtest.h>

#include <regex>

#include "fakes/mirror/curl_environment.h"
#include "fakes/mirror/fake_mirror.h"
#include "packages/curl.h"
#include "support/temp_folder.h"

namespace wrenlow::packages {
namespace {

using wrenlow_test::FakeMirror;
using Fault = FakeMirror::Fault;

const auto& kEnvironment = wrenlow_test::curl_environment();

const std::string kNoProxyNote =
    "; no curl proxy environment variables are set; Windows system proxy/PAC may not be used automatically";

class CurlFetchTest : public ::testing::Test {
 protected:
  void SetUp() override { WRENLOW_REQUIRE_CURL(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(mirror_.port()); }
  FakeMirror mirror_{kEnvironment.ca()};
};

TEST_F(CurlFetchTest, ReturnsTheBodyUnchangedThroughARedirect) {
  const std::string manifest = "\xef\xbb\xbf {\"schemaVersion\":2,\"名\":\"\u00e9\"}\n\n";
  mirror_.set_body("/files/manifest.json", manifest);
  mirror_.set_redirect("/latest/manifest", "/files/manifest.json");
  mirror_.set_body("/latest/checksums", "");
  auto text = fetch_windows_text(mirror_.url("/latest/manifest"));
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, manifest);
  auto empty = fetch_windows_text(mirror_.url("/latest/checksums"));
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_EQ(*empty, "");
}

TEST_F(CurlFetchTest, ABodyOfExactlyTheLimitIsAcceptedAlsoChunked) {
  const std::string body(kTextLimit, 'a');
  mirror_.set_body("/latest/manifest", body);
  mirror_.set_body("/latest/checksums", body);
  mirror_.set_fault("/latest/checksums", Fault{Fault::Kind::Chunked});
  for (const char* path : {"/latest/manifest", "/latest/checksums"}) {
    auto text = fetch_windows_text(mirror_.url(path));
    ASSERT_TRUE(text.ok()) << path << ": " << text.error().message();
    EXPECT_TRUE(*text == body) << path << " size " << text->size();
  }
}

struct FetchFailureCase {
  const char* id;
  std::function<void(FakeMirror&)> arrange;
  std::function<std::string(const FakeMirror&)> url;
  std::function<std::string(const std::string& host)> message;
};

void PrintTo(const FetchFailureCase& c, std::ostream* os) { *os << c.id; }

class CurlFetchFailureTest : public CurlFetchTest, public ::testing::WithParamInterface<FetchFailureCase> {};

TEST_P(CurlFetchFailureTest, AnswersTheFailureText) {
  const auto& c = GetParam();
  c.arrange(mirror_);
  auto text = fetch_windows_text(c.url(mirror_));
  ASSERT_FALSE(text.ok()) << "got " << text->size() << " bytes";
  EXPECT_EQ(text.error().kind(), PackageErrorKind::Io);
  // curl names the time a refused connection took; that figure is no part of the text checked.
  const std::string message = std::regex_replace(text.error().message(), std::regex(" after [0-9]+ ms"), " after N ms");
  EXPECT_EQ(message, c.message(host()));
}

std::string latest(const FakeMirror& m) { return m.url("/latest/manifest"); }

INSTANTIATE_TEST_SUITE_P(
    Cases, CurlFetchFailureTest,
    ::testing::Values(
        FetchFailureCase{"not_found", [](FakeMirror&) {}, latest,
                         [](const std::string& host) {
                           return "curl failed for host=" + host +
                                  " exit=22: stderr='curl: (22) The requested URL returned error: 404'";
                         }},
        FetchFailureCase{"declared_too_large",
                         [](FakeMirror& m) {
                           m.set_body("/latest/manifest", "{}");
                           m.set_fault("/latest/manifest", Fault{Fault::Kind::DeclareLength, 0, kTextLimit + 1});
                         },
                         latest,
                         [](const std::string& host) {
                           return "curl failed for host=" + host +
                                  " exit=63: stderr='curl: (63) Maximum file size exceeded'";
                         }},
        // curl does not hold to its size limit for a body of unknown length; the fetch still does.
        FetchFailureCase{"chunked_one_byte_over",
                         [](FakeMirror& m) {
                           m.set_body("/latest/manifest", std::string(kTextLimit + 1, 'a'));
                           m.set_fault("/latest/manifest", Fault{Fault::Kind::Chunked});
                         },
                         latest,
                         [](const std::string&) { return std::string("text response exceeded 8388608 bytes"); }},
        FetchFailureCase{"chunked_far_over",
                         [](FakeMirror& m) {
                           m.set_body("/latest/manifest", std::string(64 * 1024 * 1024, 'a'));
                           m.set_fault("/latest/manifest", Fault{Fault::Kind::Chunked});
                         },
                         latest,
                         [](const std::string&) { return std::string("text response exceeded 8388608 bytes"); }},
        FetchFailureCase{
            "invalid_utf8", [](FakeMirror& m) { m.set_body("/latest/manifest", "{\"a\":\"\xe4\xb8z\"}"); }, latest,
            [](const std::string&) { return std::string("invalid utf-8 sequence of 2 bytes from index 6"); }},
        FetchFailureCase{"incomplete_utf8", [](FakeMirror& m) { m.set_body("/latest/manifest", "ok\xf0\x9f\x98"); },
                         latest,
                         [](const std::string&) { return std::string("incomplete utf-8 byte sequence from index 2"); }},
        FetchFailureCase{"redirect_to_http",
                         [](FakeMirror& m) {
                           m.set_body("/latest/manifest", "{}");
                           m.set_fault("/latest/manifest", Fault{Fault::Kind::RedirectToHttp});
                         },
                         latest,
                         [](const std::string& host) {
                           return "curl failed for host=" + host +
                                  " exit=1: stderr='curl: (1) Protocol \"http\" not supported or disabled in libcurl'";
                         }},
        FetchFailureCase{
            "plain_http_url", [](FakeMirror&) {},
            [](const FakeMirror& m) { return "http://127.0.0.1:" + std::to_string(m.port()) + "/latest/manifest"; },
            [](const std::string& host) {
              return "curl failed for host=" + host +
                     " exit=1: stderr='curl: (1) Protocol \"http\" not supported or disabled in libcurl'";
            }},
        FetchFailureCase{"refused_connection", [](FakeMirror&) {},
                         [](const FakeMirror&) { return std::string("https://127.0.0.1:1/latest/manifest"); },
                         [](const std::string&) {
                           return "curl failed for host=127.0.0.1:1 exit=7: stderr='curl: (7) Failed to connect to "
                                  "127.0.0.1 port 1 after N ms: Couldn't connect to server'" +
                                  kNoProxyNote;
                         }}),
    [](const ::testing::TestParamInfo<FetchFailureCase>& param) { return std::string(param.param.id); });

}  // namespace
}  // namespace wrenlow::packages
