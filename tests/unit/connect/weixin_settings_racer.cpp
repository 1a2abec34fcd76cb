// Adds one to the number held in the settings' routeTag, `count` times, each time as one locked
// read-modify-write of the settings file in `folder`.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "connect/weixin_settings.h"
#include "platform/own_program.h"

int main(int argc, char** argv) {
  // The folder lies in the user's temporary folder, whose name need not fit the ANSI code page.
  const std::vector<std::string> args = wrenlow::platform::command_line_arguments(argc, argv);
  if (args.size() != 3) return 2;
  wrenlow::connect::WeixinSettingsPlace place{wrenlow::path_from_utf8(args[1]),
                                              &wrenlow::connect::weixin_settings_lock()};
  const int count = std::atoi(args[2].c_str());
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
