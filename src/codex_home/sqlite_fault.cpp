#include "codex_home/sqlite_fault.h"

#include <utility>

namespace wrenlow::codex_home {
namespace {
std::function<Status<>(std::string_view)>& hook() {
  static std::function<Status<>(std::string_view)> h;
  return h;
}
}  // namespace

Status<> sqlite_fault_point(std::string_view name) {
  if (hook()) return hook()(name);
  return {};
}

void set_sqlite_fault_hook(std::function<Status<>(std::string_view)> h) { hook() = std::move(h); }

}  // namespace wrenlow::codex_home
