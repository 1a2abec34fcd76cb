// Compiled by the Windows build's checks with src/base/narrow_path_guard.h forced in first: each
// WRENLOW_NARROW_* form builds a path from narrow text and must not compile; without one the file
// (paths from UTF-8 text through the crossing, ASCII literals, wide names) must.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/path_text.h"

namespace check {

void takes_path(const std::filesystem::path&) {}

void paths(const std::string& text, std::string_view view) {
  std::filesystem::path folder = wrenlow::path_from_utf8(text) / "resources" / L"名字";
  folder += ".tmp";
  takes_path(folder / wrenlow::path_from_utf8(view));
#ifdef WRENLOW_NARROW_CONSTRUCT
  std::filesystem::path from_text(text);
#endif
#ifdef WRENLOW_NARROW_JOIN
  takes_path(folder / view);
#endif
#ifdef WRENLOW_NARROW_ARGUMENT
  takes_path(text);
#endif
#ifdef WRENLOW_NARROW_APPEND
  folder += text;
#endif
#ifdef WRENLOW_NARROW_C_STRING
  takes_path(text.c_str());
#endif
}

}  // namespace check
