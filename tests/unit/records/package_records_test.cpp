#include "packages/records.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record_test_support.h"

namespace wrenlow::packages {
namespace {

using records::testing::read_failure;

const std::string kMsix =
    R"({"path":"C:\\Program Files\\WindowsApps\\DideRI.Vivid_1.2025.1.0_x64__8wekyb","version":"1.2025.1.0",)"
    R"("arch":null,"source":"msix","packageFamilyName":"DideRI.Vivid_8wekyb"})";

TEST(InstalledWindowsCodexRecord, Reads) {
  struct Case {
    std::string input;
    InstalledWindowsCodex expected;
  };
  const Case cases[] = {
      {R"({"path":"D:\\ChatGPT","version":"0.0.0.0","source":"portable"})",
       {"D:\\ChatGPT", "0.0.0.0", std::nullopt, "portable", std::nullopt, std::nullopt}},
      {R"({"path":"D:\\ChatGPT","version":"0.0.0.0","arch":null,"source":"portable"})",
       {"D:\\ChatGPT", "0.0.0.0", std::nullopt, "portable", std::nullopt, std::nullopt}},
      {kMsix + "\r\n",
       {"C:\\Program Files\\WindowsApps\\DideRI.Vivid_1.2025.1.0_x64__8wekyb", "1.2025.1.0", std::nullopt, "msix",
        "DideRI.Vivid_8wekyb", std::nullopt}},
      {R"({"source":"Portable","version":"1","path":"p","arch":"x64","installedAt":18446744073709551615,)"
       R"("Status":{"nested":[1,{"a":[]}]},"notes":[]})",
       {"p", "1", "x64", "Portable", std::nullopt, 18446744073709551615ull}},
      {R"(["p","1",null,"msix",null,0])", {"p", "1", std::nullopt, "msix", std::nullopt, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto read = installed_windows_codex_from_json(c.input);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, c.expected);
  }
}

TEST(InstalledWindowsCodexRecord, Refuses) {
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {R"({"path":"a","path":"a","version":"v","source":"msix"})", "duplicate field `path`"},
      {R"({"Path":"a","version":"v","source":"msix"})", "missing field `path`"},
      {R"({"path":"a","source":"msix"})", "missing field `version`"},
      {R"({"path":null,"version":"v","source":"msix"})", "invalid type: null, expected a string"},
      {R"({"path":"a","version":"v","source":"msix","installedAt":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"path":"a","version":"v","source":"msix","installedAt":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"path":"a","version":"v","source":"msix","installedAt":"1"})", R"(invalid type: string "1", expected u64)"},
      {"null", "invalid type: null, expected struct InstalledWindowsCodex"},
      {R"("C:\\x")", R"(invalid type: string "C:\\x", expected struct InstalledWindowsCodex)"},
      {kMsix + " {}", "trailing characters"},
      {kMsix + " WARNING", "trailing characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(read_failure(installed_windows_codex_from_json(c.input)), c.message);
  }
}

TEST(PowerShellReports, ReadGoodOutput) {
  auto app = registered_msix_app_from_json(R"({"appId":"","packageFamilyName":"DideRI.Vivid_8wekyb"})");
  ASSERT_TRUE(app.ok()) << app.error();
  EXPECT_EQ(*app, (RegisteredMsixApp{"DideRI.Vivid_8wekyb", ""}));

  auto added = msix_sideload_report_from_json(R"({"success":true,"message":"Add-AppxPackage succeeded",)"
                                              R"("installed":)" +
                                              kMsix + R"(,"fallbackRecommended":false,"rawError":null})");
  ASSERT_TRUE(added.ok()) << added.error();
  EXPECT_TRUE(added->success);
  ASSERT_TRUE(added->installed.has_value());
  EXPECT_EQ(added->installed->packageFamilyName, "DideRI.Vivid_8wekyb");
  EXPECT_FALSE(added->rawError.has_value());

  auto failed = msix_sideload_report_from_json(
      R"({"success":false,"message":"0x80073CF3","installed":null,"fallbackRecommended":true,"rawError":"full record"})");
  ASSERT_TRUE(failed.ok()) << failed.error();
  EXPECT_EQ(*failed, (MsixSideloadReport{false, "0x80073CF3", std::nullopt, true, "full record"}));

  for (auto [input, notes] : {std::pair{R"({"success":true,"message":"m"})", std::vector<std::string>{}},
                              std::pair{R"({"success":true,"message":"m","notes":[]})", std::vector<std::string>{}},
                              std::pair{R"({"success":true,"message":"m","rawError":null,"notes":["a","b"]})",
                                        std::vector<std::string>{"a", "b"}}}) {
    SCOPED_TRACE(input);
    auto removed = msix_remove_report_from_json(input);
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(removed->notes, notes);
  }

  auto conflict = offline_appx_conflict_report_from_json(
      R"({"active":true,"activityId":"{6E3A0F37-0001-0002-0003-000000000004}","fileId":"","message":"busy"})");
  ASSERT_TRUE(conflict.ok()) << conflict.error();
  EXPECT_EQ(*conflict, (OfflineAppxConflictReport{true, "{6E3A0F37-0001-0002-0003-000000000004}", "", "busy"}));
  auto idle =
      offline_appx_conflict_report_from_json(R"({"active":false,"activityId":null,"fileId":null,"message":"none"})");
  ASSERT_TRUE(idle.ok()) << idle.error();
  EXPECT_EQ(*idle, (OfflineAppxConflictReport{false, std::nullopt, std::nullopt, "none"}));

  for (auto [input, code] : {std::pair{R"({"started":false,"exitCode":-1,"error":"canceled"})", -1},
                             std::pair{R"({"started":true,"exitCode":2147483647,"error":""})", 2147483647},
                             std::pair{R"({"started":true,"exitCode":-2147483648,"error":""})", INT32_MIN}}) {
    SCOPED_TRACE(input);
    auto launched = elevated_recovery_launch_report_from_json(input);
    ASSERT_TRUE(launched.ok()) << launched.error();
    EXPECT_EQ(launched->exitCode, code);
  }
}

TEST(PowerShellReports, RefuseBadOutput) {
  struct Case {
    const char* reader;
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {"sideload",
       R"({"success":true,"message":"m","installed":{"path":"p","source":"msix"},"fallbackRecommended":false})",
       "missing field `version`"},
      {"sideload", R"({"success":"true","message":"m","fallbackRecommended":false})",
       R"(invalid type: string "true", expected a boolean)"},
      {"sideload", R"({"success":true,"message":"m"})", "missing field `fallbackRecommended`"},
      {"sideload", R"({"success":true,"message":"m","installed":[],"fallbackRecommended":false})",
       "invalid length 0, expected struct InstalledWindowsCodex with 6 elements"},
      {"remove", R"({"success":true,"message":"m","notes":null})", "invalid type: null, expected a sequence"},
      {"remove", R"({"success":true,"message":"m","notes":"x"})", R"(invalid type: string "x", expected a sequence)"},
      {"remove", R"({"success":true,"message":"m","notes":["a",1]})", "invalid type: integer `1`, expected a string"},
      {"remove", R"({"message":"m"})", "missing field `success`"},
      {"conflict", R"({"active":false,"activityId":null,"fileId":null})", "missing field `message`"},
      {"launch", R"({"started":false,"exitCode":null,"error":"e"})", "invalid type: null, expected i32"},
      {"launch", R"({"started":true,"exitCode":2147483648,"error":""})",
       "invalid value: integer `2147483648`, expected i32"},
      {"launch", R"({"started":true,"exitCode":-2147483649,"error":""})",
       "invalid value: integer `-2147483649`, expected i32"},
      {"launch", R"({"started":true,"exitCode":0})", "missing field `error`"},
      {"app", R"({"packageFamilyName":"f"})", "missing field `appId`"},
      {"app", R"({"packageFamilyName":"f","appId":"App"}
second)",
       "trailing characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reader) + " " + c.input);
    const std::string reader = c.reader;
    std::string message;
    if (reader == "sideload")
      message = read_failure(msix_sideload_report_from_json(c.input));
    else if (reader == "remove")
      message = read_failure(msix_remove_report_from_json(c.input));
    else if (reader == "conflict")
      message = read_failure(offline_appx_conflict_report_from_json(c.input));
    else if (reader == "launch")
      message = read_failure(elevated_recovery_launch_report_from_json(c.input));
    else
      message = read_failure(registered_msix_app_from_json(c.input));
    EXPECT_EQ(message, c.message);
  }
}

}  // namespace
}  // namespace wrenlow::packages
