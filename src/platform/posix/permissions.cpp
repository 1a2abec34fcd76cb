#include "platform/permissions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>

#include "base/os_error.h"

namespace wrenlow::platform {
namespace {

constexpr std::string_view kPrefix = "posix:mode=";
constexpr std::string_view kUidKey = ";uid=";
constexpr mode_t kPermissionBits = 0777;

struct Parsed {
  mode_t mode;
  uid_t uid;
};

std::string format(mode_t mode, uid_t uid) {
  char text[64];
  std::snprintf(text, sizeof text, "posix:mode=%04o;uid=%lu", static_cast<unsigned>(mode),
                static_cast<unsigned long>(uid));
  return text;
}

std::optional<Parsed> parse(std::string_view text) {
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  if (text.size() < 4) return std::nullopt;
  unsigned mode = 0;
  for (const char c : text.substr(0, 4)) {
    if (c < '0' || c > '7') return std::nullopt;
    mode = mode * 8 + static_cast<unsigned>(c - '0');
  }
  if (mode > kPermissionBits) return std::nullopt;
  text.remove_prefix(4);
  if (!text.starts_with(kUidKey)) return std::nullopt;
  text.remove_prefix(kUidKey.size());
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  unsigned long long uid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // (uid_t)-1 means "no owner" to chown and cannot be a real owner.
  if (uid >= std::numeric_limits<uid_t>::max()) return std::nullopt;
  return Parsed{static_cast<mode_t>(mode), static_cast<uid_t>(uid)};
}

}  // namespace

Result<std::string> read_permission_descriptor(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return err(os_error_text(errno));
  return format(st.st_mode & kPermissionBits, st.st_uid);
}

Status<> apply_permission_descriptor(const std::filesystem::path& path, std::string_view descriptor) {
  const std::optional<Parsed> parsed = parse(descriptor);
  if (!parsed) return err("malformed permission descriptor");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return err(os_error_text(errno));
  if (st.st_uid != parsed->uid && ::chown(path.c_str(), parsed->uid, static_cast<gid_t>(-1)) != 0) {
    return err(os_error_text(errno));
  }
  if (::chmod(path.c_str(), parsed->mode) != 0) return err(os_error_text(errno));
  return {};
}

std::string private_permission_descriptor(bool directory) { return format(directory ? 0700 : 0600, ::geteuid()); }

bool is_valid_permission_descriptor(std::string_view descriptor) { return parse(descriptor).has_value(); }

bool same_permission_descriptor(std::string_view current, std::string_view saved) {
  const std::optional<Parsed> a = parse(current);
  const std::optional<Parsed> b = parse(saved);
  return a && b && a->mode == b->mode && a->uid == b->uid;
}

}  // namespace wrenlow::platform
