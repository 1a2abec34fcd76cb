#include "io/whole_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "unit/codex_home/common/test_files.h"

namespace wrenlow::io {
namespace {

namespace fs = std::filesystem;
using codex_home::testing::TempFolder;
using codex_home::testing::write_file;

// The system's own code for a name that is a folder, and for a missing file.
#ifdef _WIN32
constexpr const char* kIsAFolder = "(os error 5)";  // ERROR_ACCESS_DENIED, from CreateFileW
#else
constexpr const char* kIsAFolder = "(os error 21)";  // EISDIR, from read(2)
#endif

TEST(WholeFile, ReadsEveryByteOrTellsWhatIsMissing) {
  const std::string binary("a\0b\r\n\xff\xfe", 7);
  struct Case {
    const char* name;
    std::function<fs::path(const TempFolder&)> setup;  // prepares the folder, gives the path
    std::optional<std::string> present;                // what read_file_if_present answers
    const char* read_error;                            // in read_file's failure; none: it reads `present`
  };
  const std::vector<Case> cases = {
      {"bytes with a zero and no valid text",
       [&](const TempFolder& dir) {
         write_file(dir / "state.bin", binary);
         return dir / "state.bin";
       },
       binary, nullptr},
      {"empty file",
       [](const TempFolder& dir) {
         write_file(dir / "empty", "");
         return dir / "empty";
       },
       std::string(), nullptr},
      {"larger than one read",
       [](const TempFolder& dir) {
         write_file(dir / "large", std::string(200 * 1024 + 3, 'x'));
         return dir / "large";
       },
       std::string(200 * 1024 + 3, 'x'), nullptr},
      {"missing file", [](const TempFolder& dir) { return dir / "missing.json"; }, std::nullopt, "(os error 2)"},
      {"missing folder on the way", [](const TempFolder& dir) { return dir / "gone" / "missing.json"; }, std::nullopt,
       "(os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const fs::path path = c.setup(dir);
    auto present = read_file_if_present(path);
    ASSERT_TRUE(present.ok()) << present.error();
    EXPECT_EQ(*present, c.present);
    auto read = read_file(path);
    if (c.read_error == nullptr) {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(*read, *c.present);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_NE(read.error().find(c.read_error), std::string::npos) << read.error();
    }
  }
}

TEST(WholeFile, AFolderIsAFailureNotAMissingFile) {
  TempFolder dir;
  fs::create_directories(dir / "folder");
  for (const bool if_present : {true, false}) {
    SCOPED_TRACE(if_present ? "read_file_if_present" : "read_file");
    std::string error;
    if (if_present) {
      auto read = read_file_if_present(dir / "folder");
      ASSERT_FALSE(read.ok());
      error = read.error();
    } else {
      auto read = read_file(dir / "folder");
      ASSERT_FALSE(read.ok());
      error = read.error();
    }
    EXPECT_NE(error.find(kIsAFolder), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace wrenlow::io
