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

// Frames are compared on every fourth pixel of every fourth row: enough to tell one page from
// another, and quick enough to look at the screen many times a second.
constexpr int kWatchStep = 4;
// A frame shows the same picture as another when at most this share of its pixels differ.
constexpr double kSameShare = 0.01;

bool same_picture(const Picture& a, const Picture& b) {
  if (a.pixels.size() != b.pixels.size()) return false;
  return static_cast<double>(differing_pixels(a, b)) <= kSameShare * static_cast<double>(a.pixels.size());
}

bool blank(const Picture& p) {
  return std::all_of(p.pixels.begin(), p.pixels.end(), [&](std::uint32_t v) { return v == p.pixels.front(); });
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

Settled watch_until_settled(Screen& screen, Clock::time_point started, std::chrono::milliseconds hold,
                            std::chrono::milliseconds give_up) {
  struct Frame {
    Clock::time_point at;
    Picture picture;
  };
  // Only frames that differ from the one before are kept.
  std::vector<Frame> frames;
  Settled out;
  for (;;) {
    const Clock::time_point now = Clock::now();
    Picture p = screen.grab(kWatchStep);
    if (p.pixels.empty()) return out;
    if (frames.empty() || p.pixels != frames.back().picture.pixels) frames.push_back({now, std::move(p)});
    // The frames that show the newest picture, back to the last that does not.
    const Picture& newest = frames.back().picture;
    std::size_t first = frames.size() - 1;
    while (first > 0 && same_picture(frames[first - 1].picture, newest)) --first;
    const bool held = now - frames[first].at >= hold;
    if ((held && !blank(newest)) || now - started >= give_up) {
      out.ok = held && !blank(newest);
      out.first_ms = std::chrono::duration<double, std::milli>(frames[first].at - started).count();
      out.last = screen.grab();
      return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace wrenlow::bench
