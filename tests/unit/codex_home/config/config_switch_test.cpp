// The switch transaction's locks, replay and rollback, on real files in a scratch Codex home.
#include "codex_home/config/config_switch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/base64.h"
#include "base/fault_points.h"
#include "base/path_text.h"
#include "codex_home/common/codex_home_layout.h"
#include "codex_home/config/codex_documents.h"
#include "codex_home/config/config_journal.h"
#include "codex_home/config/config_switch_lock.h"
#include "codex_home/config/gateway_switch.h"
#include "codex_home/config/own_account.h"
#include "codex_home/config/toml_escape.h"
#include "codex_home/threads/thread_recovery.h"
#include "platform/process.h"
#include "support/private_access.h"
#include "support/temp_folder.h"
#ifdef _WIN32
#include "unit/platform/windows_helper_path.h"
#endif

namespace wrenlow::codex_home {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

std::string error_of(const Status<>& s) { return s.ok() ? "" : s.error(); }
template <class T>
std::string error_of(const Result<T>& r) {
  return r.ok() ? "" : r.error();
}

void write_journal(const fs::path& home, const std::string& text) {
  write_text(home / CodexHomeLayout::kConfigJournal, text);
}

// A directory with something in it: neither replaced by a rename nor removed by a plain delete.
void block_with_folder(const fs::path& path) { fs::create_directories(path / "occupied"); }

// ---- locks ---------------------------------------------------------------------------------

TEST(ConfigLock, BrokenByAnAbnormalEndRefusesEveryLaterTaker) {
  // Breaking the lock lasts for the whole process, so it happens in a child of its own.
  EXPECT_EXIT(
      {
        testing::TempFolder home;
        bool ordinary_failure_keeps_it = false;
        {
          auto guard = lock_codex_config_for_write();
          ordinary_failure_keeps_it = guard.ok();
        }
        ordinary_failure_keeps_it = ordinary_failure_keeps_it && !codex_config_lock().is_broken();
        std::thread([] {
          try {
            auto guard = lock_codex_config_for_write();
            throw std::runtime_error("holder fails");
          } catch (const std::exception&) {
          }
        }).join();
        const bool refused = error_of(lock_codex_config_for_read()) == "ChatGPT 配置检查不可用" &&
                             error_of(lock_codex_config_for_write()) == "ChatGPT 配置写入不可用" &&
                             error_of(read_codex_account_status(home.path(), "Wrenlow")) == "ChatGPT 配置检查不可用" &&
                             error_of(is_codex_home_configured(home.path(), "", "t")) == "ChatGPT 配置检查不可用" &&
                             error_of(apply_provider_config(home.path(), "", "t", "s")) == "ChatGPT 配置写入不可用" &&
                             error_of(restore_own_account(home.path(), "Wrenlow", "s")) == "ChatGPT 配置写入不可用" &&
                             fs::is_empty(home.path());
        std::exit(ordinary_failure_keeps_it && refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ConfigLock, SecondTakerInTheProcessWaits) {
  auto held = lock_codex_config_for_write();
  ASSERT_TRUE(held.ok());
  std::atomic<bool> got{false};
  auto waiter = std::async(std::launch::async, [&] {
    auto guard = lock_codex_config_for_read();
    got = true;
    return guard.ok();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(got.load());
  { auto release = std::move(held).value(); }
  EXPECT_TRUE(waiter.get());
}

TEST(AccountLock, Refusals) {
  testing::TempFolder scratch;
  struct Case {
    const char* what;
    fs::path home;
    std::function<void(const fs::path&)> setup;
    const char* error;
  };
  const Case cases[] = {
      {"home cannot be created", scratch / "file" / "home", [&](const fs::path&) { write_text(scratch / "file", "x"); },
       "无法创建 ChatGPT 配置目录"},
      {"lock file cannot be opened", scratch / "a",
       [](const fs::path& home) { block_with_folder(home / CodexHomeLayout::kAccountLock); }, "无法锁定账号切换"},
  };
  for (const Case& c : cases) {
    c.setup(c.home);
    EXPECT_EQ(error_of(lock_account_switch(c.home)), c.error) << c.what;
  }

  // Held in this process: a second open of the file conflicts.
  const fs::path home = scratch / "b" / ".codex";
  auto first = lock_account_switch(home);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(error_of(lock_account_switch(home)), "账号切换正在进行，请稍后重试");
  EXPECT_TRUE(wrenlow_test::has_private_access(home / CodexHomeLayout::kAccountLock));
  first.value().release();
  EXPECT_TRUE(lock_account_switch(home).ok());
}

// Another process in the middle of a switch of the same home, or one that died leaving a journal
// that cannot be replayed: a switch here is refused at once and writes nothing.
TEST(AccountLock, SwitchRefusedWhileAnotherProcessIsUnfinished) {
  testing::TempFolder scratch;
  const fs::path home = scratch / ".codex";
  fs::create_directories(home);
  write_text(home / CodexHomeLayout::kConfigToml, "model = \"mine\"\n");
  write_text(home / CodexHomeLayout::kAccountLock, "");

  const fs::path ready = scratch / "ready";
  platform::ChildCommand holder;
#ifdef _WIN32
  holder.program = wrenlow::testing::windows_helper();
  holder.args = {"hold-lock", path_to_utf8(home / CodexHomeLayout::kAccountLock), path_to_utf8(ready)};
  holder.stdin_mode = platform::StdinMode::Pipe;  // held until it ends
  holder.stdout_mode = platform::OutputMode::Discard;
#else
  holder.program = "flock";
  holder.args = {path_to_utf8(home / CodexHomeLayout::kAccountLock), "sh", "-c",
                 "touch '" + path_to_utf8(ready) + "'; sleep 30"};
#endif
  auto child = platform::spawn_child(holder);
  ASSERT_TRUE(child.ok()) << child.error();
  for (int i = 0; i < 500 && !fs::exists(ready); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(ready));

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(apply_provider_config(home, "model = \"m\"\n", "tok", "1")), "账号切换正在进行，请稍后重试");
  EXPECT_EQ(error_of(restore_own_account(home, "Wrenlow", "1")), "账号切换正在进行，请稍后重试");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  child.value().kill_tree();
  (void)child.value().wait();
  // The lock goes with the last process holding the file open, which may end a moment later.
  bool released = false;
  for (int i = 0; i < 1000 && !released; ++i) {
    released = lock_account_switch(home).ok();
    if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(released);

  // The other process died with a journal this program cannot read.
  write_journal(home, "{\"committed\":");
  EXPECT_EQ(error_of(apply_provider_config(home, "model = \"m\"\n", "tok", "1")), "配置恢复记录损坏，请先检查备份");
  EXPECT_EQ(read_text(home / CodexHomeLayout::kConfigToml), "model = \"mine\"\n");
  EXPECT_EQ(read_text(home / CodexHomeLayout::kConfigJournal), "{\"committed\":");
  EXPECT_FALSE(fs::exists(home / CodexHomeLayout::kBackups));
}

// ---- replay --------------------------------------------------------------------------------

struct HomeFiles {
  std::optional<std::string> config;
  std::optional<std::string> auth;
};

HomeFiles files_of(const fs::path& home) {
  HomeFiles out;
  if (fs::exists(home / CodexHomeLayout::kConfigToml)) out.config = read_text(home / CodexHomeLayout::kConfigToml);
  if (fs::exists(home / CodexHomeLayout::kAuthJson)) out.auth = read_text(home / CodexHomeLayout::kAuthJson);
  return out;
}

TEST(RecoverConfigJournal, ReplaysByTheJournalAlone) {
  const std::string before_config = "model = \"mine\"\n";
  const std::string before_auth = "{\n  \"OPENAI_API_KEY\": null\n}\n";
  const std::string switched_config = "model_provider = \"Wrenlow\"\n";
  const std::string switched_auth = "{}\n";
  struct Case {
    const char* what;
    std::string journal;
    std::optional<std::string> config_after;
    std::optional<std::string> auth_after;
    const char* error;
    bool journal_stays;
  };
  const std::string b64_config = base64_encode(before_config);
  const std::string b64_auth = base64_encode(before_auth);
  const Case cases[] = {
      {"committed: the switched files stay",
       R"({"original_config":")" + b64_config +
           R"(","original_auth":null,"writes_auth":true,"committed":true,"auth_cache":null})",
       switched_config, switched_auth, "", false},
      {"uncommitted: both put back",
       R"({"original_config":")" + b64_config + R"(","original_auth":")" + b64_auth +
           R"(","writes_auth":true,"committed":false,"auth_cache":null})",
       before_config, before_auth, "", false},
      {"uncommitted without auth.json before: it is deleted",
       R"({"original_config":")" + b64_config + R"(","original_auth":null,"writes_auth":true,"committed":false})",
       before_config, std::nullopt, "", false},
      {"writes_auth missing counts as true", R"({"original_config":null,"committed":false})", std::nullopt,
       std::nullopt, "", false},
      {"writes_auth false leaves auth.json",
       R"({"original_config":"","original_auth":null,"writes_auth":false,"committed":false})", std::string(),
       switched_auth, "", false},
      {"array form", R"([")" + b64_config + R"(",null,false,false])", before_config, switched_auth, "", false},
      {"not a journal", R"({"writes_auth":true})", switched_config, switched_auth, "配置恢复记录损坏，请先检查备份",
       true},
      {"writes_auth null", R"({"writes_auth":null,"committed":false})", switched_config, switched_auth,
       "配置恢复记录损坏，请先检查备份", true},
      {"snapshot not canonical Base64", R"({"original_config":"bW9kZWw=\n","writes_auth":true,"committed":false})",
       switched_config, switched_auth, "配置恢复记录格式无效", true},
      {"snapshot with a missing pad",
       R"({"original_config":null,"original_auth":"e30","writes_auth":true,"committed":false})", switched_config,
       switched_auth, "配置恢复记录格式无效", true},
  };
  for (const Case& c : cases) {
    testing::TempFolder home;
    write_text(home / CodexHomeLayout::kConfigToml, switched_config);
    write_text(home / CodexHomeLayout::kAuthJson, switched_auth);
    write_journal(home.path(), c.journal);
    Status<> replay = recover_config_journal(home.path());
    EXPECT_EQ(error_of(replay), c.error) << c.what;
    HomeFiles after = files_of(home.path());
    EXPECT_EQ(after.config, c.config_after) << c.what;
    EXPECT_EQ(after.auth, c.auth_after) << c.what;
    EXPECT_EQ(fs::exists(home / CodexHomeLayout::kConfigJournal), c.journal_stays) << c.what;
    if (!c.journal_stays) {
      // Repeatable: a second replay finds nothing to do and changes nothing.
      EXPECT_TRUE(recover_config_journal(home.path()).ok()) << c.what;
      HomeFiles again = files_of(home.path());
      EXPECT_EQ(again.config, c.config_after) << c.what;
      EXPECT_EQ(again.auth, c.auth_after) << c.what;
    }
  }
}

TEST(RecoverConfigJournal, UnreadableJournalRefusesTheSwitch) {
  testing::TempFolder home;
  block_with_folder(home / CodexHomeLayout::kConfigJournal);
  auto replay = recover_config_journal(home.path());
  EXPECT_EQ(error_of(replay).rfind("读取 ChatGPT 配置失败: ", 0), 0u) << error_of(replay);
}

// ---- rollback ------------------------------------------------------------------------------

TEST(RollBackSwitch, JoinedTexts) {
  const std::string cause = "迁移失败";
  struct Case {
    const char* what;
    bool thread_fails;
    bool config_fails;
    bool auth_fails;
    bool writes_auth;
    bool journal_delete_fails;
  };
  const Case cases[] = {
      {"everything put back", false, false, false, true, false},
      {"threads not undone", true, false, false, true, false},
      {"threads and config not undone", true, true, false, true, false},
      {"threads not undone, auth.json not written", true, false, false, false, false},
      {"config not put back, auth.json not written", false, true, false, false, false},
      {"auth.json not put back", false, false, true, true, false},
      {"neither put back", false, true, true, true, false},
      {"journal not deleted", false, false, false, true, true},
  };
  for (const Case& c : cases) {
    testing::TempFolder home;
    const std::optional<std::string> config_before = std::string("model = \"mine\"\n");
    const std::optional<std::string> auth_before;  // there was no auth.json
    write_journal(home.path(), R"({"committed":false})");
    write_text(home / CodexHomeLayout::kConfigToml, "switched");
    write_text(home / CodexHomeLayout::kAuthJson, "switched");
    std::string thread_error, config_error, auth_error, delete_error;
    if (c.thread_fails) {
      write_text(home / "wrenlow-thread-provider.json", "[not a journal");
      thread_error = error_of(recover_thread_provider(home.path(), false));
      ASSERT_FALSE(thread_error.empty());
    }
    if (c.config_fails) {
      fs::remove(home / CodexHomeLayout::kConfigToml);
      block_with_folder(home / CodexHomeLayout::kConfigToml);
      config_error = error_of(restore_snapshot_file(home / CodexHomeLayout::kConfigToml, config_before));
      ASSERT_FALSE(config_error.empty());
    }
    if (c.auth_fails) {
      fs::remove(home / CodexHomeLayout::kAuthJson);
      block_with_folder(home / CodexHomeLayout::kAuthJson);
      auth_error = error_of(restore_snapshot_file(home / CodexHomeLayout::kAuthJson, auth_before));
      ASSERT_FALSE(auth_error.empty());
    }
    if (c.journal_delete_fails) {
      fs::remove(home / CodexHomeLayout::kConfigJournal);
      block_with_folder(home / CodexHomeLayout::kConfigJournal);
      delete_error = error_of(delete_config_journal(home.path()));
      ASSERT_FALSE(delete_error.empty());
    }

    const std::string result =
        roll_back_switch(home.path(), cause, RollbackState{config_before, auth_before, c.writes_auth, nullptr});

    auto done_or = [](const std::string& e) { return e.empty() ? std::string("完成") : e; };
    std::string expected;
    bool journal_stays = true;
    if (c.thread_fails) {
      expected = cause + "；会话恢复未完成，已保留恢复记录：" + thread_error + "；配置恢复：" + done_or(config_error) +
                 "；登录配置恢复：" + done_or(auth_error);
    } else if (c.config_fails || c.auth_fails) {
      expected = cause + "；原配置恢复失败: " + config_error + " " + auth_error;
    } else if (c.journal_delete_fails) {
      expected = cause + "；" + delete_error;
      EXPECT_EQ(delete_error.rfind("清理配置恢复记录失败: ", 0), 0u);
    } else {
      expected = cause;
      journal_stays = false;
    }
    EXPECT_EQ(result, expected) << c.what;
    EXPECT_EQ(fs::exists(home / CodexHomeLayout::kConfigJournal), journal_stays) << c.what;
    if (!c.config_fails) {
      EXPECT_EQ(read_text(home / CodexHomeLayout::kConfigToml), *config_before) << c.what;
    }
    if (!c.auth_fails) {
      EXPECT_EQ(fs::exists(home / CodexHomeLayout::kAuthJson), !c.writes_auth) << c.what;
    }
  }
}

TEST(RestoreSnapshotFile, PutsBytesBackOrDeletes) {
  testing::TempFolder home;
  ASSERT_TRUE(restore_snapshot_file(home / CodexHomeLayout::kConfigToml, std::nullopt).ok());
  EXPECT_FALSE(fs::exists(home / CodexHomeLayout::kConfigToml));
  ASSERT_TRUE(restore_snapshot_file(home / CodexHomeLayout::kConfigToml, std::string("")).ok());
  EXPECT_EQ(read_text(home / CodexHomeLayout::kConfigToml), "");
  ASSERT_TRUE(restore_snapshot_file(home / CodexHomeLayout::kConfigToml, std::nullopt).ok());
  EXPECT_FALSE(fs::exists(home / CodexHomeLayout::kConfigToml));
  block_with_folder(home / CodexHomeLayout::kConfigToml);
  EXPECT_EQ(error_of(restore_snapshot_file(home / CodexHomeLayout::kConfigToml, std::nullopt))
                .rfind("恢复 ChatGPT 配置失败: ", 0),
            0u);
}

// ---- commit --------------------------------------------------------------------------------

constexpr const char* kToken = "wl-dev-key-0123456789abcdef";
const std::string kOwnConfig = "model = \"mine\"\nmodel_provider = \"zavazu\"\n";
const std::string kLogin = "{\"tokens\":{\"id_token\":\"x\"}}";

std::string gateway_template() { return gateway_provider_template("https://gw.test/v1", "gpt-6-moss", "Wrenlow"); }

std::optional<std::string> file_of(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  return read_text(path);
}

std::optional<records::ConfigJournal> journal_of(const CodexHomeLayout& layout) {
  auto bytes = file_of(layout.config_journal());
  if (!bytes) return std::nullopt;
  auto journal = records::config_journal_from_json(*bytes);
  EXPECT_TRUE(journal.ok()) << *bytes;
  return journal.ok() ? std::optional<records::ConfigJournal>(*journal) : std::nullopt;
}

TEST(CommitConfigSwitch, AHomeWithNeitherFile) {
  testing::TempFolder dir;
  const CodexHomeLayout layout(dir / ".codex");
  auto config = TomlDocument::parse(gateway_template());
  ASSERT_TRUE(config.ok());
  ASSERT_TRUE(
      config->set_table_value({"model_providers", "Wrenlow"}, "experimental_bearer_token", toml_basic_string(kToken))
          .ok());
  const PreparedSwitch prepared{std::nullopt, std::nullopt, *config,   std::nullopt,
                                "s",          "zavazu",     "Wrenlow", GatewayCheck{gateway_template(), kToken}};
  std::optional<records::ConfigJournal> journal;
  ScopedFaultHook hook([&](std::string_view) -> Status<> {
    if (!journal) journal = journal_of(layout);
    return Ok{};
  });
  auto committed = commit_config_switch(layout.codex_home(), prepared);
  ASSERT_TRUE(committed.ok()) << committed.error();
  EXPECT_TRUE(committed->empty());
  ASSERT_TRUE(journal.has_value());
  EXPECT_EQ(journal->original_config, std::nullopt);
  EXPECT_EQ(journal->original_auth, std::nullopt);
  EXPECT_FALSE(journal->writes_auth);
  EXPECT_FALSE(journal->auth_cache.has_value());
  EXPECT_EQ(file_of(layout.config_toml()), config->render());
  EXPECT_FALSE(fs::exists(layout.auth_json()));
  EXPECT_FALSE(fs::exists(layout.backups()));
  EXPECT_FALSE(fs::exists(layout.config_journal()));
}

// Steps of a switch told apart by the fault points around them: the document writes come after
// the first journal is flushed, in the order config.toml, (auth.json,) the committed journal.
struct AfterTheJournal {
  int flushes = 0;
  int renames = 0;
  int renamed = 0;
  void count(std::string_view point) {
    if (point == "config_journal.flush") ++flushes;
    if (flushes == 0) return;
    if (point == "atomic_write.rename") ++renames;
    if (point == "atomic_write.renamed") ++renamed;
  }
};

TEST(CommitConfigSwitch, ChecksAfterWritingRollBack) {
  struct Case {
    const char* what;
    bool start_on_gateway;
    std::string config_written_over;  // what another program puts in config.toml right after the write
    std::string error;
  };
  const std::vector<Case> cases = {
      {"the gateway configuration does not read back", false, "model = \"gpt-6-moss\"\nmodel_provider = \"Wrenlow\"\n",
       "Wrenlow 配置写入后校验失败"},
      {"the home still uses the gateway after returning", true, "model_provider = \"Wrenlow\"\n",
       "切换回原账号后校验失败"},
  };
  for (const Case& c : cases) {
    testing::TempFolder dir;
    const CodexHomeLayout layout(dir / ".codex");
    fs::create_directories(layout.codex_home());
    write_text(layout.config_toml(), kOwnConfig);
    if (c.start_on_gateway) {
      ASSERT_TRUE(apply_provider_config(layout.codex_home(), gateway_template(), kToken, "g").ok());
    }
    const std::string before = read_text(layout.config_toml());

    AfterTheJournal steps;
    ScopedFaultHook hook([&](std::string_view point) -> Status<> {
      steps.count(point);
      if (point == "atomic_write.renamed" && steps.renamed == 1)
        write_text(layout.config_toml(), c.config_written_over);
      return Ok{};
    });
    auto switched = c.start_on_gateway ? restore_own_account(layout.codex_home(), "Wrenlow", "o")
                                       : apply_provider_config(layout.codex_home(), gateway_template(), kToken, "w");
    EXPECT_EQ(error_of(switched), c.error) << c.what;
    EXPECT_EQ(read_text(layout.config_toml()), before) << c.what;
    EXPECT_FALSE(fs::exists(layout.config_journal())) << c.what;
  }
}

TEST(CommitConfigSwitch, AFailedRestoreOfTheLoginKeepsTheJournal) {
  testing::TempFolder dir;
  const CodexHomeLayout layout(dir / ".codex");
  fs::create_directories(layout.codex_home());
  write_text(layout.config_toml(), kOwnConfig);
  write_text(layout.auth_json(), kLogin);
  ScopedFaultHook hook([&](std::string_view point) -> Status<> {
    // config.toml's rename: the login is parked and its record written. Someone changes the
    // parked file, so it can no longer be recognised and given back.
    if (point == "atomic_write.rename" && fs::exists(layout.staging_record())) {
      write_text(layout.personal_auth(), "changed");
      return err("写入失败");
    }
    return Ok{};
  });
  auto switched = apply_provider_config(layout.codex_home(), gateway_template(), kToken, "w");
  EXPECT_EQ(error_of(switched),
            "写入失败；个人认证恢复未完成，已保留恢复记录：个人认证恢复目标发生变化，已保留恢复记录");
  EXPECT_TRUE(fs::exists(layout.config_journal()));
  EXPECT_EQ(read_text(layout.config_toml()), kOwnConfig);
}

TEST(CommitConfigSwitch, AnUnmarkedCommitIsDecidedByTheJournalOnDisk) {
  struct Case {
    const char* what;
    std::string fail_at;  // the point of the committed journal's write that fails
    std::string cause;
    bool switched_after_replay;
  };
  const std::vector<Case> cases = {
      // The committed journal never took its name: the uncommitted one undoes the switch.
      {"journal not replaced", "atomic_write.rename", "写入配置恢复记录失败: 改名失败", false},
      // It took its name but its flush failed: the committed one finishes it.
      {"journal not flushed", "config_journal.flush", "刷新失败", true},
  };
  for (const Case& c : cases) {
    testing::TempFolder dir;
    const CodexHomeLayout layout(dir / ".codex");
    fs::create_directories(layout.codex_home());
    write_text(layout.config_toml(), kOwnConfig);
    AfterTheJournal steps;
    Status<> injected = c.fail_at == "atomic_write.rename" ? Status<>(err("改名失败")) : Status<>(err("刷新失败"));
    {
      ScopedFaultHook hook([&](std::string_view point) -> Status<> {
        steps.count(point);
        const bool committed_write = c.fail_at == "atomic_write.rename" ? steps.renames == 2 : steps.flushes == 2;
        if (point == c.fail_at && committed_write) return injected;
        return Ok{};
      });
      auto switched = apply_provider_config(layout.codex_home(), gateway_template(), kToken, "w");
      EXPECT_EQ(error_of(switched), "账号切换的提交状态尚未确认，已保留恢复记录，请重试：" + c.cause) << c.what;
    }
    const auto journal = journal_of(layout);
    ASSERT_TRUE(journal.has_value()) << c.what;
    EXPECT_EQ(journal->committed, c.switched_after_replay) << c.what;
    ASSERT_TRUE(recover_config_journal(layout.codex_home()).ok()) << c.what;
    EXPECT_EQ(read_text(layout.config_toml()) != kOwnConfig, c.switched_after_replay) << c.what;
    EXPECT_FALSE(fs::exists(layout.config_journal())) << c.what;
  }
}

}  // namespace
}  // namespace wrenlow::codex_home
