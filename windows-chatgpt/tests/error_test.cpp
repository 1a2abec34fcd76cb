#include "windows_chatgpt/error.h"

#include <gtest/gtest.h>

namespace wrenlow::windows_chatgpt {
namespace {

TEST(WindowsChatgptErrorTest, DisplayIsThePrefixOfTheKindThenTheMessageUnchanged) {
  struct Case {
    WindowsChatgptError error;
    const char* display;
  };
  const Case cases[] = {
      {WindowsChatgptError::manifest("unsupported schemaVersion 1"),
       "failed to parse manifest: unsupported schemaVersion 1"},
      {WindowsChatgptError::checksums("line 3 has invalid sha256"),
       "failed to parse checksums: line 3 has invalid sha256"},
      {WindowsChatgptError::msix_manifest("x"), "failed to parse MSIX manifest: x"},
      {WindowsChatgptError::authenticode("x"), "Authenticode verification error: x"},
      {WindowsChatgptError::capability_probe("x"), "capability probe error: x"},
      {WindowsChatgptError::install("x"), "install error: x"},
      {WindowsChatgptError::io(""), "io error: "},
      {WindowsChatgptError::io("ChatGPT resources failed ASAR integrity verification; reinstall from the verified "
                               "official package"),
       "io error: ChatGPT resources failed ASAR integrity verification; reinstall from the verified official package"},
      {WindowsChatgptError::install("a: \"b\" 安装失败\n"), "install error: a: \"b\" 安装失败\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_windows_chatgpt_error(c.error), c.display);
}

}  // namespace
}  // namespace wrenlow::windows_chatgpt
