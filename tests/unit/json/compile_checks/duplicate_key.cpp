// Compiled by the build's checks: with WRENLOW_DUPLICATE_KEY defined it must not compile.
#include <string>

#include "json/record.h"

namespace check {

struct Login {
  std::string userId;
  std::string deviceId;
};
#ifdef WRENLOW_DUPLICATE_KEY
WRENLOW_JSON_RECORD(Login, required("userId", &Login::userId), required("userId", &Login::deviceId));
#else
WRENLOW_JSON_RECORD(Login, required("userId", &Login::userId), required("deviceId", &Login::deviceId));
#endif

}  // namespace check
