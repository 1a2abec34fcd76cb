// Every test binary knows where the sources and the build tree are, also when it is started by hand
// rather than through ctest. Runs before main, while the process has one thread.
#include <cstdlib>

namespace {
struct TestEnvironment {
  TestEnvironment() {
    ::setenv("WRENLOW_SOURCE_DIR", WRENLOW_SOURCE_DIR_VALUE, 0);
    ::setenv("WRENLOW_TEST_BIN_DIR", WRENLOW_TEST_BIN_DIR_VALUE, 0);
  }
} const test_environment;
}  // namespace
