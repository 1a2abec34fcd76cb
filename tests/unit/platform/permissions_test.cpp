#include "platform/permissions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/private_files.h"
#include "support/temp_folder.h"

namespace wrenlow::platform {
namespace {

std::string self_uid() { return std::to_string(::geteuid()); }

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(PermissionDescriptorTest, ValidityOfSavedTexts) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"posix:mode=0600;uid=1000", true},
      {"posix:mode=0000;uid=0", true},
      {"posix:mode=0777;uid=4294967294", true},
      {"", false},
      {"posix:mode=600;uid=1000", false},    // three digits
      {"posix:mode=00600;uid=1000", false},  // five digits
      {"posix:mode=0800;uid=1000", false},   // not octal
      {"posix:mode=1600;uid=1000", false},   // sticky bit: outside the access bits
      {"posix:mode=4755;uid=1000", false},   // set-user-id: never restored
      {"posix:mode=0600;uid=", false},
      {"posix:mode=0600;uid=01000", false},  // leading zero
      {"posix:mode=0600;uid=-1", false},
      {"posix:mode=0600;uid=+1", false},
      {"posix:mode=0600;uid=4294967295", false},  // "no owner" to chown
      {"posix:mode=0600;uid=99999999999999999999", false},
      {"posix:mode=0600;uid=1000;", false},
      {"posix:mode=0600;uid=1000\n", false},
      {" posix:mode=0600;uid=1000", false},
      {"POSIX:mode=0600;uid=1000", false},
      {"posix:uid=1000;mode=0600", false},
      {"D:P(A;;FA;;;S-1-5-21-1)(A;;FA;;;SY)", false},  // an access list in another platform's form
      {std::string("\x01\x00\x04\x90\x00\x00\x00\x00", 8), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_permission_descriptor(c.text), c.valid) << '"' << c.text << '"';
  }
}

TEST(PermissionDescriptorTest, ReadApplyAndCompareRoundTrip) {
  testing::TempFolder folder;
  const auto file = folder / "auth.json";
  { std::ofstream(file) << "{}"; }
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);

  Result<std::string> saved = read_permission_descriptor(file);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, "posix:mode=0640;uid=" + self_uid());
  EXPECT_TRUE(is_valid_permission_descriptor(*saved));

  ASSERT_TRUE(set_private_permissions(file).ok());
  Result<std::string> now_private = read_permission_descriptor(file);
  ASSERT_TRUE(now_private.ok());
  EXPECT_EQ(*now_private, private_permission_descriptor());
  EXPECT_FALSE(same_permission_descriptor(*now_private, *saved));

  Status<> applied = apply_permission_descriptor(file, *saved);
  ASSERT_TRUE(applied.ok()) << applied.error();
  EXPECT_EQ(mode_of(file), 0640u);
  Result<std::string> after = read_permission_descriptor(file);
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(same_permission_descriptor(*after, *saved));
}

TEST(PermissionDescriptorTest, MalformedOrForeignTextIsRefusedWithoutTouchingTheFile) {
  testing::TempFolder folder;
  const auto file = folder / "auth.json";
  { std::ofstream(file) << "{}"; }
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  for (const char* text : {"", "posix:mode=0000;uid=01", "D:P(A;;FA;;;SY)", "posix:mode=4777;uid=0"}) {
    Status<> applied = apply_permission_descriptor(file, text);
    ASSERT_FALSE(applied.ok()) << text;
    EXPECT_EQ(applied.error(), "malformed permission descriptor");
    EXPECT_EQ(mode_of(file), 0640u);
  }
  Status<> missing = apply_permission_descriptor(folder / "missing", private_permission_descriptor());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// Another owner can only be given back with the privilege to change owners; without it the call
// fails before the mode changes.
TEST(PermissionDescriptorTest, OwnerIsRestoredOnlyWithThePrivilegeToDoSo) {
  testing::TempFolder folder;
  const auto file = folder / "parked";
  { std::ofstream(file) << "{}"; }
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  const uid_t other = ::geteuid() == 12345 ? 12346 : 12345;
  const std::string foreign = "posix:mode=0600;uid=" + std::to_string(other);
  Status<> applied = apply_permission_descriptor(file, foreign);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  if (::geteuid() == 0) {
    ASSERT_TRUE(applied.ok()) << applied.error();
    EXPECT_EQ(st.st_uid, other);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  } else {
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error(), "Operation not permitted (os error 1)");
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
}

TEST(PermissionDescriptorTest, ComparisonNeedsTwoValidEqualTexts) {
  const std::string mine = private_permission_descriptor();
  EXPECT_EQ(mine, "posix:mode=0600;uid=" + self_uid());
  EXPECT_EQ(private_permission_descriptor(true), "posix:mode=0700;uid=" + self_uid());
  EXPECT_TRUE(same_permission_descriptor(mine, mine));
  EXPECT_FALSE(same_permission_descriptor(mine, private_permission_descriptor(true)));
  EXPECT_FALSE(same_permission_descriptor("posix:mode=0600;uid=1", "posix:mode=0600;uid=2"));
  EXPECT_FALSE(same_permission_descriptor("", ""));
  EXPECT_FALSE(same_permission_descriptor("junk", "junk"));
}

}  // namespace
}  // namespace wrenlow::platform
