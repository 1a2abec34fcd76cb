// Compiled by the build's checks without the test builds' definition: it must not compile.
#include "connect/weixin/ilink_test_route.h"
