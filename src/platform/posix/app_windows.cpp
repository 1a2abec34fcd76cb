// The window registry folder that stands in for the system's window list here.
#include "platform/app_windows.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace wrenlow::platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> registry_folder(const WindowRegistry& registry) {
  if (registry.folder.empty()) return std::nullopt;
  return registry.folder;
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

struct WindowFile {
  TopLevelWindow window;
  std::vector<std::optional<std::string>> children;  // none: the child does not answer
};

// A file that does not read in whole (the app is rewriting it) is left out of this listing.
std::optional<WindowFile> read_window(const fs::path& file, std::uint64_t id) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  WindowFile found;
  found.window.id = WindowId{id};
  bool has_pid = false;
  for (std::string line; std::getline(in, line);) {
    std::string_view l(line);
    auto space = l.find(' ');
    std::string_view key = l.substr(0, space);
    std::string_view rest = space == std::string_view::npos ? std::string_view() : l.substr(space + 1);
    if (key == "pid") {
      auto v = number(rest);
      if (!v) return std::nullopt;
      found.window.pid = ProcessId{static_cast<std::uint32_t>(*v)};
      has_pid = true;
    } else if (key == "class") {
      found.window.class_name = std::string(rest);
    } else if (key == "visible") {
      found.window.visible = rest == "1";
    } else if (key == "iconic") {
      found.window.iconic = rest == "1";
    } else if (key == "owner") {
      auto v = number(rest);
      if (v && *v != 0) found.window.owner = WindowId{*v};
    } else if (key == "child") {
      found.children.emplace_back(std::string(rest));
    } else if (key == "hung") {
      found.children.emplace_back(std::nullopt);
    }
  }
  if (!has_pid) return std::nullopt;
  return found;
}

std::vector<WindowFile> read_registry(const WindowRegistry& registry) {
  std::vector<WindowFile> windows;
  auto folder = registry_folder(registry);
  if (!folder) return windows;
  std::error_code ec;
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".window") continue;
    auto id = number(p.stem().string());
    if (!id || *id == 0) continue;
    if (auto w = read_window(p, *id)) windows.push_back(std::move(*w));
  }
  // The system lists windows in a stable order; the registry's is the order of the ids.
  std::sort(windows.begin(), windows.end(),
            [](const WindowFile& a, const WindowFile& b) { return a.window.id < b.window.id; });
  return windows;
}

void log_request(const fs::path& folder, std::string_view verb, WindowId window) {
  std::ofstream log(folder / "requests.log", std::ios::binary | std::ios::app);
  log << verb << ' ' << window.value << '\n';
}

}  // namespace

std::vector<TopLevelWindow> list_top_level_windows(const WindowRegistry& registry) {
  std::vector<TopLevelWindow> out;
  for (auto& w : read_registry(registry)) out.push_back(std::move(w.window));
  return out;
}

std::vector<std::string> child_window_texts(const WindowRegistry& registry, WindowId window) {
  std::vector<std::string> texts;
  for (auto& w : read_registry(registry)) {
    if (w.window.id != window) continue;
    for (auto& child : w.children)
      if (child && !child->empty()) texts.push_back(std::move(*child));
  }
  return texts;
}

Status<> post_close_request(const WindowRegistry& registry, WindowId window) {
  auto folder = registry_folder(registry);
  if (!folder) return err(std::string("no window registry"));
  std::ofstream request(*folder / (std::to_string(window.value) + ".close"), std::ios::binary);
  if (!request) return err("cannot post close request to window " + std::to_string(window.value));
  log_request(*folder, "close", window);
  return {};
}

void restore_window(const WindowRegistry& registry, WindowId window) {
  if (auto folder = registry_folder(registry)) log_request(*folder, "restore", window);
}

void bring_window_to_front(const WindowRegistry& registry, WindowId window) {
  if (auto folder = registry_folder(registry)) log_request(*folder, "front", window);
}

}  // namespace wrenlow::platform
