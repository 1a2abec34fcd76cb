// The updater against a loopback update server, with packages signed by minisign at test time.
#include "app/updater/updater.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/base64.h"
#include "base/fault_points.h"
#include "base/path_text.h"
#include "fakes/updater/fake_update_server.h"
#include "unit/app/minisign_fixture.h"

namespace {

using namespace wrenlow::app;
using wrenlow_test::FakeUpdateServer;
using wrenlow_test::MinisignFixture;

constexpr const char* kCheckPath = "/api/app-updates/linux/x86_64/1.2.3";

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
  return R"({"version":")" + version +
         R"(","notes":"修复","pub_date":"2026-01-02T03:04:05Z","platforms":{"linux-x86_64":{"url":")" + url +
         R"(","signature":")" + signature + R"("},"windows-x86_64":{"url":"x","signature":"y"}}})";
}

struct Fixture {
  MinisignFixture keys;
  FakeUpdateServer server;
  UpdaterSettings settings;
  std::string package = MinisignFixture::package_bytes();

  Fixture() {
    settings.endpoints = {server.url("/api/app-updates/{{target}}/{{arch}}/{{current_version}}")};
    settings.pubkey = wrenlow::base64_encode(keys.public_key_file());
    settings.current_version = *SemanticVersion::parse("1.2.3");
    settings.https_only = false;
    settings.executable = keys.dir() / "wrenlow";
    std::ofstream(settings.executable, std::ios::binary) << "old program";
  }
  std::string signature_of(const std::string& bytes, const std::string& comment = "file:wrenlow") {
    return wrenlow::base64_encode(keys.sign(bytes, comment));
  }
  void offer(const std::string& version, const std::string& signature, const std::string& served_bytes) {
    server.set(kCheckPath, {200, manifest(version, server.url("/pkg/wrenlow.bin"), signature), "application/json"});
    server.set("/pkg/wrenlow.bin", {200, served_bytes, "application/octet-stream", true, 16 * 1024});
  }
};

TEST(UpdaterCheck, AnswersByStatusAndVersion) {
  const struct {
    const char* name;
    int status;
    std::string version;
    bool found;
  } cases[] = {
      {"newer patch", 200, "1.2.4", true},  {"newer with v", 200, "v2.0.0", true},
      {"newer minor", 200, "1.10.0", true}, {"same version", 200, "1.2.3", false},
      {"older", 200, "1.2.2", false},       {"pre-release of the running one", 200, "1.2.3-rc.1", false},
      {"no content", 204, "", false},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.status == 204)
      f.server.set(kCheckPath, {204});
    else
      f.offer(c.version, "c2ln", "x");
    auto r = check_for_update(f.settings, std::chrono::milliseconds(5000));
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(r->has_value(), c.found) << c.name;
    EXPECT_EQ(f.server.requests(), std::vector<std::string>{std::string("GET ") + kCheckPath}) << c.name;
    if (c.found) {
      const FoundUpdate& u = **r;
      EXPECT_EQ(u.current_version, "1.2.3");
      EXPECT_EQ(u.manifest.version, c.version);
      EXPECT_EQ(u.manifest.notes, "修复");
      EXPECT_EQ(u.manifest.pub_date, "2026-01-02T03:04:05Z");
      EXPECT_EQ(u.manifest.url, f.server.url("/pkg/wrenlow.bin"));
      EXPECT_EQ(u.manifest.signature, "c2ln");
      ASSERT_NE(u.manifest.raw.get("platforms"), nullptr) << c.name;
      EXPECT_NE(u.manifest.raw.get("platforms")->get("windows-x86_64"), nullptr) << "the whole answer is kept";
    }
  }
}

TEST(UpdaterCheck, FailsOnAnswersItCannotUse) {
  const struct {
    const char* name;
    FakeUpdateServer::Response response;
  } cases[] = {
      {"server error", {500, "oops", "text/plain"}},
      {"not found", {404, "", "text/plain"}},
      {"not json", {200, "<html>", "text/html"}},
      {"no version", {200, R"({"url":"http://x","signature":"s"})", "application/json"}},
      {"bad version", {200, R"({"version":"latest","url":"http://x","signature":"s"})", "application/json"}},
      {"no package for this platform",
       {200, R"({"version":"9.0.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})", "application/json"}},
      {"no signature", {200, R"({"version":"9.0.0","url":"http://x"})", "application/json"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.server.set(kCheckPath, c.response);
    auto r = check_for_update(f.settings, std::chrono::milliseconds(5000));
    EXPECT_FALSE(r.ok()) << c.name;
  }
}

TEST(UpdaterCheck, TriesTheNextEndpointAndRefusesPlainHttpWhenHttpsIsRequired) {
  Fixture f;
  f.offer("1.3.0", "c2ln", "x");
  f.settings.endpoints.insert(f.settings.endpoints.begin(), f.server.url("/down/{{current_version}}"));
  auto r = check_for_update(f.settings, std::chrono::milliseconds(5000));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->has_value());
  EXPECT_EQ(f.server.requests(), (std::vector<std::string>{"GET /down/1.2.3", std::string("GET ") + kCheckPath}));

  Fixture strict;
  strict.offer("1.3.0", "c2ln", "x");
  strict.settings.https_only = true;
  EXPECT_FALSE(check_for_update(strict.settings, std::chrono::milliseconds(5000)).ok());
  EXPECT_TRUE(strict.server.requests().empty());
}

// An HTTP library that cannot be set up is said as such, for the check and the download alike, and
// nothing is asked of the server; a request the library made and lost names its address.
TEST(UpdaterHttp, ALibraryThatCannotStartIsToldAsSuch) {
  Fixture f;
  f.offer("1.3.0", f.signature_of(f.package), f.package);
  auto found = check_for_update(f.settings, std::chrono::milliseconds(5000));
  ASSERT_TRUE(found.ok() && found->has_value());
  const std::size_t asked = f.server.requests().size();
  {
    wrenlow::ScopedFaultHook hook([](std::string_view point) -> wrenlow::Status<> {
      if (point == "http.setup") return wrenlow::err("the library refused");
      return wrenlow::Ok{};
    });
    auto checked = check_for_update(f.settings, std::chrono::milliseconds(5000));
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), "the HTTP client did not start");
    auto downloaded = download_verified_update(f.settings, **found, {});
    ASSERT_FALSE(downloaded.ok());
    EXPECT_EQ(downloaded.error(), "the HTTP client did not start");
  }
  EXPECT_EQ(f.server.requests().size(), asked);

  UpdaterSettings unreachable = f.settings;
  unreachable.endpoints = {"http://127.0.0.1:1/api"};
  auto lost = check_for_update(unreachable, std::chrono::milliseconds(5000));
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error(), "request to http://127.0.0.1:1/api failed: Couldn't connect to server");
}

TEST(UpdaterInstall, InstallsExactlyTheVerifiedBytes) {
  Fixture f;
  f.offer("1.3.0", f.signature_of(f.package), f.package);
  auto found = check_for_update(f.settings, std::chrono::milliseconds(5000));
  ASSERT_TRUE(found.ok() && found->has_value());

  std::optional<std::uint64_t> announced;
  std::size_t chunks = 0, received = 0, started = 0, finished = 0;
  DownloadProgress progress{[&](std::optional<std::uint64_t> n) {
                              ++started;
                              announced = n;
                            },
                            [&](std::size_t n) {
                              ++chunks;
                              received += n;
                              EXPECT_EQ(started, 1u);
                              EXPECT_EQ(finished, 0u);
                            },
                            [&] { ++finished; }};
  auto bytes = download_verified_update(f.settings, **found, progress);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(started, 1u);
  EXPECT_EQ(finished, 1u);
  EXPECT_EQ(announced, f.package.size());
  EXPECT_EQ(received, f.package.size());
  EXPECT_GT(chunks, 1u);

  ASSERT_TRUE(install_update(f.settings, *bytes).ok());
  EXPECT_EQ(read(f.settings.executable), f.package);
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(f.settings.executable).permissions() & perms::all,
            perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec);
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(f.keys.dir()))
    files += wrenlow::path_to_utf8(e.path().filename()).find(".update-") != std::string::npos;
  EXPECT_EQ(files, 0u) << "no staged copy is left behind";
}

TEST(UpdaterInstall, RefusesPackagesWhoseSignatureDoesNotHold) {
  Fixture base;
  std::string damaged = base.package;
  damaged[100] = static_cast<char>(damaged[100] ^ 0x40);

  const struct {
    const char* name;
    std::function<void(Fixture&)> arrange;
    const char* error;
  } cases[] = {
      {"tampered byte", [&](Fixture& f) { f.offer("1.3.0", f.signature_of(f.package), damaged); },
       "the signature does not match the data"},
      {"wrong key id",
       [](Fixture& f) { f.offer("1.3.0", wrenlow::base64_encode(f.keys.sign_with_other(f.package)), f.package); },
       "the signature was made with a different key"},
      {"tampered trusted comment",
       [](Fixture& f) {
         f.offer(
             "1.3.0",
             wrenlow::base64_encode(MinisignFixture::replace_trusted_comment(f.keys.sign(f.package, "1.3.0"), "9.9.9")),
             f.package);
       },
       "the trusted comment does not match its signature"},
      {"signature not base64", [](Fixture& f) { f.offer("1.3.0", "%%%", f.package); },
       "the update's signature is not Base64"},
      {"no key configured",
       [](Fixture& f) {
         f.offer("1.3.0", f.signature_of(f.package), f.package);
         f.settings.pubkey.clear();
       },
       "no updater public key is configured"},
      {"package missing",
       [](Fixture& f) {
         f.offer("1.3.0", f.signature_of(f.package), f.package);
         f.server.set("/pkg/wrenlow.bin", {404, "gone", "text/plain"});
       },
       "the update download answered HTTP 404"},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.arrange(f);
    auto found = check_for_update(f.settings, std::chrono::milliseconds(5000));
    ASSERT_TRUE(found.ok() && found->has_value()) << c.name;
    auto bytes = download_verified_update(f.settings, **found, {});
    ASSERT_FALSE(bytes.ok()) << c.name;
    EXPECT_EQ(bytes.error(), c.error) << c.name;
    EXPECT_EQ(read(f.settings.executable), "old program") << c.name;
  }
}

TEST(UpdaterInstall, AFailedReplaceLeavesNothingBehind) {
  Fixture f;
  f.settings.executable = f.keys.dir() / "missing-folder" / "wrenlow";
  EXPECT_FALSE(install_update(f.settings, {1, 2, 3}).ok());
  EXPECT_FALSE(std::filesystem::exists(f.keys.dir() / "missing-folder"));
}

TEST(UpdaterEndpoint, FillsThePlaceholders) {
  UpdaterSettings s;
  s.current_version = *SemanticVersion::parse("0.1.24");
  s.target = "windows";
  s.arch = "x86_64";
  EXPECT_EQ(fill_endpoint("https://gw/api/app-updates/{{target}}/{{arch}}/{{current_version}}", s),
            "https://gw/api/app-updates/windows/x86_64/0.1.24");
  EXPECT_EQ(fill_endpoint("https://gw/u?b={{bundle_type}}&v={{current_version}}&v2={{current_version}}", s),
            "https://gw/u?b=&v=0.1.24&v2=0.1.24");
}

}  // namespace
