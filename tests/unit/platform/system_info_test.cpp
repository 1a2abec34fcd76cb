#include "platform/system_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace wrenlow::platform {
namespace {

TEST(ArchitectureTest, MachineNamesInTheProgramsTerms) {
  const struct {
    const char* machine;
    const char* expected;
  } cases[] = {
      {"x86_64", "x64"}, {"aarch64", "arm64"}, {"i686", "i686"}, {"armv7l", "armv7l"}, {"riscv64", "riscv64"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(architecture_from_machine(c.machine), c.expected);
}

TEST(ArchitectureTest, NativeArchitectureOfThisBuild) {
  Result<std::string> arch = native_architecture();
  ASSERT_TRUE(arch.ok()) << arch.error();
#if defined(__x86_64__)
  EXPECT_EQ(*arch, "x64");
#elif defined(__aarch64__)
  EXPECT_EQ(*arch, "arm64");
#else
  EXPECT_FALSE(arch->empty());
#endif
}

TEST(ProcessIdTest, IsThisProcess) { EXPECT_EQ(current_process_id().value, static_cast<std::uint32_t>(::getpid())); }

}  // namespace
}  // namespace wrenlow::platform
