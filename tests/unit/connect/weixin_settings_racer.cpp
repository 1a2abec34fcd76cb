// Adds one to the number held in the settings' routeTag, `count` times, each time as one locked
// read-modify-write of the settings file in `folder`.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "connect/weixin_settings.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  wrenlow::connect::WeixinSettingsPlace place{argv[1], &wrenlow::connect::weixin_settings_lock()};
  const int count = std::atoi(argv[2]);
  for (int i = 0; i < count; ++i) {
    auto done = wrenlow::connect::update_weixin_settings(
        place, [](wrenlow::records::WeixinConnectSettings& settings) -> wrenlow::Status<> {
          const long value = settings.routeTag.empty() ? 0 : std::stol(settings.routeTag);
          settings.routeTag = std::to_string(value + 1);
          return wrenlow::Ok{};
        });
    if (!done) {
      std::fprintf(stderr, "%s\n", done.error().c_str());
      return 1;
    }
  }
  return 0;
}
