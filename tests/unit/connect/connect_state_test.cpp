// The bridge's state file: its name, its load-time clean-up and limits, the remember operations.
#include "connect/connect_state.h"

#include <gtest/gtest.h>

#include "base/path_text.h"
#include "support/private_access.h"
#include "support/temp_folder.h"

namespace wrenlow::connect {
namespace {

namespace fs = std::filesystem;
using records::ConnectState;
using testing::TempFolder;
using testing::write_text;

std::string key_of(int i) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "k%04d", i);
  return buffer;
}

TEST(ConnectStatePath, NamesTheFileAfterTheTrimmedSanitisedAccount) {
  const fs::path app = "/app";
  const std::pair<std::string, std::string> cases[] = {
      {"", "weixin-connect-state.json"},
      {"  \t", "weixin-connect-state.json"},
      {"default", "weixin-connect-state.json"},
      {" default ", "weixin-connect-state.json"},
      {" bot@im.bot ", "weixin-connect-state-bot@im.bot.json"},
      {"a/b:c\\d", "weixin-connect-state-a_b_c_d.json"},
      {std::string("x\0y", 3), "weixin-connect-state-x_y.json"},
      {"微信", "weixin-connect-state-微信.json"},
      {"Default", "weixin-connect-state-Default.json"},
  };
  for (const auto& [account, name] : cases)
    EXPECT_EQ(connect_state_path(app, account), app / path_from_utf8(name)) << account;
}

TEST(ReadConnectState, MissingIsEmptyAndTheSizeLimitIsInclusive) {
  TempFolder dir;
  auto missing = read_connect_state(dir / "none.json");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, ConnectState{});

  const std::string head = R"({"getUpdatesBuf":"c")";
  const std::string exact = head + std::string(kConnectStateMaxBytes - head.size() - 1, ' ') + "}";
  write_text(dir / "s.json", exact);
  auto read = read_connect_state(dir / "s.json");
  ASSERT_TRUE(read.ok()) << read.error().full_text();
  EXPECT_EQ(read->getUpdatesBuf, "c");
  write_text(dir / "s.json", exact + "\n");
  EXPECT_EQ(read_connect_state(dir / "s.json").error().full_text(), "微信连接状态文件过大");

  write_text(dir / "s.json", R"({"threadIds":[]})");
  auto bad = read_connect_state(dir / "s.json");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().plain_text(), "无法解析微信连接状态 " + path_to_utf8(dir / "s.json"));
  EXPECT_GT(bad.error().messages().size(), 1u) << "the reader's own failure is kept as the cause";

  fs::create_directories(dir / "folder.json");
  auto unreadable = read_connect_state(dir / "folder.json");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().plain_text(), "无法读取微信连接状态 " + path_to_utf8(dir / "folder.json"));
}

TEST(ReadConnectState, CleansUpInOrder) {
  TempFolder dir;
  ConnectState stored;
  stored.getUpdatesBuf = std::string(16385, 'c');
  stored.threadIds[" blank-value "] = "  ";
  stored.threadIds[std::string(16385, 'z')] = "t";
  for (int i = 0; i < 600; ++i) stored.threadIds[key_of(i)] = "thread-" + std::to_string(i);
  stored.contextTokens["  "] = "token";
  stored.contextTokens["peer"] = std::string(16385, 't');
  stored.contextTokens["ok"] = "ctx";
  for (int i = 0; i < 590; ++i) stored.processedMessageKeys.push_back(key_of(i));
  for (int i = 0; i < 10; ++i) stored.processedMessageKeys.push_back("");
  write_text(dir / "s.json", records::connect_state_to_json(stored));

  auto read = read_connect_state(dir / "s.json");
  ASSERT_TRUE(read.ok()) << read.error().full_text();
  EXPECT_EQ(read->getUpdatesBuf, "");
  ASSERT_EQ(read->threadIds.size(), 512u);
  EXPECT_EQ(read->threadIds.begin()->first, key_of(88)) << "the 512 largest valid keys stay";
  EXPECT_EQ(read->threadIds.rbegin()->first, key_of(599));
  EXPECT_EQ(read->contextTokens, (std::map<std::string, std::string>{{"ok", "ctx"}}));
  // The newest 512 are kept first, then the 10 empty ones among them go.
  ASSERT_EQ(read->processedMessageKeys.size(), 502u);
  EXPECT_EQ(read->processedMessageKeys.front(), key_of(88));
  EXPECT_EQ(read->processedMessageKeys.back(), key_of(589));
}

TEST(ConnectStateOperations, RememberIgnoresBadInputAndCaps) {
  ConnectState state;
  remember_processed_key(state, "");
  remember_processed_key(state, std::string(16385, 'k'));
  EXPECT_TRUE(state.processedMessageKeys.empty());
  remember_processed_key(state, "a");
  remember_processed_key(state, "b");
  remember_processed_key(state, "a");
  EXPECT_EQ(state.processedMessageKeys, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(is_processed_key(state, "a"));
  EXPECT_FALSE(is_processed_key(state, ""));
  EXPECT_FALSE(is_processed_key(state, "A"));
  for (int i = 0; i < 511; ++i) remember_processed_key(state, key_of(i));
  ASSERT_EQ(state.processedMessageKeys.size(), 512u);
  EXPECT_EQ(state.processedMessageKeys.front(), "b") << "the 513th distinct key pushes the oldest out";

  remember_context_token(state, "  peer ", " tok\n");
  EXPECT_EQ(state.contextTokens, (std::map<std::string, std::string>{{"peer", "tok"}}));
  remember_context_token(state, "peer", " ");
  remember_context_token(state, "peer", std::string(16385, 'x'));
  remember_thread_id(state, "", "thread");
  EXPECT_EQ(state.contextTokens.at("peer"), "tok");
  EXPECT_TRUE(state.threadIds.empty());
  for (int i = 0; i < 513; ++i) remember_thread_id(state, key_of(i), "t");
  ASSERT_EQ(state.threadIds.size(), 512u);
  EXPECT_FALSE(state.threadIds.contains(key_of(0)));
  remember_thread_id(state, "\xff", "t");
  EXPECT_TRUE(state.threadIds.contains("\xff")) << "byte order: 0xff sorts last and stays";
  EXPECT_FALSE(state.threadIds.contains(key_of(1)));
}

TEST(ConnectStateOperations, ResetKeepsThreadsAndTheWriteRoundTrips) {
  TempFolder dir;
  ConnectState state;
  state.getUpdatesBuf = "cursor";
  remember_thread_id(state, "p", "t1");
  remember_context_token(state, "p", "c1");
  remember_processed_key(state, "m1");
  reset_connect_state(state);
  const fs::path path = connect_state_path(dir / "app", "bot");
  ASSERT_TRUE(write_connect_state(path, state).ok());
  EXPECT_EQ(testing::read_text(path),
            "{\n  \"getUpdatesBuf\": \"\",\n  \"threadIds\": {\n    \"p\": \"t1\"\n  },\n"
            "  \"contextTokens\": {},\n  \"processedMessageKeys\": []\n}");
  EXPECT_TRUE(wrenlow_test::has_private_access(path));
  auto back = read_connect_state(path);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, state);
}

}  // namespace
}  // namespace wrenlow::connect
