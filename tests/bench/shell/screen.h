// What the benchmark sees of the X display the subjects show on: the screen as pixels, the main
// window of a process, and the close request a window manager sends when the user closes it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wrenlow::bench {

using Clock = std::chrono::steady_clock;

// The whole screen, every pixel as 0x00RRGGBB, row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

class Screen {
 public:
  // Opens the display named `display` (":12"); ok() tells whether that worked.
  explicit Screen(const std::string& display);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  bool ok() const { return display_ != nullptr; }
  // The screen now; every `step`-th pixel of every `step`-th row when step > 1.
  Picture grab(int step = 1);
  // The process's main window, or 0.
  unsigned long main_window_of(pid_t pid);
  bool is_viewable(unsigned long window);
  // WM_DELETE_WINDOW, as a window manager sends it when the user closes the window.
  void request_close(unsigned long window);

 private:
  void* display_ = nullptr;
};

// Pixels that differ by more than `tolerance` in any colour channel.
std::size_t differing_pixels(const Picture& a, const Picture& b, int tolerance = 40);

// Frames are compared on every `kWatchStep`-th pixel of every `kWatchStep`-th row.
inline constexpr int kWatchStep = 4;

// Watches the screen from the moment a program was started until it shows `page` (a picture taken
// with kWatchStep) and has shown it for `hold`; answers the milliseconds from the start to the
// first frame of that picture: the program's first paint of its page as it then stays. Frames that
// differ from `page` in a few pixels only (a drifting background, a blinking caret) show it too.
// Nothing when the page did not appear within `give_up`.
std::optional<double> time_to_page(Screen& screen, const Picture& page, Clock::time_point started,
                                   std::chrono::milliseconds hold, std::chrono::milliseconds give_up);

}  // namespace wrenlow::bench
