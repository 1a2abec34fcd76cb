// The whole outside world of the program on loopback, for the tests that run the real executable:
// the fake gateway (Node, over HTTPS), the package mirror with a test-built ChatGPT release on it,
// the fake iLink and the fake Responses API (reached through the gateway's /v1/), every server
// certificate issued by one throwaway authority. The servers listen on the origins the build was
// configured with, since the program and its page have those built in.
//
// When ready it prints one JSON line on stdout (the origins, the authority's file, a control URL and
// the environment the program must be given), then runs until its standard input closes or it gets
// SIGTERM, and ends everything it started. Its log is its standard error.
//
//   wrenlow_fake_world --gateway-origin URL --mirror-origin URL --ilink-origin URL
//                      --legacy-gateway-base-url URL --gateway-script FILE
//                      --fake-powershell FILE
//                      [--seed-account EMAIL[:PASSWORD]]... [--package-padding BYTES]
//                      [--codex-cli FILE]
//
// With --codex-cli, the release's codex.exe starts that Codex CLI (the real one), so that what the
// program runs from its ChatGPT install (the WeChat bridge) gets real answers.
//
// Windows PowerShell is the PowerShell test double (tests/fakes/powershell) under a Windows folder
// of the world's own (WINDIR in the environment): it answers the shortcut scripts as done and
// refuses every other script, as a machine would whose MSIX services are out of reach.
//
// Control requests under the control URL (plain HTTP on 127.0.0.1):
//   ANY  /gateway/<name>      passed to the gateway's own /__fake/<name> (log, fail, usage, seed, ...)
//   POST /mirror/fault        {"path", "kind", "after_bytes", "declared_length", "drip_bytes",
//                              "interval_ms", "times"}; kind as FakeMirror::Fault::Kind, lower case
//   GET  /mirror/requests     [{"method", "path", "range"}]
//   GET  /responses/requests  [{"method", "path", "body"}]
//   POST /ilink/message       the body (a message object) is queued for the long poll
//   POST /ilink/script        {"path", "replies": [{"status", "body"}]}: answers `path` takes in order
//                             (e.g. the QR code status: scanned, then confirmed)
//   GET  /ilink/requests?path=/ilink/bot/sendmessage   [{"method", "path", "query", "body"}]
//   GET  /powershell/calls    [{"script", "values"}] the PowerShell scripts the program ran
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/ilink/fake_ilink.h"
#include "fakes/loopback_http/loopback_http_server.h"
#include "fakes/mirror/fake_mirror.h"
#include "fakes/mirror/throwaway_ca.h"
#include "fakes/releases/chatgpt_release.h"
#include "fakes/responses_api/fake_responses_api.h"

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;
using wrenlow_test::FakeIlink;
using wrenlow_test::FakeMirror;

namespace {

constexpr const char* kSeedPassword = "wrenlow-test-1";

int stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
  const char byte = 's';
  [[maybe_unused]] ssize_t ignored = ::write(stop_pipe[1], &byte, 1);
}

void say(const std::string& text) { std::cerr << "world: " << text << std::endl; }

struct Origin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
};

// "https://host:port[/...]"; the port must be written out, as every test origin has one.
Origin parse_origin(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) throw std::runtime_error("not a URL: " + url);
  Origin o;
  o.scheme = url.substr(0, scheme_end);
  const std::string rest = url.substr(scheme_end + 3);
  const std::string authority = rest.substr(0, rest.find('/'));
  const auto colon = authority.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("no port in " + url);
  o.host = authority.substr(0, colon);
  o.port = static_cast<std::uint16_t>(std::stoul(authority.substr(colon + 1)));
  return o;
}

struct Options {
  std::string gateway_origin, mirror_origin, ilink_origin, legacy_base_url, gateway_script, fake_powershell;
  std::vector<std::pair<std::string, std::string>> seeds;
  std::uint64_t package_padding = 0;
  std::string codex_cli;
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) throw std::runtime_error("missing value for " + name);
    const std::string value = argv[++i];
    if (name == "--gateway-origin")
      o.gateway_origin = value;
    else if (name == "--mirror-origin")
      o.mirror_origin = value;
    else if (name == "--ilink-origin")
      o.ilink_origin = value;
    else if (name == "--legacy-gateway-base-url")
      o.legacy_base_url = value;
    else if (name == "--gateway-script")
      o.gateway_script = value;
    else if (name == "--fake-powershell")
      o.fake_powershell = value;
    else if (name == "--package-padding")
      o.package_padding = std::stoull(value);
    else if (name == "--codex-cli")
      o.codex_cli = value;
    else if (name == "--seed-account") {
      const auto colon = value.find(':');
      o.seeds.emplace_back(value.substr(0, colon),
                           colon == std::string::npos ? kSeedPassword : value.substr(colon + 1));
    } else {
      throw std::runtime_error("unknown option " + name);
    }
  }
  if (o.gateway_origin.empty() || o.mirror_origin.empty() || o.ilink_origin.empty() || o.legacy_base_url.empty() ||
      o.gateway_script.empty() || o.fake_powershell.empty()) {
    throw std::runtime_error(
        "--gateway-origin, --mirror-origin, --ilink-origin, --legacy-gateway-base-url, "
        "--gateway-script and --fake-powershell are needed");
  }
  return o;
}

// The Node gateway as a child, with its JSON line read from its standard output.
class GatewayProcess {
 public:
  GatewayProcess(const std::vector<std::string>& args) {
    int out[2];
    int lifeline[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(lifeline, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // The gateway's standard input stays open while this process lives, however it ends.
    lifeline_ = lifeline[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, lifeline[0], 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(lifeline[0]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error(std::string("cannot start node: ") + std::strerror(rc));
    }
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (::poll(&p, 1, 200) <= 0) continue;
      if (::read(out[0], &c, 1) != 1) break;
      if (c == '\n') break;
      line += c;
    }
    ::close(out[0]);
    if (line.empty()) {
      stop();
      throw std::runtime_error("the gateway did not start");
    }
    ready_ = json::parse(line);
  }
  ~GatewayProcess() { stop(); }

  void stop() {
    if (lifeline_ >= 0) ::close(lifeline_);
    lifeline_ = -1;
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      ::usleep(50'000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  const json& ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  int lifeline_ = -1;
  json ready_;
};

size_t collect(char* data, size_t size, size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

// One request to the gateway's own control, over its TLS with the throwaway authority.
std::pair<long, std::string> gateway_control(const std::string& url, const std::string& method, const std::string& body,
                                             const fs::path& ca_file) {
  CURL* curl = curl_easy_init();
  std::string answer;
  long status = 0;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  if (!body.empty() || method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  const CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK)
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  else
    answer = json{{"error", curl_easy_strerror(rc)}}.dump();
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return {status == 0 ? 502 : status, answer};
}

// WINDIR\System32\WindowsPowerShell\v1.0\powershell.exe, where the program looks for it.
fs::path place_powershell(const fs::path& windir, const fs::path& double_program) {
  const fs::path folder = windir / "System32" / "WindowsPowerShell" / "v1.0";
  fs::create_directories(folder);
  fs::create_symlink(double_program, folder / "powershell.exe");
  const json scenario = {{"start_menu_shortcut", {{"stdout", ""}}}, {"desktop_shortcut", {{"stdout", ""}}}};
  std::ofstream(folder / "powershell-scenario.json") << scenario.dump();
  return folder / "powershell-calls.jsonl";
}

loopback_http::Reply json_reply(int status, const json& body) {
  const std::string text = body.dump();
  loopback_http::Reply r;
  r.bytes = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
            "\r\nConnection: close\r\n\r\n" + text;
  return r;
}

std::optional<FakeMirror::Fault::Kind> fault_kind(const std::string& name) {
  using K = FakeMirror::Fault::Kind;
  static const std::map<std::string, K> kinds = {
      {"none", K::None},
      {"ignore_range", K::IgnoreRange},
      {"not_found", K::NotFound},
      {"declare_length", K::DeclareLength},
      {"chunked", K::Chunked},
      {"redirect_to_http", K::RedirectToHttp},
      {"drip", K::Drip},
      {"stall_after", K::StallAfter},
      {"drop_after", K::DropAfter},
  };
  const auto found = kinds.find(name);
  if (found == kinds.end()) return std::nullopt;
  return found->second;
}

std::string query_value(const std::string& path, const std::string& name) {
  const auto q = path.find('?');
  if (q == std::string::npos) return "";
  std::string rest = path.substr(q + 1);
  for (std::size_t start = 0; start <= rest.size();) {
    const auto amp = rest.find('&', start);
    const std::string pair = rest.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return "";
}

int run(const Options& options) {
  const Origin gateway_at = parse_origin(options.gateway_origin);
  const Origin mirror_at = parse_origin(options.mirror_origin);
  const Origin ilink_at = parse_origin(options.ilink_origin);
  const Origin legacy_at = parse_origin(options.legacy_base_url);
  for (const Origin* o : {&gateway_at, &mirror_at, &legacy_at}) {
    if (o->host != "127.0.0.1") throw std::runtime_error("the fakes listen on 127.0.0.1 only, not " + o->host);
  }

  std::string pattern = (fs::temp_directory_path() / "wrenlow-world-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  const fs::path folder = pattern;
  struct Cleanup {
    fs::path folder;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } cleanup{folder};

  wrenlow_test::ThrowawayCa ca(folder, {ilink_at.host});
  const fs::path server_certificate = folder / "server.pem";
  const fs::path server_key = folder / "server-key.pem";
  ca.write_server_files(server_certificate, server_key);

  const fs::path windir = folder / "windows";
  const fs::path powershell_calls = place_powershell(windir, options.fake_powershell);
  const fs::path app_windows = folder / "app-windows";
  fs::create_directories(app_windows);

  wrenlow::testing::FakeResponsesApi responses;
  if (!responses.listening()) throw std::runtime_error("the fake Responses API did not listen");
  FakeMirror mirror(ca, mirror_at.port);
  FakeIlink ilink(ca, ilink_at.port);

  const std::string missing = wrenlow_test::release_tools_missing();
  if (!missing.empty()) throw std::runtime_error("cannot build the test release: " + missing);
  wrenlow_test::ReleaseRecipe recipe;
  recipe.padding_bytes = options.package_padding;
  // The app shows its main window once started, as ChatGPT does.
  recipe.app_scenario = {{"windows", json::array({{{"class", "Chrome_WidgetWin_1"}, {"visible", true}}})}};
  if (!options.codex_cli.empty()) {
    if (options.codex_cli.find('\'') != std::string::npos) throw std::runtime_error("--codex-cli with a quote");
    recipe.codex_exe = "#!/bin/sh\nexec '" + options.codex_cli + "' \"$@\"\n";
  }
  const wrenlow_test::BuiltRelease release = wrenlow_test::build_release(folder / "release", recipe);
  wrenlow_test::publish(mirror, release);
  say("release " + release.recipe.package_version + " (" + std::to_string(release.size) + " bytes) on the mirror");

  const std::string responses_origin = "http://127.0.0.1:" + std::to_string(responses.port());
  GatewayProcess gateway({WRENLOW_NODE_PROGRAM, options.gateway_script, "--https", "--cert",
                          server_certificate.string(), "--key", server_key.string(), "--port",
                          std::to_string(gateway_at.port), "--stdin-lifeline", "--also-port",
                          std::to_string(legacy_at.port), "--responses-upstream", responses_origin});
  const std::string gateway_origin = gateway.ready().at("url").get<std::string>();
  say("gateway at " + gateway_origin);

  json seeded = json::array();
  for (const auto& [identifier, password] : options.seeds) {
    const auto [status, answer] =
        gateway_control(gateway_origin + "/__fake/seed", "POST",
                        json{{"identifier", identifier}, {"password", password}}.dump(), ca.ca_file());
    if (status != 200) throw std::runtime_error("seeding " + identifier + " failed: " + answer);
    seeded.push_back({{"identifier", identifier}, {"password", password}});
  }

  loopback_http::Server control([&](const loopback_http::Request& request) -> loopback_http::Reply {
    const std::string path = request.path.substr(0, request.path.find('?'));
    say("control " + request.method + " " + request.path);
    try {
      if (path.rfind("/gateway/", 0) == 0) {
        const auto [status, answer] =
            gateway_control(gateway_origin + "/__fake/" + path.substr(9), request.method, request.body, ca.ca_file());
        loopback_http::Reply r;
        r.bytes = "HTTP/1.1 " + std::to_string(status) +
                  " Gateway\r\nContent-Type: application/json\r\n"
                  "Content-Length: " +
                  std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer;
        return r;
      }
      if (path == "/mirror/fault" && request.method == "POST") {
        const json body = json::parse(request.body);
        const auto kind = fault_kind(body.value("kind", "none"));
        if (!kind) return json_reply(400, {{"error", "unknown fault kind"}});
        FakeMirror::Fault fault;
        fault.kind = *kind;
        fault.after_bytes = body.value("after_bytes", std::uint64_t{0});
        fault.declared_length = body.value("declared_length", std::uint64_t{0});
        fault.drip_bytes = body.value("drip_bytes", std::size_t{1024});
        fault.interval = std::chrono::milliseconds(body.value("interval_ms", 10));
        fault.times = body.value("times", -1);
        mirror.set_fault(body.at("path").get<std::string>(), fault);
        return json_reply(200, {{"ok", true}});
      }
      if (path == "/mirror/requests") {
        json list = json::array();
        for (const auto& r : mirror.requests()) {
          list.push_back({{"method", r.method}, {"path", r.path}, {"range", r.range ? json(*r.range) : json()}});
        }
        return json_reply(200, list);
      }
      if (path == "/responses/requests") {
        json list = json::array();
        for (const auto& r : responses.requests())
          list.push_back({{"method", r.method}, {"path", r.path}, {"body", r.body}});
        return json_reply(200, list);
      }
      if (path == "/ilink/message" && request.method == "POST") {
        ilink.queue_message(json::parse(request.body).dump());
        return json_reply(200, {{"ok", true}});
      }
      if (path == "/ilink/script" && request.method == "POST") {
        const json body = json::parse(request.body);
        std::vector<FakeIlink::Reply> replies;
        for (const json& r : body.at("replies")) {
          FakeIlink::Reply reply;
          reply.status = r.value("status", 200);
          reply.body = r.at("body").get<std::string>();
          replies.push_back(reply);
        }
        ilink.script(body.at("path").get<std::string>(), replies);
        return json_reply(200, {{"ok", true}});
      }
      if (path == "/ilink/requests") {
        json list = json::array();
        for (const auto& r : ilink.requests(query_value(request.path, "path"))) {
          list.push_back({{"method", r.method}, {"path", r.path}, {"query", r.query}, {"body", r.body}});
        }
        return json_reply(200, list);
      }
      if (path == "/powershell/calls") {
        json list = json::array();
        std::ifstream in(powershell_calls);
        for (std::string line; std::getline(in, line);) list.push_back(json::parse(line));
        return json_reply(200, list);
      }
      return json_reply(404, {{"error", "unknown control " + path}});
    } catch (const std::exception& e) {
      return json_reply(400, {{"error", e.what()}});
    }
  });

  const std::string ca_file = ca.ca_file().string();
  // What a test build reads at its start from the file WRENLOW_TEST_SETTINGS names.
  const fs::path test_settings = folder / "test-settings.json";
  std::ofstream(test_settings) << json{
      // The WeChat worker's usage check on the gateway trusts the authority.
      {"gatewayCaFile", ca_file},
      // The iLink client resolves the test host to the fake and trusts the authority.
      {"ilinkRoute", {{"host", ilink_at.host}, {"port", ilink.port()}, {"caFile", ca_file}}},
      // The web view accepts this server certificate for the configured hosts.
      {"trustedCertificate", server_certificate.string()},
      // The app's windows: the program looks for them where the fake app writes them.
      {"appWindowRegistry", app_windows.string()},
  }.dump();
  json env = {
      // The system curl that downloads from the mirror.
      {"CURL_CA_BUNDLE", ca_file},
      // The real Codex CLI (rustls): its calls on the gateway's /v1 base.
      {"CODEX_CA_CERTIFICATE", ca_file},
      {"WRENLOW_TEST_SETTINGS", test_settings.string()},
      // Windows PowerShell: the test double.
      {"WINDIR", windir.string()},
      // The fake app writes its windows into the folder the program is told of above.
      {"WRENLOW_APP_WINDOW_REGISTRY", app_windows.string()},
  };
  const json ready = {
      {"ca_file", ca_file},
      {"server_certificate", server_certificate.string()},
      {"gateway", gateway_origin},
      {"legacy_gateway", options.legacy_base_url},
      {"mirror", mirror.url("")},
      {"ilink", ilink.base_url()},
      {"responses_api", responses.base_url()},
      {"control", control.origin()},
      {"release",
       {{"version", release.recipe.package_version},
        {"app_version", release.recipe.app_version},
        {"sha256", release.sha256},
        {"size", release.size}}},
      {"seeded", seeded},
      {"env", env},
  };
  std::cout << ready.dump() << std::endl;
  say("ready");

  pollfd fds[2] = {{0, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents != 0) {
      char buffer[256];
      if (::read(0, buffer, sizeof buffer) <= 0) break;  // input closed: the test is done
    }
  }
  say("stopping");
  gateway.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return 2;
  ::signal(SIGTERM, on_stop_signal);
  ::signal(SIGINT, on_stop_signal);
  ::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  try {
    return run(parse_options(argc, argv));
  } catch (const std::exception& e) {
    say(std::string("failed: ") + e.what());
    return 1;
  }
}
