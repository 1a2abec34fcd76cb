#include "codex_home/sqlite_fault.h"

#include <utility>

namespace wrenlow::codex_home {
namespace {
std::function<void(std::string_view)>& hook() {
  static std::function<void(std::string_view)> h;
  return h;
}
}  // namespace

void sqlite_fault_point(std::string_view name) {
  if (hook()) hook()(name);
}

void set_sqlite_fault_hook(std::function<void(std::string_view)> h) { hook() = std::move(h); }

}  // namespace wrenlow::codex_home
