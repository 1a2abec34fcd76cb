#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/command_table.h"
#include "app/task_flags.h"
#include "command_harness.h"
#include "wrenlow/build_settings.h"

namespace wrenlow::app {
namespace {

using testing::Answer;
using testing::Harness;
using testing::quoted;
using namespace std::chrono_literals;

// The install and update commands run their bodies once decoded; a running self-update stops them
// there, right after their arguments.
const std::string kBusy = quoted("Wrenlow 正在更新，请完成后再操作 ChatGPT");

// A WriteRealCodexConfigInput as the page sends it.
constexpr const char* kConfigInput =
    R"({"gateway_base_url":"https://127.0.0.1:18443/v1","model":"gpt-6-moss","provider":"Wrenlow",)"
    R"("device_token":"wl-dev-key-0123","allow_real_write":true})";

// Arguments that decode for every command, so that each reaches its body.
const std::string kAllArgs =
    R"({"requestId":"r","forceRepair":false,"expectedFromBuild":1,"expectedToBuild":2,"expectedPath":"p",)"
    R"("expectedFullName":"n","input":{"codexApiKey":"k","codexGatewayBaseUrl":"u","gateway_base_url":"g",)"
    R"("model":"m","provider":"p","device_token":"t","allow_real_write":true},"ownAccount":false,"enabled":true,"arch":"x64","identifier":"a@b.c",)"
    R"("password":"p","stored":{"session":{"userId":"u","deviceId":"d","deviceToken":"t","displayToken":"x"},)"
    R"("lastUsedAt":1},"baseUrl":"https://127.0.0.1","routeTag":"t","active":false,"action":"cancel"})";

// One decode case: the argument under test given as `value` ("" = absent, "<bytes>" = a byte
// payload, "!..." = these members instead of the key), the rest of the arguments valid.
struct DecodeCase {
  const char* label;
  std::string value;  // raw JSON text of the property
  bool decodes;
  std::string answer;  // JSON text: the answer, or the failure string
};

struct KindUnderTest {
  const char* kind;
  const char* command;
  const char* key;
  const char* other_members;  // the other, valid arguments, with a trailing comma when present
  std::string success;        // the answer when decoding succeeds
  std::vector<DecodeCase> cases;
};

std::string invalid(const char* key, const char* command, const std::string& inner) {
  return quoted(std::string("invalid args `") + key + "` for command `" + command + "`: " + inner);
}

std::vector<KindUnderTest> decode_tables() {
  const std::string mirror = quoted(std::string(settings::kPackageMirror) + "/latest/win-x64");
  const char* txt = "codex_dmg_url";
  const char* flg = "set_self_update_active";
  const char* opt = "install_codex_app";
  const char* cnt = "update_codex_app";
  const char* rec = "is_real_codex_configured";
  auto missing = [](const char* c, const char* k) {
    return std::string("command ") + c + " missing required key " + k;
  };
  auto bytes = [](const char* c, const char* k) {
    return std::string("command ") + c + " expected a value for key " + k + " but the IPC call used a bytes payload";
  };
  return {
      {"text",
       txt,
       "arch",
       "",
       mirror,
       {
           {"absent", "", false, invalid("arch", txt, missing(txt, "arch"))},
           {"null", "null", false, invalid("arch", txt, "invalid type: null, expected a string")},
           {"bytes", "<bytes>", false, invalid("arch", txt, bytes(txt, "arch"))},
           {"wrong type", "true", false, invalid("arch", txt, "invalid type: boolean `true`, expected a string")},
           {"-1", "-1", false, invalid("arch", txt, "invalid type: integer `-1`, expected a string")},
           {"1.5", "1.5", false, invalid("arch", txt, "invalid type: floating point `1.5`, expected a string")},
           {"1e3", "1e3", false, invalid("arch", txt, "invalid type: floating point `1000.0`, expected a string")},
           {"2^64-1", "18446744073709551615", false,
            invalid("arch", txt, "invalid type: integer `18446744073709551615`, expected a string")},
           {"2^64", "18446744073709551616", false,
            invalid("arch", txt, "invalid type: floating point `18446744073709552000.0`, expected a string")},
           {"string", "\"arm64\"", true, mirror},
           {"empty string", "\"\"", true, mirror},
           {"extra keys", "\"x\",\"archive\":1,\"ARCH\":null", true, mirror},
           {"key case", "!\"Arch\":\"x64\"", false, invalid("arch", txt, missing(txt, "arch"))},
       }},
      {"flag",
       flg,
       "active",
       "",
       "null",
       {
           {"absent", "", false, invalid("active", flg, missing(flg, "active"))},
           {"null", "null", false, invalid("active", flg, "invalid type: null, expected a boolean")},
           {"bytes", "<bytes>", false, invalid("active", flg, bytes(flg, "active"))},
           {"wrong type", "\"true\"", false,
            invalid("active", flg, "invalid type: string \\\"true\\\", expected a boolean")},
           {"-1", "-1", false, invalid("active", flg, "invalid type: integer `-1`, expected a boolean")},
           {"1.5", "1.5", false, invalid("active", flg, "invalid type: floating point `1.5`, expected a boolean")},
           {"1e3", "1e3", false, invalid("active", flg, "invalid type: floating point `1000.0`, expected a boolean")},
           {"2^64-1", "18446744073709551615", false,
            invalid("active", flg, "invalid type: integer `18446744073709551615`, expected a boolean")},
           {"2^64", "18446744073709551616", false,
            invalid("active", flg, "invalid type: floating point `18446744073709552000.0`, expected a boolean")},
           {"false", "false", true, "null"},
           {"extra keys", "false,\"Active\":true,\"x\":[1]", true, "null"},
           {"key case", "!\"Active\":true", false, invalid("active", flg, missing(flg, "active"))},
       }},
      {"optional flag",
       opt,
       "forceRepair",
       "\"requestId\":\"r-1\",",
       kBusy,
       {
           {"absent", "", true, kBusy},
           {"null", "null", true, kBusy},
           // the byte payload fails at the first key, whatever the rest
           {"bytes", "<bytes>", false, invalid("requestId", opt, bytes(opt, "requestId"))},
           {"wrong type", "\"yes\"", false,
            invalid("forceRepair", opt, "invalid type: string \\\"yes\\\", expected a boolean")},
           {"-1", "-1", false, invalid("forceRepair", opt, "invalid type: integer `-1`, expected a boolean")},
           {"1.5", "1.5", false, invalid("forceRepair", opt, "invalid type: floating point `1.5`, expected a boolean")},
           {"1e3", "1e3", false,
            invalid("forceRepair", opt, "invalid type: floating point `1000.0`, expected a boolean")},
           {"2^64-1", "18446744073709551615", false,
            invalid("forceRepair", opt, "invalid type: integer `18446744073709551615`, expected a boolean")},
           {"2^64", "18446744073709551616", false,
            invalid("forceRepair", opt, "invalid type: floating point `18446744073709552000.0`, expected a boolean")},
           {"true", "true", true, kBusy},
           {"extra keys", "true,\"force\":\"x\"", true, kBusy},
           // a differently written key is some other property: the flag is not given
           {"key case", "!\"ForceRepair\":\"x\"", true, kBusy},
       }},
      {"count",
       cnt,
       "expectedFromBuild",
       "\"requestId\":\"r-2\",\"expectedToBuild\":12,\"expectedPath\":\"C:/ChatGPT\",",
       kBusy,
       {
           {"absent", "", false, invalid("expectedFromBuild", cnt, missing(cnt, "expectedFromBuild"))},
           {"null", "null", false, invalid("expectedFromBuild", cnt, "invalid type: null, expected u64")},
           {"bytes", "<bytes>", false, invalid("requestId", cnt, bytes(cnt, "requestId"))},
           {"wrong type", "\"7\"", false,
            invalid("expectedFromBuild", cnt, "invalid type: string \\\"7\\\", expected u64")},
           {"-1", "-1", false, invalid("expectedFromBuild", cnt, "invalid value: integer `-1`, expected u64")},
           {"1.5", "1.5", false, invalid("expectedFromBuild", cnt, "invalid type: floating point `1.5`, expected u64")},
           {"1e3", "1e3", false,
            invalid("expectedFromBuild", cnt, "invalid type: floating point `1000.0`, expected u64")},
           {"2^64-1", "18446744073709551615", true, kBusy},
           {"2^64", "18446744073709551616", false,
            invalid("expectedFromBuild", cnt, "invalid type: floating point `18446744073709552000.0`, expected u64")},
           {"zero", "0", true, kBusy},
           {"extra keys", "3,\"expectedfrombuild\":-1", true, kBusy},
           {"key case", "!\"ExpectedFromBuild\":3", false,
            invalid("expectedFromBuild", cnt, missing(cnt, "expectedFromBuild"))},
       }},
      // The body answers for the empty Codex home the test process is given.
      {"record",
       rec,
       "input",
       "",
       "false",
       {
           {"absent", "", false, invalid("input", rec, missing(rec, "input"))},
           {"null", "null", false,
            invalid("input", rec, "invalid type: null, expected struct WriteRealCodexConfigInput")},
           {"bytes", "<bytes>", false, invalid("input", rec, bytes(rec, "input"))},
           {"wrong type", "\"{}\"", false,
            invalid("input", rec, "invalid type: string \\\"{}\\\", expected struct WriteRealCodexConfigInput")},
           {"-1", "-1", false,
            invalid("input", rec, "invalid type: integer `-1`, expected struct WriteRealCodexConfigInput")},
           {"1.5", "1.5", false,
            invalid("input", rec, "invalid type: floating point `1.5`, expected struct WriteRealCodexConfigInput")},
           {"record", kConfigInput, true, "false"},
           {"array form", R"(["https://127.0.0.1/v1","gpt-6-moss","Wrenlow","wl-dev-key-1",false])", true, "false"},
           {"short array", "[]", false,
            invalid("input", rec, "invalid length 0, expected struct WriteRealCodexConfigInput with 5 elements")},
           {"missing field", R"({"gateway_base_url":"https://127.0.0.1/v1"})", false,
            invalid("input", rec, "missing field `model`")},
           {"field type",
            R"({"gateway_base_url":"u","model":"m","provider":"p","device_token":"t","allow_real_write":-1})", false,
            invalid("input", rec, "invalid type: integer `-1`, expected a boolean")},
           {"extra keys", std::string(kConfigInput) + ",\"INPUT\":null,\"other\":{}", true, "false"},
           {"key case", "!\"Input\":{}", false, invalid("input", rec, missing(rec, "input"))},
           {"inner key case",
            R"({"Gateway_base_url":"u","model":"m","provider":"p","device_token":"t","allow_real_write":true})", false,
            invalid("input", rec, "missing field `gateway_base_url`")},
       }},
  };
}

TEST(CommandArguments, DecodeTablePerKind) {
  for (const KindUnderTest& kind : decode_tables()) {
    for (const DecodeCase& c : kind.cases) {
      Harness h;
      CommandPayload payload;
      const std::string& v = c.value;
      if (v == "<bytes>") {
        payload = BytesPayload{{'{', '}'}};
      } else {
        std::string members = kind.other_members;
        if (!v.empty() && v[0] == '!') {
          members += v.substr(1);
        } else if (!v.empty()) {
          members += "\"" + std::string(kind.key) + "\":" + v;
        }
        if (!members.empty() && members.back() == ',') members.pop_back();
        payload = JsonPayload{"{" + members + "}"};
      }
      h.tasks.SELF_UPDATE_ACTIVE = kind.success == kBusy;
      Answer a = h.call(kind.command, payload);
      ASSERT_TRUE(a.handled) << kind.kind << " / " << c.label;
      const bool success = c.decodes && c.answer != kBusy;
      EXPECT_EQ(a.ok, success) << kind.kind << " / " << c.label << ": " << a.json;
      EXPECT_EQ(a.json, c.answer) << kind.kind << " / " << c.label;
      EXPECT_EQ(h.tasks.ACTIVE_CHATGPT_TASKS.load(), 0u) << kind.kind << " / " << c.label;
    }
  }
}

// Where each command runs, seen from outside: a synchronous one answers on the calling thread
// before invoke returns; an asynchronous one answers later, its waits handed to a thread of the
// blocking pool so that no task thread is held; only a pool one has a text of its own for a job
// that fails.
TEST(CommandTable, EveryNameRunsWhereItBelongs) {
  struct Row {
    const char* name;
    CommandKind kind;
  };
  using K = CommandKind;
  const std::vector<Row> rows = {
      {"detect_codex_installation", K::AsyncPool},
      {"check_codex_update", K::AsyncPool},
      {"install_codex_app", K::AsyncPool},
      {"update_codex_app", K::AsyncPool},
      {"open_codex_app", K::AsyncPool},
      {"repair_codex_localization", K::AsyncPool},
      {"finalize_msix_migration", K::AsyncPool},
      {"prepare_msix_migration_shortcuts", K::AsyncPool},
      {"set_windows_chatgpt_locale_proxy", K::AsyncPool},
      {"windows_chatgpt_locale_proxy_enabled", K::Sync},
      {"open_codex_download", K::Sync},
      {"codex_dmg_url", K::Sync},
      {"default_gateway_base_url", K::Sync},
      {"codex_account_status", K::Sync},
      {"is_real_codex_configured", K::Sync},
      {"write_real_codex_config", K::AsyncPool},
      {"switch_codex_to_own_account", K::AsyncPool},
      {"save_saved_login", K::AsyncPool},
      {"load_saved_login_password", K::AsyncPool},
      {"delete_saved_login", K::AsyncPool},
      {"stable_device_id", K::AsyncPool},
      {"load_persisted_session", K::AsyncPool},
      {"save_persisted_session", K::AsyncPool},
      {"clear_persisted_session", K::AsyncPool},
      {"weixin_connect_start", K::Async},
      {"weixin_connect_stop", K::Sync},
      {"weixin_connect_status", K::Sync},
      {"weixin_connect_settings", K::Sync},
      {"weixin_connect_save_settings", K::Async},
      {"weixin_connect_qr_start", K::Async},
      {"weixin_connect_qr_status", K::Async},
      {"weixin_connect_logout_stop", K::Async},
      {"weixin_connect_runtime_status", K::Async},
      {"set_self_update_active", K::Sync},
      {"prepare_app_relaunch", K::Sync},
      {"window_close_pending", K::Sync},
      {"window_close_decision", K::Sync},
  };
  ASSERT_EQ(rows.size(), command_table().size()) << "every command of the table is listed here";
  for (const Row& row : rows) {
    Harness h;
    Answer a = h.call(row.name, kAllArgs);
    ASSERT_TRUE(a.handled) << row.name;
    const bool sync = row.kind == K::Sync;
    if (sync) {
      EXPECT_TRUE(a.answered_before_return) << row.name;
    }
    EXPECT_EQ(a.answered_on_calling_thread, sync) << row.name;
    EXPECT_EQ(h.executor->blocking_pool().thread_count() > 0, !sync) << row.name;
    const CommandEntry* entry = find_command(row.name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->job_failure.empty(), row.kind != K::AsyncPool) << row.name;
  }
}

TEST(CommandTable, NamesMatchWholeAndExactly) {
  for (const char* name : {"Window_close_pending", "window_close_pending ", " window_close_pending", "window_close",
                           "window_close_pending_", "WINDOW_CLOSE_PENDING", "", "plugin:app|version"}) {
    Harness h;
    EXPECT_FALSE(h.call(name, "{}").handled) << '"' << name << '"';
  }
}

TEST(CommandTable, AnswersOfTheBuiltInBodies) {
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"default_gateway_base_url", "{\"ignored\":1}", true, quoted(std::string(settings::kGatewayBaseUrl))},
      {"open_codex_download", "{\"arch\":\"arm64\"}", false, quoted("请在 Wrenlow 中使用一键安装 ChatGPT")},
      {"open_codex_download", "{}", false,
       invalid("arch", "open_codex_download", "command open_codex_download missing required key arch")},
      {"window_close_pending", "{}", true, "null"},
      {"window_close_decision", "{\"action\":\"Exit\"}", false, quoted("未知的关闭操作")},
      {"window_close_decision", "{\"action\":\"background\"}", true, "null"},
      {"prepare_app_relaunch", "{}", true, "null"},
  };
  for (const Case& c : cases) {
    Harness h;
    Answer a = h.call(c.command, c.args);
    EXPECT_EQ(a.ok, c.ok) << c.command << " " << c.args;
    EXPECT_EQ(a.json, c.answer) << c.command << " " << c.args;
  }
}

TEST(CommandTable, WeixinSettingsAnswerTheViewOrTheReadFailure) {
  Harness h;
  Answer missing = h.call("weixin_connect_settings", "{}");
  EXPECT_TRUE(missing.ok);
  EXPECT_EQ(missing.json, "{\"enabled\":false,\"baseUrl\":\"" + std::string(settings::kIlinkBaseUrl) +
                              "\",\"routeTag\":\"\",\"hasToken\":false}");
  wrenlow::testing::write_text(h.weixin_folder / "weixin-connect-settings.json",
                               R"({"enabled":true,"token":"secret","codexApiKey":"key","routeTag":"r"})");
  Answer stored = h.call("weixin_connect_settings", "{}");
  EXPECT_TRUE(stored.ok);
  EXPECT_EQ(stored.json, "{\"enabled\":true,\"baseUrl\":\"" + std::string(settings::kIlinkBaseUrl) +
                             "\",\"routeTag\":\"r\",\"hasToken\":true}");
  wrenlow::testing::write_text(h.weixin_folder / "weixin-connect-settings.json", "{");
  Answer broken = h.call("weixin_connect_settings", "{}");
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.json.rfind("\"读取微信连接设置失败：", 0), 0u) << broken.json;
}

TEST(CommandTable, SelfUpdateAndTaskCommandsExcludeEachOther) {
  Harness h;
  ASSERT_EQ(h.call("set_self_update_active", "{\"active\":true}").json, "null");
  EXPECT_TRUE(h.tasks.SELF_UPDATE_ACTIVE.load());
  for (const char* name : {"install_codex_app", "update_codex_app", "open_codex_app", "repair_codex_localization",
                           "write_real_codex_config", "switch_codex_to_own_account"}) {
    Answer a = h.call(name, std::string(R"({"requestId":"r","expectedFromBuild":1,"expectedToBuild":2,)") +
                                R"("expectedPath":"p","input":)" + kConfigInput + "}");
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.json, quoted("Wrenlow 正在更新，请完成后再操作 ChatGPT")) << name;
  }
  // Bad arguments are reported before any guard is asked for.
  Answer bad = h.call("install_codex_app", "{}");
  EXPECT_EQ(bad.json,
            invalid("requestId", "install_codex_app", "command install_codex_app missing required key requestId"));
  // The other commands are not held back by the self-update.
  EXPECT_EQ(h.call("save_saved_login", R"({"identifier":"a","password":"b"})").json, "null");

  prepare_app_relaunch(h.tasks);
  ASSERT_EQ(h.call("set_self_update_active", "{\"active\":false}").json, "null");
  EXPECT_FALSE(h.tasks.RELAUNCH_PREPARED.load());
  EXPECT_EQ(h.call("open_codex_app", "{}").json, quoted("没有找到已安装的 ChatGPT 应用"));
  EXPECT_EQ(h.tasks.ACTIVE_CHATGPT_TASKS.load(), 0u) << "every guard was given back";

  // While a task holds a slot, switching the self-update on is refused through the command too.
  auto slot = self_update_busy_guard(h.tasks);
  ASSERT_TRUE(slot.ok());
  Answer refused = h.call("set_self_update_active", "{\"active\":true}");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, quoted("ChatGPT 正在下载或安装，请完成后再更新 Wrenlow"));
  Answer exit = h.call("window_close_decision", "{\"action\":\"exit\"}");
  EXPECT_EQ(exit.json, quoted("安装或更新正在进行，请等待当前步骤完成。"));
  EXPECT_TRUE(h.app->exit_requests().empty());
}

// A pool job that ends without a result answers the command's own text. Here each command's job is
// dropped unrun, as when the pools go away, so "{}" takes "blocking job was cancelled".
TEST(CommandTable, EachPoolCommandHasItsOwnTextForAFailedJob) {
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"detect_codex_installation", "检测 ChatGPT 安装状态失败: blocking job was cancelled"},
      {"check_codex_update", "检查 ChatGPT 更新失败: blocking job was cancelled"},
      {"install_codex_app", "安装任务失败: blocking job was cancelled"},
      {"update_codex_app", "更新任务失败: blocking job was cancelled"},
      {"open_codex_app", "打开 ChatGPT 失败: blocking job was cancelled"},
      {"repair_codex_localization", "修复汉化失败: blocking job was cancelled"},
      {"finalize_msix_migration", "完成 ChatGPT 迁移失败: blocking job was cancelled"},
      {"prepare_msix_migration_shortcuts", "创建 ChatGPT 快捷方式失败: blocking job was cancelled"},
      {"set_windows_chatgpt_locale_proxy", "修改中文转发设置失败"},
      {"write_real_codex_config", "配置任务失败: blocking job was cancelled"},
      {"switch_codex_to_own_account", "切换账号失败: blocking job was cancelled"},
      {"save_saved_login", "无法安全保存账号"},
      {"load_saved_login_password", "无法读取已保存的密码"},
      {"delete_saved_login", "无法删除已保存的账号"},
      {"stable_device_id", "无法读取设备信息"},
      {"load_persisted_session", "无法读取已保存的登录状态"},
      {"save_persisted_session", "无法安全保存登录状态"},
      {"clear_persisted_session", "无法清除登录状态"},
  };
  std::vector<std::string> pool_commands;
  for (const CommandEntry& entry : command_table())
    if (entry.kind == CommandKind::AsyncPool) pool_commands.emplace_back(entry.name);
  std::vector<std::string> listed;
  for (const auto& [name, text] : texts) listed.push_back(name);
  std::sort(pool_commands.begin(), pool_commands.end());
  std::sort(listed.begin(), listed.end());
  ASSERT_EQ(listed, pool_commands) << "every pool command of the table, and only those";

  for (const auto& [name, text] : texts) {
    Harness h(ExecutorOptions{{1, 1000ms}, {1, 1000ms}});
    testing::Latch latch;
    h.executor->blocking_pool().submit([&] { latch.wait(); });  // occupies the only thread
    ASSERT_TRUE(latch.wait_for_waiters(1));
    testing::Answers answers;
    ASSERT_TRUE(h.start(name, kAllArgs, answers.sink())) << name;
    for (int i = 0; i < 2000 && h.executor->blocking_pool().queued() == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(h.executor->blocking_pool().queued(), 1u) << name << " handed its work to the blocking pool";
    std::thread destroyer([&] { h.executor.reset(); });
    const std::vector<CommandOutcome> got = answers.wait_for(1);
    latch.open();
    destroyer.join();
    ASSERT_EQ(got.size(), 1u) << name;
    EXPECT_FALSE(got[0].ok) << name;
    EXPECT_EQ(got[0].json, quoted(text)) << name;
    EXPECT_EQ(h.tasks.ACTIVE_CHATGPT_TASKS.load(), 0u) << name;
  }
}

}  // namespace
}  // namespace wrenlow::app
