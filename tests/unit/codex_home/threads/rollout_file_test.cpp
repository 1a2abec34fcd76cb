#include "codex_home/threads/rollout_file.h"

#include <gtest/gtest.h>

#include "base/path_text.h"
#include "platform/process.h"
#include "unit/codex_home/threads/thread_home.h"
#ifdef _WIN32
#include "unit/platform/windows_helper_path.h"
#endif

namespace wrenlow::codex_home {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

std::string header_of_size(std::size_t size) {
  // {"type":"session_meta","payload":{"id":"x","model_provider":"p"},"pad":"..."}\n
  const std::string head = R"({"type":"session_meta","payload":{"id":"x","model_provider":"p"},"pad":")";
  const std::string tail = "\"}\n";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

TEST(RolloutFileTest, HeaderIsTheFirstLineWithinTheLimit) {
  struct Case {
    std::string content;
    bool ok;
  };
  const std::string limit = header_of_size(kRolloutHeaderLimit);
  const std::vector<Case> cases = {
      {"{}\n", true},
      {"{}\nsecond line\n", true},
      {"\n", true},
      {limit, true},
      {limit + "more\n", true},
      {header_of_size(kRolloutHeaderLimit + 1), false},
      {"", false},
      {"{\"type\":\"session_meta\"}", false},
      {std::string(kRolloutHeaderLimit + 10, 'a'), false},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    write_file(dir.path() / "r.jsonl", c.content);
    auto file = open_rollout_exclusive(dir.path() / "r.jsonl");
    ASSERT_TRUE(file.ok());
    auto header = read_rollout_header(*file);
    ASSERT_EQ(header.ok(), c.ok) << c.content.size();
    if (c.ok) {
      EXPECT_EQ(*header, c.content.substr(0, c.content.find('\n') + 1));
    } else {
      EXPECT_EQ(header.error(), kRolloutHeaderUnsupported);
    }
  }
}

TEST(RolloutFileTest, PatchRewritesOnlyThePayloadProviderValue) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string from, to;
    std::string want;  // patched bytes, or the message
    std::uint64_t growth = 0;
  };
  const std::string mismatch(kRolloutRecordMismatch);
  const std::string invalid(kRolloutProviderFieldInvalid);
  const std::vector<Case> cases = {
      {"longer provider grows the line",
       "{\"type\":\"session_meta\",\"payload\":{\"id\":\"t\",\"model_provider\":\"openai\"}}\n", "openai", "Wrenlow",
       "{\"type\":\"session_meta\",\"payload\":{\"id\":\"t\",\"model_provider\":\"Wrenlow\"}}\n", 1},
      {"shorter provider is padded",
       "{\"type\":\"session_meta\",\"payload\":{\"id\":\"t\",\"model_provider\":\"Wrenlow\"}}\n", "Wrenlow", "openai",
       "{\"type\":\"session_meta\",\"payload\":{\"id\":\"t\",\"model_provider\":\"openai\" }}\n", 0},
      {"spaces after the value are used first",
       "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"ab\"   ,\"id\":\"t\"}}\n", "ab", "abcd",
       "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"abcd\" ,\"id\":\"t\"}}\n", 0},
      {"spaces used up, the rest grows",
       "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"ab\"   ,\"id\":\"t\"}}\n", "ab", "abcdefgh",
       "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"abcdefgh\",\"id\":\"t\"}}\n", 3},
      {"white space around the colon", "{\"type\":\"session_meta\",\"payload\":{\"model_provider\" :\t\"a\"}}\n", "a",
       "b", "{\"type\":\"session_meta\",\"payload\":{\"model_provider\" :\t\"b\"}}\n", 0},
      {"top-level key of the same name stays",
       "{\"model_provider\":\"a\",\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"a\"}}\n", "a", "bb",
       "{\"model_provider\":\"a\",\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"bb\"}}\n", 1},
      {"quote and backslash are matched escaped",
       "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"a\\\"b\\\\c\"}}\n", "a\"b\\c", "x\\y",
       "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"x\\\\y\"   }}\n", 0},
      {"later lines follow unchanged",
       "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"a\"}}\n{\"model_provider\":\"a\"}\nrest", "a",
       "bcd", "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"bcd\"}}\n{\"model_provider\":\"a\"}\nrest",
       2},
      {"other escapes of the old value", "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"\\u0061\"}}\n",
       "a", "b", invalid},
      {"payload provider only begins like the expected one",
       "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"ab\",\"x\":{\"model_provider\":\"a\"}}}\n", "a",
       "b", mismatch},
      {"no newline", "{\"type\":\"session_meta\"}", "a", "b", std::string(kRolloutHeaderIncomplete)},
      {"not a session_meta record", "{\"type\":\"turn\",\"payload\":{\"model_provider\":\"a\"}}\n", "a", "b", mismatch},
      {"type of another length", "{\"type\":\"session_meta \",\"payload\":{\"model_provider\":\"a\"}}\n", "a", "b",
       mismatch},
      {"another provider", "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"c\"}}\n", "a", "b", mismatch},
      {"provider not a string", "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":1}}\n", "1", "b", mismatch},
      {"invalid UTF-8 names its position", "{\"type\":\"session_meta\",\"x\":\"\xC3\x28\"}\n", "a", "b",
       "invalid utf-8 sequence from index 28"},
  };
  for (const auto& c : cases) {
    auto got = patch_rollout_header(c.bytes, c.from, c.to);
    if (c.want.starts_with("{")) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
      EXPECT_EQ(got->bytes, c.want) << c.name;
      EXPECT_EQ(got->growth, c.growth) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name << ": " << got->bytes;
      EXPECT_EQ(got.error(), c.want) << c.name;
    }
  }
}

TEST(RolloutFileTest, PatchAndUndoPatchRoundTrip) {
  // What the recovery relies on: patching back gives the original bytes when the line was
  // padded, and the original length is kept.
  const std::string original =
      "{\"type\":\"session_meta\",\"payload\":{\"id\":\"t\",\"model_provider\":\"gateway\"}}\nbody\n";
  auto there = patch_rollout_header(original, "gateway", "own");
  ASSERT_TRUE(there.ok());
  EXPECT_EQ(there->bytes.size(), original.size());
  auto back = patch_rollout_header(there->bytes, "own", "gateway");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->bytes, original);
  EXPECT_EQ(back->growth, 0u);
}

TEST(RolloutFileTest, RolloutsMustLieUnderTheSessionFolders) {
  TempFolder root;
  const fs::path home = root.path() / "home";
  write_file(home / "sessions/2026/r.jsonl", "{}\n");
  write_file(home / "archived_sessions/r.jsonl", "{}\n");
  write_file(home / "sessions2/r.jsonl", "{}\n");
  write_file(home / "r.jsonl", "{}\n");
  write_file(root.path() / "outside/r.jsonl", "{}\n");
  fs::create_symlink(root.path() / "outside/r.jsonl", home / "sessions/link.jsonl");
  fs::create_symlink(root.path() / "outside", home / "sessions/dir");
  fs::create_symlink(home / "sessions/2026/r.jsonl", root.path() / "outside/into.jsonl");
  const std::string outside(kRolloutOutsideHome);
  struct Case {
    fs::path path;
    std::string want;  // canonical path or message
  };
  const std::vector<Case> cases = {
      {home / "sessions/2026/r.jsonl", path_to_utf8(home / "sessions/2026/r.jsonl")},
      {home / "sessions/2026/../2026/./r.jsonl", path_to_utf8(home / "sessions/2026/r.jsonl")},
      {home / "archived_sessions/r.jsonl", path_to_utf8(home / "archived_sessions/r.jsonl")},
      {root.path() / "outside/into.jsonl", path_to_utf8(home / "sessions/2026/r.jsonl")},
      {home / "sessions2/r.jsonl", outside},
      {home / "r.jsonl", outside},
      {home / "sessions/../r.jsonl", outside},
      {root.path() / "outside/r.jsonl", outside},
      {home / "sessions/link.jsonl", outside},
      {home / "sessions/dir/r.jsonl", outside},
      {home / "sessions/missing.jsonl", "No such file or directory (os error 2)"},
  };
  auto canonical_home = canonical_path(home);
  ASSERT_TRUE(canonical_home.ok());
  for (const auto& c : cases) {
    auto got = check_rollout_path(*canonical_home, c.path);
    EXPECT_EQ(got.ok() ? path_to_utf8(*got) : got.error(), c.want) << c.path;
  }
}

TEST(RolloutFileTest, ALockedRolloutIsRefusedAtOnceFromAnyProcess) {
  TempFolder dir;
  const auto path = dir.path() / "r.jsonl";
  write_file(path, "{}\n");
  auto first = open_rollout_exclusive(path);
  ASSERT_TRUE(first.ok());

  auto second = open_rollout_exclusive(path);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), kRolloutBusy);

  // Another process asking for the same whole-file lock without waiting is refused as well (it
  // ends with 3 then).
  platform::ChildCommand other;
#ifdef _WIN32
  other.program = wrenlow::testing::windows_helper();
  other.args = {"hold-lock", path_to_utf8(path)};
  other.stdin_mode = platform::StdinMode::Null;
  other.stdout_mode = platform::OutputMode::Discard;
#else
  other.program = "flock";
  other.args = {"--nonblock", "--conflict-exit-code", "3", path_to_utf8(path), "true"};
#endif
  auto probe = platform::spawn_child(other);
  ASSERT_TRUE(probe.ok()) << probe.error();
  auto refused = probe->wait();
  ASSERT_TRUE(refused.ok()) << refused.error();
  EXPECT_EQ(*refused, platform::ExitStatus::exited(3));

  first->close();
  EXPECT_TRUE(open_rollout_exclusive(path).ok());
  auto missing = open_rollout_exclusive(dir.path() / "none.jsonl");
  ASSERT_FALSE(missing.ok());
#ifdef _WIN32
  // ERROR_FILE_NOT_FOUND, in the system's language: its sentence ends in "." or, in Chinese, "。".
  EXPECT_TRUE(missing.error().ends_with(". (os error 2)") || missing.error().ends_with("。 (os error 2)"))
      << missing.error();
#else
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
#endif
  EXPECT_FALSE(fs::exists(dir.path() / "none.jsonl"));
}

TEST(RolloutFileTest, InPlaceRewriteKeepsTheFileItsRestAndItsIdentity) {
  TempFolder dir;
  const auto path = dir.path() / "r.jsonl";
  write_file(path, "AAAA\nrest of the rollout\n");
  auto file = open_rollout_exclusive(path);
  ASSERT_TRUE(file.ok());
  auto before = file_identity(*file);
  ASSERT_TRUE(before.ok());
  ASSERT_TRUE(rewrite_file_in_place(*file, "BBBB\n").ok());
  ASSERT_TRUE(rewrite_file_in_place(*file, "CC").ok());
  auto header = read_rollout_header(*file);
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(*header, "CCBB\n");
  EXPECT_EQ(*file_identity(*file), *before);
  // Windows keeps every other handle away from the bytes of a locked file: the file is read by its
  // name, and another one renamed onto it, once the rollout is let go.
  file->close();
  EXPECT_EQ(read_file(path), "CCBB\nrest of the rollout\n");

  // A file put in place under the same name is another file.
  write_file(dir.path() / "other", "x\n");
  fs::rename(dir.path() / "other", path);
  auto reopened = open_rollout_exclusive(path);
  ASSERT_TRUE(reopened.ok());
  EXPECT_NE(*file_identity(*reopened), *before);
}

}  // namespace
}  // namespace wrenlow::codex_home
