// detect_codex_installation and check_codex_update as the page calls them, against the fake
// mirror through the real curl.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chatgpt/managed_install.h"
#include "chatgpt/mirror_metadata.h"
#include "chatgpt_fixture.h"
#include "fakes/mirror/curl_environment.h"
#include "fakes/mirror/fake_mirror.h"
#include "unit/app/command_harness.h"

namespace wrenlow::chatgpt {
namespace {

using app::testing::Harness;
using testing::ContextFixture;
using testing::install_of;
using wrenlow_test::FakeMirror;

const auto& kEnvironment = wrenlow_test::curl_environment();

std::string manifest(const std::string& windows) {
  return R"({"schemaVersion":2,"codexVersion":"9","sources":{"windows":)" + windows + "}}";
}

const std::string kOffered = R"({"version":"26.2.0.0","appVersion":"26.2","packageMoniker":"ChatGPT_26.2_x64",)"
                             R"("architecture":"x64","contentLength":4096})";
const std::string kDigest(64, 'a');

class UpdateCheckCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    WRENLOW_REQUIRE_CURL();
    fixture.context.mirror = mirror.url("");
  }
  void serve(const std::string& windows, const std::string& checksums) {
    mirror.set_body("/latest/manifest", manifest(windows));
    mirror.set_body("/latest/checksums", checksums);
  }
  app::testing::Answer call(const std::string& name) {
    harness.services.chatgpt = fixture.context;
    return harness.call(name, "{}");
  }

  FakeMirror mirror{kEnvironment.ca()};
  ContextFixture fixture;
  Harness harness;
};

TEST_F(UpdateCheckCommand, NothingInstalledGivesTheOfferWithoutUpdate) {
  serve(kOffered, kDigest + "  files/ChatGPT_26.2_x64.msix\n");
  auto a = call("check_codex_update");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, R"({"installed":false,"updateAvailable":false,"currentVersion":null,"currentBuild":null,)"
                    R"("latestVersion":"26.2","latestBuild":1703938,"downloadSize":4096,"installPath":null})");
  // The manifest comes first, then the checksums.
  auto requests = mirror.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/latest/manifest");
  EXPECT_EQ(requests[1].path, "/latest/checksums");
}

// Detection and the update check take no task slot: a running self-update refuses neither.
TEST_F(UpdateCheckCommand, BothAnswerWhileASelfUpdateRuns) {
  serve(kOffered, kDigest + "  files/ChatGPT_26.2_x64.msix\n");
  harness.tasks.SELF_UPDATE_ACTIVE = true;
  auto detected = call("detect_codex_installation");
  EXPECT_TRUE(detected.ok) << detected.json;
  auto checked = call("check_codex_update");
  EXPECT_TRUE(checked.ok) << checked.json;
  EXPECT_EQ(harness.tasks.ACTIVE_CHATGPT_TASKS.load(), 0u);
}

TEST_F(UpdateCheckCommand, AnOlderPortableCopyIsOfferedTheUpdate) {
  WRENLOW_REQUIRE_RELEASE_TOOLS();
  serve(R"({"version":"26.2.0.0","appVersion":"26.2","packageMoniker":"ChatGPT_26.2_x64"})",
        kDigest + "  ChatGPT_26.2_x64.msix\n");
  fixture.add_portable(fixture.root(), "26.1.5");
  auto a = call("check_codex_update");
  ASSERT_TRUE(a.ok) << a.json;
  auto check = nlohmann::json::parse(a.json);
  EXPECT_EQ(check["installed"], true);
  EXPECT_EQ(check["updateAvailable"], true);
  EXPECT_EQ(check["currentVersion"], "26.1.5");
  EXPECT_EQ(check["currentBuild"], version_build_number("26.1.5"));
  EXPECT_EQ(check["installPath"], path_to_utf8(fixture.root()));
  EXPECT_TRUE(check["downloadSize"].is_null()) << "no content length in the manifest";
}

TEST_F(UpdateCheckCommand, MirrorFailuresAreTheCommandsSentences) {
  struct Case {
    const char* id;
    std::string windows;  // empty: no manifest at all
    std::optional<std::string> checksums;
    std::string prefix;
  };
  for (const Case& c : std::vector<Case>{
           {"no_manifest", "", kDigest + "  ChatGPT_26.2_x64.msix\n", "获取 ChatGPT 版本信息失败: io error: "},
           {"bad_manifest", "{\"version\":1}", kDigest + "  ChatGPT_26.2_x64.msix\n",
            "读取 ChatGPT 版本信息失败: failed to parse manifest: "},
           {"no_checksums", kOffered, std::nullopt, "获取 ChatGPT 校验信息失败: io error: "},
           {"no_entry", kOffered, kDigest + "  Other.msix\n", "读取 ChatGPT 校验信息失败: failed to parse checksums: "},
       }) {
    FakeMirror m{kEnvironment.ca()};
    if (!c.windows.empty()) m.set_body("/latest/manifest", manifest(c.windows));
    if (c.checksums) m.set_body("/latest/checksums", *c.checksums);
    fixture.context.mirror = m.url("");
    auto metadata = fetch_mirror_metadata(fixture.context);
    ASSERT_FALSE(metadata.ok()) << c.id;
    EXPECT_EQ(metadata.error().rfind(c.prefix, 0), 0u) << c.id << ": " << metadata.error();
    if (c.windows.empty() || c.windows != kOffered) {
      EXPECT_TRUE(m.requests_for("/latest/checksums").empty()) << c.id << ": a failed step stops the rest";
    }
  }
}

TEST_F(UpdateCheckCommand, AnUnreachableMirrorFailsTheCheckButNotTheDetection) {
  fixture.context.mirror = "https://127.0.0.1:1";
  auto check = call("check_codex_update");
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(nlohmann::json::parse(check.json).get<std::string>().rfind("获取 ChatGPT 版本信息失败: ", 0), 0u)
      << check.json;
  auto detect = call("detect_codex_installation");
  ASSERT_TRUE(detect.ok) << detect.json;
  EXPECT_EQ(nlohmann::json::parse(detect.json)["localizationStatus"], "unknown");
}

TEST_F(UpdateCheckCommand, TheMachinesOwnEntryChoosesTheDigestAndPackageUrl) {
  serve(R"({"version":"1.0.0.0","appVersion":"26.2","packageMoniker":"ChatGPT_26.2_x64","architectures":)"
        R"({"arm64":{"version":"2.0.0.0","appVersion":"26.2","packageMoniker":"ChatGPT_26.2_arm64"}}})",
        kDigest + "  ChatGPT_26.2_arm64.msix\n" + std::string(64, 'b') + "  ChatGPT_26.2_x64.msix\n");
  auto metadata = fetch_mirror_metadata(fixture.context);
  ASSERT_TRUE(metadata.ok()) << metadata.error();
  // This machine is x64: the top-level package, fetched from the x64 path.
  EXPECT_EQ(metadata.value().package_url, mirror.url("/latest/win-x64"));
  EXPECT_EQ(metadata.value().package_sha256, std::string(64, 'b'));
}

}  // namespace
}  // namespace wrenlow::chatgpt
