#include "codex_home/threads/thread_journal.h"

#include <gtest/gtest.h>

#include "base/path_text.h"
#include "support/test_system.h"
#include "unit/codex_home/threads/thread_home.h"

namespace wrenlow::codex_home {
namespace {

TEST(ThreadJournalTest, ReadingFollowsTheFieldTable) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;  // the error text, or "" for a successful read
  };
  const std::string header =
      R"({"id":"t","path":"/h/sessions/r.jsonl","identity":[1,2],"file_len":10,"original":[97,10],"updated":[98,10]})";
  const std::vector<Case> cases = {
      {"from and to only", R"({"from":"a","to":"b"})", ""},
      {"array form may stop after to", R"(["a","b"])", ""},
      {"array form needs to", R"(["a"])",
       "invalid length 1, expected struct Pending with 6 elements at line 1 column 5"},
      {"files is defaulted, not nullable", R"({"from":"a","to":"b","files":null})",
       "invalid type: null, expected a sequence at line 1 column 33"},
      {"temporary_backups null is none", R"({"from":"a","to":"b","temporary_backups":null})", ""},
      {"files entry of three values", R"({"from":"a","to":"b","files":[["t","/r","/c"]]})",
       "invalid length 3, expected a tuple of size 4 at line 1 column 45"},
      {"files entry of five values", R"({"from":"a","to":"b","files":[["t","/r","/c",1,2]]})",
       "trailing characters at line 1 column 48"},
      {"negative growth reads", R"({"from":"a","to":"b","files":[["t","/r","/c",-1]]})", ""},
      {"growth beyond i64", R"({"from":"a","to":"b","files":[["t","/r","/c",9223372036854775808]]})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 64"},
      {"path must be a string", R"({"from":"a","to":"b","files":[["t",1,"/c",1]]})",
       "invalid type: integer `1`, expected path string at line 1 column 36"},
      {"turn with null offsets",
       R"({"from":"a","to":"b","offsets":[{"id":"t","turns":[[5,null,null]],"projections":[[6,null]]}]})", ""},
      {"turn of two values", R"({"from":"a","to":"b","offsets":[{"id":"t","turns":[[5,null]],"projections":[]}]})",
       "invalid length 2, expected a tuple of size 3 at line 1 column 59"},
      {"identity of one number",
       R"({"from":"a","to":"b","headers":[{"id":"t","path":"/p","identity":[1],"file_len":1,"original":[],"updated":[]}]})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 68"},
      {"negative identity",
       R"({"from":"a","to":"b","headers":[{"id":"t","path":"/p","identity":[-1,0],"file_len":1,"original":[],"updated":[]}]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 68"},
      {"byte above 255",
       R"({"from":"a","to":"b","headers":[{"id":"t","path":"/p","identity":[1,2],"file_len":1,"original":[256],"updated":[]}]})",
       "invalid value: integer `256`, expected u8 at line 1 column 99"},
      {"header without file_len",
       R"({"from":"a","to":"b","headers":[{"id":"t","path":"/p","identity":[1,2],"original":[],"updated":[]}]})",
       "missing field `file_len` at line 1 column 98"},
      {"a whole header", R"({"from":"a","to":"b","headers":[)" + header + "]}", ""},
      {"header in array form of five values", R"({"from":"a","to":"b","headers":[["t","/p",[1,2],1,[]]]})",
       "invalid length 5, expected struct HeaderPatch with 6 elements at line 1 column 53"},
      {"key twice", R"({"from":"a","from":"b","to":"c"})", "duplicate field `from` at line 1 column 18"},
  };
  for (const auto& c : cases) {
    auto got = pending_from_json(c.text);
    if (c.want.empty()) {
      EXPECT_TRUE(got.ok()) << c.name << ": " << got.error();
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error(), c.want) << c.name;
    }
  }
}

TEST(ThreadJournalTest, WrittenCompactOnOneLineAndReadBackUnchanged) {
  auto minimal = pending_from_json(R"({"from":"a","to":"b"})");
  ASSERT_TRUE(minimal.ok());
  EXPECT_EQ(*pending_to_json(*minimal),
            R"({"from":"a","to":"b","files":[],"offsets":[],"headers":[],"temporary_backups":null})");

  Pending full;
  full.from = "zavazu";
  full.to = "gate\"way";
  full.files = {{"t1", path_from_utf8("/home/用户 名/sessions/a.jsonl"), "C:\\copies\\0.jsonl", 4}};
  full.offsets = {{"t1", {{5, std::nullopt, 9}}, {{6, std::nullopt}}}};
  full.headers = {{"t2", "/home/sessions/b.jsonl", {7, 8}, 100, {97, 10}, {98, 10}}};
  full.temporary_backups = "/home/backups-llm/threads-s-1";
  auto text = pending_to_json(full);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(
      *text,
      R"({"from":"zavazu","to":"gate\"way","files":[["t1","/home/用户 名/sessions/a.jsonl","C:\\copies\\0.jsonl",4]],)"
      R"("offsets":[{"id":"t1","turns":[[5,null,9]],"projections":[[6,null]]}],)"
      R"("headers":[{"id":"t2","path":"/home/sessions/b.jsonl","identity":[7,8],"file_len":100,"original":[97,10],"updated":[98,10]}],)"
      R"("temporary_backups":"/home/backups-llm/threads-s-1"})");
  auto back = pending_from_json(*text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, full);

  testing::TempFolder dir;
  ASSERT_TRUE(write_thread_journal(dir.path() / kThreadJournalName, full).ok());
  EXPECT_EQ(testing::read_file(dir.path() / kThreadJournalName), *text);
}

TEST(ThreadJournalTest, APathThatIsNotUnicodeWritesNoJournal) {
  testing::TempFolder dir;
  Pending pending;
  pending.from = "a";
  pending.to = "b";
  pending.temporary_backups = wrenlow_test::path_without_utf8("/home/", "/threads-x");
  auto written = write_thread_journal(dir.path() / kThreadJournalName, pending);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "path contains invalid UTF-8 characters");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / kThreadJournalName));
}

}  // namespace
}  // namespace wrenlow::codex_home
