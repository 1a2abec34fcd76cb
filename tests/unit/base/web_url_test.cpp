// The browser-style URL reading and the gateway URL check, against the rules it must keep and against Node's URL class
// (a WHATWG URL parser) on the same inputs.
#include "base/web_url.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/process.h"

namespace wrenlow {
namespace {

using V = GatewayUrlVerdict;

struct Case {
  std::string url;
  V verdict;
};

const std::vector<Case>& rule_cases() {
  static const std::vector<Case> cases = {
      {"https://api.example.com/v1", V::Ok},
      {"https://api.example.com:8443/v1/", V::Ok},
      {"HTTPS://API.EXAMPLE.COM/v1", V::Ok},
      {"https:api.example.com", V::Ok},
      {"http://localhost:3000/v1", V::Ok},
      {"http://LOCALHOST/v1", V::Ok},
      {"http://127.0.0.1:18443/v1", V::Ok},
      {"http://127.1/v1", V::Ok},
      {"http://0x7f.0.0.1/", V::Ok},
      {"http://2130706433/", V::Ok},
      {"http://0177.0.0.1/", V::Ok},
      {"http://127.0.0.%31/", V::Ok},
      {"http://[::1]:8080/v1", V::Ok},
      {"http://[0:0:0:0:0:0:0:1]/", V::Ok},
      {"http://[::0.0.0.1]/", V::Ok},
      {"http://ｌｏｃａｌｈｏｓｔ/", V::Ok},
      {"https://@api.example.com/", V::Ok},
      {"https://:@api.example.com/", V::Ok},
      {"https://api.example.com:/v1", V::Ok},
      {"http://localhost./", V::NotHttps},
      {"http://127.0.0.2/", V::NotHttps},
      {"http://[::2]/", V::NotHttps},
      {"http://api.example.com/v1", V::NotHttps},
      {"ftp://api.example.com/", V::NotHttps},
      {"localhost:8080", V::NotHttps},
      {"mailto:someone@example.com", V::NotHttps},
      {"file:///etc/passwd", V::NotHttps},
      {"https://user@api.example.com/", V::Components},
      {"https://:secret@api.example.com/", V::Components},
      {"https://user:@api.example.com/", V::Components},
      {"https://api.example.com/v1?", V::Components},
      {"https://api.example.com/v1#", V::Components},
      {"https://api.example.com?x=1", V::Components},
      {"https://api.example.com/#a?b", V::Components},
      {"http://localhost/?", V::Components},
      {"", V::Invalid},
      {"api.example.com/v1", V::Invalid},
      {"1https://api.example.com", V::Invalid},
      {"https://", V::Invalid},
      {"https:///", V::Invalid},
      {"https://user@/", V::Invalid},
      {"https://:443/", V::Invalid},
      {"https://api.example.com:65536/", V::Invalid},
      {"https://api.example.com:8a/", V::Invalid},
      {"https://a b.com/", V::Invalid},
      {"https://a%20b.com/", V::Invalid},
      {"https://a%2Fb/", V::Invalid},
      {"https://[::1/", V::Invalid},
      {"https://[1:2:3:4:5:6:7:8:9]/", V::Invalid},
      {"https://[::1::]/", V::Invalid},
      {"https://1.2.3.4.5/", V::Invalid},
      {"https://256.0.0.1/", V::Invalid},
      {"https://999999999999/", V::Invalid},
      {"https://08.0.0.1/", V::Invalid},
      {"https://xn--a.com/", V::Invalid},
      {"https://%ff.com/", V::Invalid},
      {"foo://a b/", V::Invalid},
      {"file://a:1/", V::Invalid},
  };
  return cases;
}

TEST(GatewayUrl, KeepsTheSchemeHostAndComponentRules) {
  for (const Case& c : rule_cases()) {
    EXPECT_EQ(check_gateway_url(c.url), c.verdict) << c.url;
  }
}

TEST(GatewayUrl, SerialisesHostsAsTheStandardDoes) {
  struct HostCase {
    std::string url;
    std::string host;
  };
  const HostCase cases[] = {
      {"http://127.1", "127.0.0.1"},
      {"http://0x7f.1:80/", "127.0.0.1"},
      {"https://1.2.3.4./", "1.2.3.4"},
      {"http://[0:0::1]/", "[::1]"},
      {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
      {"http://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]"},
      {"https://Ünïcode.Example/", "xn--ncode-cta3g.example"},
      {"https://a..b/", "a..b"},
      {"https://-a-.com/", "-a-.com"},
  };
  for (const HostCase& c : cases) {
    auto parts = parse_absolute_url(c.url);
    ASSERT_TRUE(parts.has_value()) << c.url;
    EXPECT_EQ(parts->host.value_or("<none>"), c.host) << c.url;
  }
}

// Node's URL class is an independent WHATWG parser: every input of the tables above and a few
// more must get the same verdict and, for special schemes, the same host.
TEST(GatewayUrl, AgreesWithNodeUrl) {
  std::vector<std::string> urls;
  for (const Case& c : rule_cases()) urls.push_back(c.url);
  for (const char* extra : {"http://0x7f.1",
                            "http://0x.0x.0x.0x1/",
                            "http://0X7F000001/",
                            "http://127.0.1/",
                            "http://127.0.0.1./",
                            "http://[::127.0.0.1]/",
                            "http://[0000:0000::0001]/",
                            "https://ＡＰＩ.example.com/",
                            "https://ab--cd.com/",
                            "https://a\xE2\x80\x8D"
                            "b.com/",
                            "https://\xD7\x90"
                            "1.com/",
                            "HTTP://LocalHost:1/v1",
                            "https:\\\\api.example.com\\v1",
                            "https://a.com\\v1?x",
                            "wss://api.example.com/",
                            "foo://user@host/",
                            "foo://",
                            "foo://[::1]/",
                            "foo://h%20st/",
                            "http://%6cocalhost/",
                            "http://localhost%2e/",
                            "https://a.com:0/",
                            "https://a.com:000443/",
                            "file://localhost/etc",
                            "file://C:/x",
                            "  https://api.example.com/v1  ",
                            "https://api.exa\tmple.com/",
                            "https://[::1]:65535/",
                            "https://[v1.x]/",
                            "https://a.com/%zz",
                            "http://1.2.3/",
                            "http://1.2.65535/",
                            "http://1.65536/",
                            "http://4294967295/",
                            "http://4294967296/",
                            "http://0x100000000/",
                            "https://Ünïcode.Example/",
                            "https://h/a/./b/../c",
                            "https://h/a/..",
                            "https://h/a/%2E%2e/b/.",
                            "https://h\\a\\b/",
                            "https://h:443/x y/\xC3\xA9\"{}`<>",
                            "http://h:80",
                            "https://h:8443",
                            "https://h:/p",
                            "https://h/%41%zz/",
                            "https://h/a//b/",
                            "https://h/a?b#c",
                            "https://h/../../x"}) {
    urls.emplace_back(extra);
  }

  const char* script = R"(
const loop = new Set(['localhost', '127.0.0.1', '[::1]']);
for (const raw of process.argv.slice(1)) {
  let u;
  try { u = new URL(raw); } catch { console.log('invalid - -'); continue; }
  const special = ['http:', 'https:', 'ws:', 'wss:', 'ftp:', 'file:'].includes(u.protocol);
  const host = special ? (u.hostname === '' ? '<empty>' : u.hostname) : '-';
  const q = u.href.indexOf('?'), h = u.href.indexOf('#');
  const components = u.username !== '' || u.password !== '' || h >= 0 || (q >= 0 && (h < 0 || q < h));
  let verdict = 'ok';
  if (!(u.protocol === 'https:' || (u.protocol === 'http:' && loop.has(u.hostname)))) verdict = 'https';
  else if (components) verdict = 'components';
  const pathed = ['http:', 'https:', 'ws:', 'wss:', 'ftp:'].includes(u.protocol);
  console.log(verdict + ' ' + host + ' ' + (pathed ? u.protocol + '//' + u.host + u.pathname : '-'));
}
)";
  platform::ChildCommand command;
  command.program = "node";
  command.args = {"-e", script};
  command.args.insert(command.args.end(), urls.begin(), urls.end());
  command.stdin_mode = platform::StdinMode::Null;
  command.stdout_mode = platform::OutputMode::Pipe;
  command.stderr_mode = platform::OutputMode::Pipe;
  auto child = platform::spawn_child(command);
  ASSERT_TRUE(child.ok()) << "node is needed as the oracle: " << child.error();
  auto status = child.value().wait();
  ASSERT_TRUE(status.ok());
  ASSERT_EQ(status.value(), platform::ExitStatus::exited(0)) << child.value().take_stderr();

  std::istringstream lines(child.value().take_stdout());
  for (const std::string& url : urls) {
    std::string node_verdict, node_host, node_serialized;
    ASSERT_TRUE(lines >> node_verdict >> node_host >> node_serialized) << url;
    std::string ours;
    switch (check_gateway_url(url)) {
      case V::Ok:
        ours = "ok";
        break;
      case V::Invalid:
        ours = "invalid";
        break;
      case V::NotHttps:
        ours = "https";
        break;
      case V::Components:
        ours = "components";
        break;
    }
    EXPECT_EQ(ours, node_verdict) << url;
    auto parts = parse_absolute_url(url);
    if (parts && node_host != "-") {
      EXPECT_EQ(parts->host && !parts->host->empty() ? *parts->host : "<empty>", node_host) << url;
    }
    if (parts && node_serialized != "-") {
      EXPECT_EQ(serialize_without_extras(*parts), node_serialized) << url;
    }
  }
}

}  // namespace
}  // namespace wrenlow
