// Every test binary knows where the sources and the build tree are, also when it is started by hand
// rather than through ctest. Runs before main, while the process has one thread.
#include "support/test_system.h"

namespace {
struct TestEnvironment {
  TestEnvironment() {
    wrenlow_test::set_env("WRENLOW_SOURCE_DIR", WRENLOW_SOURCE_DIR_VALUE, false);
    wrenlow_test::set_env("WRENLOW_TEST_BIN_DIR", WRENLOW_TEST_BIN_DIR_VALUE, false);
  }
} const test_environment;
}  // namespace
