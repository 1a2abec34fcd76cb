// The Windows bodies of the platform services, on the system itself.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/path_text.h"
#include "platform/atomic_replace.h"
#include "platform/credentials.h"
#include "platform/environment.h"
#include "platform/environment_names.h"
#include "platform/executable_file.h"
#include "platform/file_identity.h"
#include "platform/file_lock.h"
#include "platform/file_names.h"
#include "platform/file_snapshot.h"
#include "platform/loopback_socket.h"
#include "platform/no_follow_files.h"
#include "platform/open_files.h"
#include "platform/own_program.h"
#include "platform/permissions.h"
#include "platform/private_files.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/stack_thread.h"
#include "platform/system_info.h"
#include "platform/windows/win32.h"
#include "platform/writeback.h"
#include "support/temp_folder.h"
#include "unit/platform/windows_helper_path.h"

namespace wrenlow::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

std::string text_of(const fs::path& path) { return read_text(path); }

TEST(WideTextTest, ConvertsBothWaysAndReplacesWhatIsNotText) {
  const struct {
    std::string utf8;
    std::wstring wide;
  } both_ways[] = {
      {"", L""},
      {"plain", L"plain"},
      {"用户", L"\u7528\u6237"},
      {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},  // outside the basic plane: a surrogate pair
  };
  for (const auto& c : both_ways) {
    EXPECT_EQ(win32::to_wide(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(win32::from_wide(c.wide), c.utf8) << c.utf8;
    EXPECT_EQ(win32::from_wide_exact(c.wide), c.utf8) << c.utf8;
  }
  const struct {
    std::string utf8;
    std::wstring wide;
  } replaced[] = {
      {"a\xFF"
       "b",
       L"a\xFFFD"
       L"b"},
      {"\xC0\x80", L"\xFFFD\xFFFD"},            // overlong
      {"\xED\xA0\x80", L"\xFFFD\xFFFD\xFFFD"},  // an encoded surrogate
      {"\xE7\x94", L"\xFFFD\xFFFD"},            // cut short
  };
  for (const auto& c : replaced) EXPECT_EQ(win32::to_wide(c.utf8), c.wide);
  EXPECT_EQ(win32::from_wide(std::wstring(L"x\xD800y")), "x\xEF\xBF\xBDy");
  EXPECT_FALSE(win32::from_wide_exact(std::wstring(L"x\xD800y")).has_value());
  EXPECT_FALSE(win32::from_wide_exact(std::wstring(L"\xDC00")).has_value());
}

// Only a reparse point that names another file (its tag's name-surrogate bit) is a link: symbolic
// links and junctions; a deduplicated, cloud or app-alias file holds its own data. The tags are
// the published ones of winnt.h. (Wine 8.0 makes no reparse points, so the walk over real ones is
// for a Windows machine: tests/windows/not-under-wine.txt.)
TEST(ReparseTagTest, OnlyNameSurrogatesAreLinks) {
  const std::pair<DWORD, bool> tags[] = {
      {IO_REPARSE_TAG_SYMLINK, true},    {IO_REPARSE_TAG_MOUNT_POINT, true},    {0x80000013 /* DEDUP */, false},
      {0x9000601A /* CLOUD_6 */, false}, {0x8000001B /* APPEXECLINK */, false}, {0x80000017 /* WOF */, false},
      {IO_REPARSE_TAG_HSM, false},
  };
  for (const auto& [tag, surrogate] : tags) {
    EXPECT_EQ(is_name_surrogate_tag(tag), surrogate) << std::hex << tag;
    EXPECT_EQ(is_name_surrogate_tag(tag), IsReparseTagNameSurrogate(tag) != 0) << std::hex << tag;
  }
  TempFolder temp;
  std::ofstream(temp.path() / "file") << "x";
  fs::create_directory(temp.path() / path_from_utf8("文件夹 一"));
  EXPECT_FALSE(is_name_surrogate_link(temp.path() / "file").value());
  EXPECT_FALSE(is_name_surrogate_link(temp.path() / path_from_utf8("文件夹 一")).value());
  EXPECT_FALSE(is_name_surrogate_link(temp.path() / "missing").value());
}

TEST(WindowsErrorTextTest, NamesTheSystemsMessageAndCode) {
  // The system's sentence, in the system's language, keeps its full stop ("Access is denied. (os
  // error 5)", on a Chinese machine "拒绝访问。 (os error 5)"); only the line break after it goes.
  for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
    const std::string text = win32::error_text(code);
    const std::string code_tail = " (os error " + std::to_string(code) + ")";
    const std::string tail = (text.ends_with("。" + code_tail) ? "。" : ".") + code_tail;
    EXPECT_TRUE(text.ends_with(tail)) << text;
    EXPECT_GT(text.size(), tail.size()) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
}

TEST(ChineseNamesTest, FoldersFilesIdentityAndFinalPathKeepTheirNames) {
  TempFolder temp;
  const fs::path folder = temp / path_from_utf8("用户") / path_from_utf8("数据");
  ASSERT_TRUE(create_private_directories(folder).ok());
  const fs::path file = folder / path_from_utf8("配置.json");
  {
    Result<FileHandle> created = create_private_file(file);
    ASSERT_TRUE(created.ok()) << created.error();
    ASSERT_TRUE(write_all(*created, "内容").ok());
    ASSERT_TRUE(sync_file(*created).ok());
  }
  Result<fs::path> final = final_path(file);
  ASSERT_TRUE(final.ok()) << final.error();
  EXPECT_TRUE(path_to_utf8(*final).ends_with("\\用户\\数据\\配置.json")) << path_to_utf8(*final);
  EXPECT_EQ(path_to_utf8(*final).find("\\\\?\\"), std::string::npos);
  Result<fs::path> through_dots =
      final_path(folder / ".." / path_from_utf8("数据") / "." / path_from_utf8("配置.json"));
  ASSERT_TRUE(through_dots.ok());
  EXPECT_EQ(*through_dots, *final);
  EXPECT_FALSE(final_path(folder / path_from_utf8("没有")).ok());

  Result<FileHandle> opened = open_existing_read_write(file);
  ASSERT_TRUE(opened.ok());
  Result<FileIdentity> by_path = file_identity(file);
  Result<FileIdentity> by_handle = file_identity(*opened);
  ASSERT_TRUE(by_path.ok() && by_handle.ok());
  EXPECT_EQ(*by_path, *by_handle);
  write_text(folder / "other", "x");
  EXPECT_NE(*file_identity(folder / "other"), *by_path);
  char buffer[16];
  Result<std::size_t> read = read_at(*opened, 0, buffer);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(std::string(buffer, *read), "内容");
}

TEST(WindowsFileHandleTest, PositionalCallsLeaveThePositionWhereItWas) {
  TempFolder temp;
  write_text(temp / "f", "0123456789");
  Result<FileHandle> file = open_existing_read_write(temp / "f");
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(write_all(*file, "ab").ok());
  ASSERT_TRUE(write_all_at(*file, 6, "XY").ok());
  char buffer[4];
  ASSERT_EQ(*read_at(*file, 8, buffer), 2u);
  EXPECT_EQ(std::string(buffer, 2), "89");
  EXPECT_EQ(*read_at(*file, 10, buffer), 0u) << "the end reads as nothing";
  ASSERT_TRUE(write_all(*file, "cd").ok());
  EXPECT_EQ(*file_size(*file), 10u);
  file->close();
  EXPECT_EQ(text_of(temp / "f"), "abcd45XY89");
  EXPECT_FALSE(open_existing_read_write(temp / "missing").ok());
}

TEST(WindowsPrivateFileTest, CreationIsExclusiveAndFoldersLevelByLevel) {
  TempFolder temp;
  write_text(temp / "taken", "keep");
  EXPECT_FALSE(create_private_file(temp / "taken").ok());
  EXPECT_EQ(text_of(temp / "taken"), "keep");
  EXPECT_FALSE(create_private_directories(temp / "taken" / "below").ok()) << "a file is no folder";
  ASSERT_TRUE(create_private_directories(temp / "a" / "b" / "c").ok());
  EXPECT_TRUE(fs::is_directory(temp / "a" / "b" / "c"));
  EXPECT_TRUE(create_private_directories(temp / "a" / "b").ok()) << "an existing folder is success";
  EXPECT_FALSE(create_private_directory(temp / "a").ok());
  EXPECT_TRUE(set_private_permissions(temp / "taken").ok());
  EXPECT_TRUE(set_private_permissions(temp / "a").ok());
  EXPECT_FALSE(set_private_permissions(temp / "missing").ok());
  EXPECT_TRUE(sync_existing_file(temp / "taken").ok());
  EXPECT_TRUE(sync_directory(temp / "a").ok());
  EXPECT_FALSE(sync_directory(temp / "missing").ok());
  EXPECT_FALSE(sync_directory(temp / "taken").ok());
}

// Opened the way the program opens files: others may rename and delete meanwhile.
win32::UniqueHandle open_shared(const fs::path& path) {
  return win32::UniqueHandle(::CreateFileW(path.c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
}

std::string read_all(HANDLE handle) {
  std::string bytes(1 << 16, '\0');
  DWORD read = 0;
  ::ReadFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  bytes.resize(read);
  return bytes;
}

TEST(WindowsReplaceTest, AReaderNeverFindsTheTargetMissingOrPartial) {
  TempFolder temp;
  const fs::path target = temp / path_from_utf8("目标");
  const std::string contents[] = {std::string(20000, 'a'), std::string(30000, 'b')};
  write_text(target, contents[0]);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      const fs::path next = temp / ("next-" + std::to_string(i));
      write_text(next, contents[i % 2]);
      // A system without renames over an open file refuses while the reader holds it; again then.
      while (!replace_file(next, target).ok()) std::this_thread::yield();
    }
    done = true;
  });
  int missing = 0;
  int partial = 0;
  while (!done) {
    win32::UniqueHandle handle = open_shared(target);
    if (!handle) {
      ++missing;
      continue;
    }
    const std::string bytes = read_all(handle.get());
    if (bytes != contents[0] && bytes != contents[1]) ++partial;
  }
  writer.join();
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(partial, 0);
  EXPECT_EQ(text_of(target), contents[1]);
}

TEST(WindowsReplaceTest, ATargetThatAReaderHoldsOpenIsReplacedAndTheReaderKeepsTheOldFile) {
  TempFolder temp;
  write_text(temp / "target", "old");
  write_text(temp / "new", "new");
  win32::UniqueHandle reader = open_shared(temp / "target");
  ASSERT_TRUE(reader);
  Status<> replaced = replace_file(temp / "new", temp / "target");
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  EXPECT_EQ(text_of(temp / "target"), "new");
  EXPECT_EQ(read_all(reader.get()), "old");
}

TEST(WindowsReplaceTest, RenamesThatMustNotReplaceAndLinks) {
  TempFolder temp;
  write_text(temp / "from", "new");
  write_text(temp / "to", "old");
  EXPECT_FALSE(rename_no_replace(temp / "from", temp / "to").ok());
  EXPECT_EQ(text_of(temp / "to"), "old");
  ASSERT_TRUE(rename_no_replace(temp / "from", temp / "free").ok());
  EXPECT_EQ(text_of(temp / "free"), "new");
  EXPECT_FALSE(fs::exists(temp / "from"));

  ASSERT_TRUE(link_file(temp / "free", temp / "second").ok());
  EXPECT_EQ(*file_identity(temp / "second"), *file_identity(temp / "free"));
  EXPECT_FALSE(link_file(temp / "free", temp / "to").ok()) << "a link never takes an existing name";
  write_text(temp / "third", "3");
  ASSERT_TRUE(rename_over_unflushed(temp / "third", temp / "second").ok());
  EXPECT_EQ(text_of(temp / "second"), "3");
  EXPECT_EQ(text_of(temp / "free"), "new") << "the other name keeps the file it had";
}

TEST(WindowsSnapshotTest, AnAppendShowsAndReadOnlyIsTheAccessBits) {
  TempFolder temp;
  write_text(temp / "f", "one");
  Result<FileSnapshot> before = file_snapshot(temp / "f");
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(before->size, 3u);
  EXPECT_EQ(before->access, 0666u);
  EXPECT_EQ(*file_snapshot(temp / "f"), *before);
  {
    std::ofstream append(temp / "f", std::ios::app | std::ios::binary);
    append << "+";
  }
  EXPECT_NE(*file_snapshot(temp / "f"), *before);
  ASSERT_TRUE(apply_file_access(temp / "f", 0444).ok());
  EXPECT_EQ(file_snapshot(temp / "f")->access, 0444u);
  ASSERT_TRUE(apply_file_access(temp / "f", 0600).ok());
  EXPECT_EQ(file_snapshot(temp / "f")->access, 0666u);
  EXPECT_FALSE(file_snapshot(temp / "missing").ok());
}

TEST(WindowsNewFilesTest, WritebackAndExecutablesNeverTouchAnExistingName) {
  TempFolder temp;
  ASSERT_TRUE(write_private_file_early(temp / "early", "bytes").ok());
  EXPECT_EQ(text_of(temp / "early"), "bytes");
  EXPECT_FALSE(write_private_file_early(temp / "early", "other").ok());
  EXPECT_EQ(text_of(temp / "early"), "bytes");

  ASSERT_TRUE(write_new_executable_file(temp / "new.exe", "MZ").ok());
  EXPECT_EQ(text_of(temp / "new.exe"), "MZ");
  EXPECT_FALSE(write_new_executable_file(temp / "new.exe", "again").ok());
  EXPECT_EQ(text_of(temp / "new.exe"), "MZ") << "a refused write leaves what had the name";
}

TEST(WindowsOpenFilesTest, AFileIsHeldWhileAnyHandleIsOpen) {
  TempFolder temp;
  write_text(temp / "held", "h");
  write_text(temp / "free", "f");
  const FileIdentity held = *file_identity(temp / "held");
  const FileIdentity free = *file_identity(temp / "free");
  EXPECT_FALSE(*held_open_by_any_process({held, free}));
  {
    Result<FileHandle> open = open_existing_read_write(temp / "held");
    ASSERT_TRUE(open.ok());
    Result<bool> found = held_open_by_any_process({free, held});
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_TRUE(*found);
    EXPECT_FALSE(*held_open_by_any_process({free}));
  }
  EXPECT_FALSE(*held_open_by_any_process({held}));
  EXPECT_FALSE(*held_open_by_any_process({}));
}

TEST(WindowsLockTest, ASecondHandleInThisProcessIsRefusedUntilTheFirstLetsGo) {
  TempFolder temp;
  const fs::path path = temp / path_from_utf8("锁.lock");
  Result<LockFile, LockError> first = try_lock_file(path);
  ASSERT_TRUE(first.ok()) << first.error().text;
  Result<LockFile, LockError> second = try_lock_file(path);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, LockFailure::Busy);
  Result<FileHandle, LockError> locked = open_existing_locked(path);
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().kind, LockFailure::Busy);
  first->release();
  EXPECT_TRUE(try_lock_file(path).ok());
  Result<FileHandle, LockError> absent = open_existing_locked(temp / "absent");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().kind, LockFailure::Open);
  EXPECT_FALSE(fs::exists(temp / "absent")) << "never created";
}

TEST(WindowsLockTest, ALockHeldByAnotherProcessIsRefusedUntilItEnds) {
  TempFolder temp;
  const fs::path path = temp / path_from_utf8("账号.lock");
  ChildCommand command;
  command.program = testing::windows_helper();
  command.args = {"hold-lock", path_to_utf8(path)};
  command.stdin_mode = StdinMode::Pipe;
  command.stdout_mode = OutputMode::Pipe;
  command.stderr_mode = OutputMode::Discard;
  Result<Child> holder = spawn_child(command);
  ASSERT_TRUE(holder.ok()) << holder.error();
  ChildOutputPipe out = holder->take_stdout_pipe();
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(out.read_until(said, deadline).ok());
  }
  ASSERT_EQ(said, "locked\n");
  Result<LockFile, LockError> refused = try_lock_file(path);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, LockFailure::Busy);
  holder->close_stdin();
  ASSERT_EQ(*holder->wait(), ExitStatus::exited(0));
  EXPECT_TRUE(try_lock_file(path).ok()) << "the lock ends with its process";
}

TEST(WindowsCredentialsTest, WriteReadReplaceAndDeleteAGenericCredential) {
  CredentialService& store = system_credential_service();
  const std::string service = "com.example.wrenlow-test-" + *new_uuid_text();
  Result<CredentialEntry, CredentialError> entry = store.open_entry(service, "用户");
  ASSERT_TRUE(entry.ok());
  Result<std::string, CredentialError> nothing = store.read_secret(*entry);
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error().kind, CredentialFailure::NotFound);

  ASSERT_TRUE(store.write_secret(*entry, "密码 \xF0\x9F\x98\x80").ok());
  EXPECT_EQ(*store.read_secret(*entry), "密码 \xF0\x9F\x98\x80");
  const std::string longest(kMaxCredentialSecretUnits, 'x');
  ASSERT_TRUE(store.write_secret(*entry, longest).ok());
  EXPECT_EQ(*store.read_secret(*entry), longest);
  EXPECT_FALSE(store.write_secret(*entry, longest + "x").ok());
  EXPECT_EQ(*store.read_secret(*entry), longest) << "a refused write leaves the entry as it was";
  EXPECT_FALSE(store.write_secret(*entry, "\xFF").ok());

  Result<CredentialEntry, CredentialError> neighbour = store.open_entry(service, "other");
  ASSERT_TRUE(neighbour.ok());
  EXPECT_EQ(store.read_secret(*neighbour).error().kind, CredentialFailure::NotFound);

  ASSERT_TRUE(store.delete_entry(*entry).ok());
  EXPECT_EQ(store.delete_entry(*entry).error().kind, CredentialFailure::NotFound);
  EXPECT_EQ(store.read_secret(*entry).error().kind, CredentialFailure::NotFound);
  EXPECT_FALSE(store.open_entry("", "user").ok());
  EXPECT_FALSE(store.open_entry(service, std::string("a\0b", 3)).ok());
}

// Saved descriptors as the comparison reads them: a header of 20 bytes, then the DACL.
std::string descriptor(std::uint16_t control, std::string_view dacl) {
  std::string bytes(20, '\0');
  bytes[0] = 1;
  bytes[2] = static_cast<char>(control & 0xFF);
  bytes[3] = static_cast<char>(control >> 8);
  if (!dacl.empty()) bytes[16] = 20;
  return bytes + std::string(dacl);
}

std::string acl(std::string_view entries) {
  std::string bytes(8, '\0');
  bytes[0] = 2;
  const std::size_t size = 8 + entries.size();
  bytes[2] = static_cast<char>(size & 0xFF);
  bytes[3] = static_cast<char>(size >> 8);
  return bytes + std::string(entries);
}

TEST(WindowsDescriptorTest, SavedDescriptorsCompareByTheirMaskedFlagsAndDaclBytes) {
  constexpr std::uint16_t kProtected = 0x8000 | 0x1000 | 0x0004;
  constexpr std::uint16_t kUnprotected = 0x8000 | 0x0004;
  const std::string ab = acl("AAAABBBB");
  const std::string ba = acl("BBBBAAAA");
  const struct {
    std::string current, saved;
    bool same;
  } cases[] = {
      {descriptor(kProtected, ab), descriptor(kProtected, ab), true},
      {descriptor(kProtected, ab), descriptor(kProtected, ba), false},          // same entries, other order
      {descriptor(kProtected, ab), descriptor(kUnprotected, ab), false},        // only the protection differs
      {descriptor(kProtected, ab), descriptor(kProtected | 0x0400, ab), true},  // an unmasked flag
      {descriptor(kProtected, ""), descriptor(kProtected, ""), true},           // both DACL offsets 0
      {descriptor(kProtected, "").substr(0, 19), descriptor(kProtected, "").substr(0, 19), false},
      {descriptor(0x0004, ab), descriptor(0x0004, ab), false},                                      // not self-relative
      {descriptor(0x8000, ab), descriptor(0x8000, ab), false},                                      // no DACL present
      {descriptor(kProtected, ab).substr(0, 30), descriptor(kProtected, ab).substr(0, 30), false},  // cut short
      {descriptor(kProtected, ab) + "tail", descriptor(kProtected, ab), true},  // bytes past the ACL
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_permission_descriptor(c.current, c.saved), c.same) << ::testing::PrintToString(c.current);
  }
  EXPECT_FALSE(is_valid_permission_descriptor(""));
  EXPECT_FALSE(is_valid_permission_descriptor("posix:mode=0600;uid=1000"));
  EXPECT_FALSE(is_valid_permission_descriptor(descriptor(kProtected, ab).substr(0, 30)));
}

TEST(WindowsDescriptorTest, TheOwnerOnlyDescriptorIsWellFormedAndRefusedTextTouchesNothing) {
  const std::string file = private_permission_descriptor(false);
  const std::string folder = private_permission_descriptor(true);
  EXPECT_TRUE(is_valid_permission_descriptor(file));
  EXPECT_TRUE(is_valid_permission_descriptor(folder));
  EXPECT_FALSE(same_permission_descriptor(file, folder)) << "only a folder's entries are inherited";
  TempFolder temp;
  write_text(temp / "f", "x");
  EXPECT_FALSE(apply_permission_descriptor(temp / "f", "not a descriptor").ok());
  EXPECT_FALSE(apply_permission_descriptor(temp / "missing", file).ok());
}

TEST(WindowsDescriptorTest, APrivateFileReadsBackAsTheOwnerOnlyDescriptorAndRestoresExactly) {
  TempFolder temp;
  {
    Result<FileHandle> created = create_private_file(temp / "auth.json");
    ASSERT_TRUE(created.ok());
  }
  Result<std::string> read = read_permission_descriptor(temp / "auth.json");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_TRUE(same_permission_descriptor(*read, private_permission_descriptor(false)));
  write_text(temp / "open", "x");
  Result<std::string> inherited = read_permission_descriptor(temp / "open");
  ASSERT_TRUE(inherited.ok());
  EXPECT_FALSE(same_permission_descriptor(*inherited, *read)) << "an ordinary file inherits its folder's list";
  ASSERT_TRUE(apply_permission_descriptor(temp / "open", *read).ok());
  EXPECT_TRUE(same_permission_descriptor(*read_permission_descriptor(temp / "open"), *read));
  ASSERT_TRUE(apply_permission_descriptor(temp / "open", *inherited).ok());
  EXPECT_TRUE(same_permission_descriptor(*read_permission_descriptor(temp / "open"), *inherited));
}

TEST(WindowsEnvironmentTest, VariablesHoldTextAndAChildSeesThem) {
  ASSERT_TRUE(set_environment_variable("WRENLOW_TEST_文字", "值 value").ok());
  EXPECT_EQ(environment_variable("WRENLOW_TEST_文字"), "值 value");
  EXPECT_EQ(environment_variable("wrenlow_test_文字"), "值 value") << "names ignore letter case";
  const std::vector<std::string> names = environment_variable_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "WRENLOW_TEST_文字"), names.end());
  for (const std::string& name : names) EXPECT_FALSE(name.empty() || name.front() == '=') << name;
  ChildCommand command;
  command.program = testing::windows_helper();
  command.args = {"env", "WRENLOW_TEST_文字"};
  command.stdin_mode = StdinMode::Null;
  command.stdout_mode = OutputMode::Pipe;
  command.stderr_mode = OutputMode::Discard;
  Result<Child> child = spawn_child(command);
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(child->wait().ok());
  ASSERT_TRUE(*child->drain_until(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  EXPECT_EQ(child->take_stdout(), "值 value");
  ASSERT_TRUE(unset_environment_variable("WRENLOW_TEST_文字").ok());
  EXPECT_FALSE(environment_variable("WRENLOW_TEST_文字").has_value());
  ASSERT_TRUE(set_environment_variable("WRENLOW_TEST_EMPTY", "").ok());
  EXPECT_EQ(environment_variable("WRENLOW_TEST_EMPTY"), "");
  ASSERT_TRUE(unset_environment_variable("WRENLOW_TEST_EMPTY").ok());
}

TEST(WindowsEnvironmentTest, MissingFolderVariablesComeFromTheKnownFolders) {
  const std::optional<std::string> local = environment_variable("LOCALAPPDATA");
  const std::optional<std::string> roaming = environment_variable("APPDATA");
  ASSERT_TRUE(local.has_value() && roaming.has_value()) << "Windows sets them";
  ASSERT_TRUE(unset_environment_variable("LOCALAPPDATA").ok());
  ASSERT_TRUE(set_environment_variable("APPDATA", "D:\\kept").ok());
  fill_windows_folder_variables();
  EXPECT_EQ(environment_variable("LOCALAPPDATA"), local);
  EXPECT_EQ(environment_variable("APPDATA"), "D:\\kept") << "a variable already set is kept";
  ASSERT_TRUE(set_environment_variable("APPDATA", *roaming).ok());
}

TEST(WindowsSystemTest, ArchitectureThreadsAndRandom) {
  EXPECT_EQ(native_architecture().value_or(std::string()), "x64");
  const struct {
    const char* machine;
    const char* expected;
  } names[] = {{"AMD64", "x64"}, {"x86", "x64"}, {"ARM64", "arm64"}, {"arm64", "arm64"}, {"IA64", "IA64"}};
  for (const auto& n : names) EXPECT_EQ(architecture_from_machine(n.machine), n.expected) << n.machine;
  EXPECT_EQ(current_process_id().value, ::GetCurrentProcessId());
  Result<fs::path> own = own_executable_path();
  ASSERT_TRUE(own.ok()) << own.error();
  EXPECT_EQ(own->filename(), fs::path(L"platform_tests.exe"));
  EXPECT_TRUE(own->is_absolute());

  constexpr std::size_t kStack = 64u * 1024u * 1024u;
  std::optional<Result<std::size_t>> seen;
  ASSERT_TRUE(run_on_thread_with_stack(kStack, [&] { seen.emplace(current_thread_stack_size()); }).ok());
  ASSERT_TRUE(seen && seen->ok());
  EXPECT_GE(**seen, kStack);
  EXPECT_LT(**seen, 2 * kStack);
}

TEST(WindowsLoopbackTest, OnlyLoopbackAddressesAndANobodyListeningPortFails) {
  Result<std::uint16_t> port = reserve_loopback_port();
  ASSERT_TRUE(port.ok()) << port.error();
  EXPECT_GT(*port, 0);
  EXPECT_FALSE(connect_loopback("10.0.0.1", *port, std::chrono::milliseconds(500)).ok());
  EXPECT_FALSE(connect_loopback("localhost", *port, std::chrono::milliseconds(500)).ok());
  EXPECT_FALSE(connect_loopback("127.0.0.1", *port, std::chrono::milliseconds(2000)).ok());
}

TEST(WindowsLoopbackTest, ARoundTripAndAReadThatPassesItsLimit) {
  WSADATA data{};
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  Result<LoopbackConnection> connection =
      connect_loopback("127.0.0.1", ntohs(address.sin_port), std::chrono::milliseconds(5000));
  ASSERT_TRUE(connection.ok()) << connection.error();
  const SOCKET server = ::accept(listener, nullptr, nullptr);
  ASSERT_NE(server, INVALID_SOCKET);
  ASSERT_EQ(::send(server, "ping", 4, 0), 4);
  char buffer[16];
  Result<std::size_t> got = connection->read_some(buffer);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(std::string(buffer, *got), "ping");
  ASSERT_TRUE(connection->write_all("pong").ok());
  EXPECT_EQ(::recv(server, buffer, sizeof buffer, 0), 4);
  EXPECT_EQ(std::string(buffer, 4), "pong");

  connection->set_timeouts(std::chrono::milliseconds(100), std::chrono::milliseconds(100));
  Result<std::size_t> quiet = connection->read_some(buffer);
  ASSERT_FALSE(quiet.ok());
  EXPECT_TRUE(quiet.error().ends_with("(os error 10060)")) << quiet.error();
  ::closesocket(server);
  connection->set_timeouts(std::chrono::milliseconds(5000), std::chrono::milliseconds(5000));
  EXPECT_EQ(*connection->read_some(buffer), 0u) << "the peer closed its side";
  ::closesocket(listener);
}

}  // namespace
}  // namespace wrenlow::platform
