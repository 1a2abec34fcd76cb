#include "screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "x11_windows.h"

namespace wrenlow::bench {
namespace {

Display* as_display(void* d) { return static_cast<Display*>(d); }

// A frame shows the same picture as another when at most this share of its pixels differ.
constexpr double kSameShare = 0.01;

bool same_picture(const Picture& a, const Picture& b) {
  if (a.pixels.size() != b.pixels.size()) return false;
  return static_cast<double>(differing_pixels(a, b)) <= kSameShare * static_cast<double>(a.pixels.size());
}

}  // namespace

Screen::Screen(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

Screen::~Screen() {
  if (display_) XCloseDisplay(as_display(display_));
}

Picture Screen::grab(int step) {
  Picture out;
  Display* d = as_display(display_);
  const Window root = DefaultRootWindow(d);
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, root, &attrs)) return out;
  XImage* image = XGetImage(d, root, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                            AllPlanes, ZPixmap);
  if (!image) return out;
  out.width = (attrs.width + step - 1) / step;
  out.height = (attrs.height + step - 1) / step;
  out.pixels.reserve(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  for (int y = 0; y < attrs.height; y += step)
    for (int x = 0; x < attrs.width; x += step)
      out.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xffffff));
  XDestroyImage(image);
  return out;
}

unsigned long Screen::main_window_of(pid_t pid) {
  return wrenlow_test::main_window_of(as_display(display_), static_cast<unsigned long>(pid));
}

bool Screen::is_viewable(unsigned long window) {
  XWindowAttributes attrs;
  return window != 0 && XGetWindowAttributes(as_display(display_), window, &attrs) && attrs.map_state == IsViewable;
}

void Screen::request_close(unsigned long window) { wrenlow_test::request_close(as_display(display_), window); }

std::size_t differing_pixels(const Picture& a, const Picture& b, int tolerance) {
  if (a.pixels.size() != b.pixels.size()) return std::max(a.pixels.size(), b.pixels.size());
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    const std::uint32_t x = a.pixels[i], y = b.pixels[i];
    for (int shift = 0; shift <= 16; shift += 8) {
      const int dx = static_cast<int>((x >> shift) & 0xff) - static_cast<int>((y >> shift) & 0xff);
      if (std::abs(dx) > tolerance) {
        ++n;
        break;
      }
    }
  }
  return n;
}

std::optional<double> time_to_page(Screen& screen, const Picture& page, Clock::time_point started,
                                   std::chrono::milliseconds hold, std::chrono::milliseconds give_up) {
  std::optional<Clock::time_point> shown_since;
  for (;;) {
    const Clock::time_point now = Clock::now();
    const Picture p = screen.grab(kWatchStep);
    if (p.pixels.empty()) return std::nullopt;
    if (!same_picture(p, page))
      shown_since.reset();
    else if (!shown_since)
      shown_since = now;
    if (shown_since && now - *shown_since >= hold)
      return std::chrono::duration<double, std::milli>(*shown_since - started).count();
    if (now - started >= give_up) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace wrenlow::bench
