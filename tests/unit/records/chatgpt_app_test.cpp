#include "records/chatgpt_app.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record_test_support.h"

namespace wrenlow::records {
namespace {

using testing::read_failure;

const std::string kDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(ManagedInstall, ReadsTheRecordFile) {
  struct Case {
    std::string input;
    ManagedInstallRecord expected;
  };
  const Case cases[] = {
      {R"({"path":"C:\\Apps\\ChatGPT","version":"1.2025.1","source":"portable","asarSha256":")" + kDigest + "\"}",
       {"C:\\Apps\\ChatGPT", "1.2025.1", "portable", kDigest}},
      {R"({"path":"p","version":"v","source":"msix"})", {"p", "v", "msix", std::nullopt}},
      {R"({"path":"p","version":"v","source":"msix","asarSha256":null,"later":[1]})"
       "\n  ",
       {"p", "v", "msix", std::nullopt}},
      {R"(["p","v","msix"])", {"p", "v", "msix", std::nullopt}},
      {R"(["p","v","portable","d"])", {"p", "v", "portable", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto read = managed_install_record_from_json(c.input);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, c.expected);
  }
}

TEST(ManagedInstall, RefusesBadFiles) {
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {R"({"version":"v","source":"msix"})", "missing field `path`"},
      {R"({"path":"p","source":"msix"})", "missing field `version`"},
      {R"({"path":"p","version":"v"})", "missing field `source`"},
      {R"({"path":"p","path":"p","version":"v","source":"msix"})", "duplicate field `path`"},
      {R"({"path":1,"version":"v","source":"msix"})", "invalid type: integer `1`, expected a string"},
      {R"(["p","v"])", "invalid length 2, expected struct ManagedInstallRecord with 4 elements"},
      {"\xEF\xBB\xBF"
       R"({"path":"p","version":"v","source":"msix"})",
       "expected value"},
      {R"({"path":"p","version":"v","source":"msix"}x)", "trailing characters"},
      {R"({"path":"p","version":"v","source":"msix")", "EOF while parsing an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(read_failure(managed_install_record_from_json(c.input)), c.message);
  }
}

TEST(ManagedInstall, PrettyFileBytes) {
  EXPECT_EQ(managed_install_record_to_json({"C:\\Apps\\ChatGPT", "1.2025.1", "portable", kDigest}),
            "{\n"
            "  \"path\": \"C:\\\\Apps\\\\ChatGPT\",\n"
            "  \"version\": \"1.2025.1\",\n"
            "  \"source\": \"portable\",\n"
            "  \"asarSha256\": \"" +
                kDigest +
                "\"\n"
                "}");
  EXPECT_EQ(managed_install_record_to_json({"p", "v", "msix", std::nullopt}),
            "{\n"
            "  \"path\": \"p\",\n"
            "  \"version\": \"v\",\n"
            "  \"source\": \"msix\",\n"
            "  \"asarSha256\": null\n"
            "}");
}

TEST(ChatgptCommandResults, CompactBytes) {
  struct Case {
    std::string written;
    std::string expected;
  };
  const Case cases[] = {
      {codex_install_result_to_json({true, false, "C:\\A", "ChatGPT 已安装", std::nullopt}),
       R"({"installed":true,"alreadyInstalled":false,"appPath":"C:\\A","message":"ChatGPT 已安装","oldMsixPackage":null})"},
      {codex_install_result_to_json({false, false, "", "Windows 版 ChatGPT 安装失败", "DideRI.Vivid_1.0_x64__abc"}),
       R"({"installed":false,"alreadyInstalled":false,"appPath":"","message":"Windows 版 ChatGPT 安装失败",)"
       R"("oldMsixPackage":"DideRI.Vivid_1.0_x64__abc"})"},
      {codex_update_result_to_json({true, "未安装", "1.2", "ChatGPT 已更新"}),
       R"({"updated":true,"fromVersion":"未安装","toVersion":"1.2","message":"ChatGPT 已更新"})"},
      {codex_update_check_to_json({false, false, std::nullopt, std::nullopt, "1.2", 65538, 100, std::nullopt}),
       R"({"installed":false,"updateAvailable":false,"currentVersion":null,"currentBuild":null,)"
       R"("latestVersion":"1.2","latestBuild":65538,"downloadSize":100,"installPath":null})"},
      {codex_installation_status_to_json({false, false, true, std::nullopt, std::nullopt, std::nullopt, "unknown", ""}),
       R"({"installed":false,"readyForWrenLow":false,"downloadRequired":true,"currentVersion":null,)"
       R"("currentBuild":null,"installPath":null,"localizationStatus":"unknown","localizationReason":""})"},
      {codex_installation_status_to_json(
           {true, false, true, "1.0", 18446744073709551615ull, "D:\\C", "repairRequired", "resourceIntegrityFailed"}),
       R"({"installed":true,"readyForWrenLow":false,"downloadRequired":true,"currentVersion":"1.0",)"
       R"("currentBuild":18446744073709551615,"installPath":"D:\\C","localizationStatus":"repairRequired",)"
       R"("localizationReason":"resourceIntegrityFailed"})"},
      {codex_open_result_to_json({true, false}), R"({"opened":true,"localizationReady":false})"},
      {codex_localization_repair_to_json({true}), R"({"downloadRequired":true})"},
      {close_check_to_json({true, false, true, false}),
       R"({"weixinActive":true,"chatgptTaskActive":false,"selfUpdateActive":true,"canExit":false})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected);
}

TEST(ChatgptProgressEvents, CompactPayloads) {
  struct Case {
    std::string written;
    std::string expected;
  };
  const Case cases[] = {
      {codex_install_progress_to_json({"r-1", "downloading", 5000, std::nullopt}),
       R"({"requestId":"r-1","phase":"downloading","downloadedBytes":5000,"totalBytes":null})"},
      {codex_install_progress_to_json({"r-1", "verifying", 9000, 9000}),
       R"({"requestId":"r-1","phase":"verifying","downloadedBytes":9000,"totalBytes":9000})"},
      {codex_update_progress_to_json({"r-1", "downloading", std::nullopt, std::nullopt, std::nullopt}),
       R"({"requestId":"r-1","phase":"downloading","downloadedBytes":null,"totalBytes":null,"resumedBytes":null})"},
      {codex_update_progress_to_json({"r\"2", "downloading", 0, 10, std::nullopt}),
       R"({"requestId":"r\"2","phase":"downloading","downloadedBytes":0,"totalBytes":10,"resumedBytes":null})"},
      {codex_update_progress_to_json({"r", "downloading", 4096, 10000, 4096}),
       R"({"requestId":"r","phase":"downloading","downloadedBytes":4096,"totalBytes":10000,"resumedBytes":4096})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected);
}

}  // namespace
}  // namespace wrenlow::records
