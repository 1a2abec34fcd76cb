// Saved access lists as the bytes of a self-relative security descriptor holding a file's DACL,
// exactly as the system answers a query of the DACL alone.
#include "platform/permissions.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/windows/win32.h"

namespace wrenlow::platform {
namespace {

constexpr std::uint16_t kSelfRelative = 0x8000;
constexpr std::uint16_t kDaclPresent = 0x0004;
// SE_DACL_PROTECTED, SE_DACL_DEFAULTED, SE_DACL_PRESENT: the flags that change what the DACL means.
constexpr std::uint16_t kComparedFlags = 0x100C;
constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kAclHeaderSize = 8;

std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

struct Dacl {
  std::uint16_t key = 0;
  std::string_view bytes;  // empty when the descriptor's DACL offset is 0
};

// The descriptor's DACL as the comparison reads it, or none when the layout does not hold.
std::optional<Dacl> read_dacl(std::string_view descriptor) {
  if (descriptor.size() < 4) return std::nullopt;
  const std::uint16_t control = u16_at(descriptor, 2);
  if ((control & kSelfRelative) == 0 || (control & kDaclPresent) == 0) return std::nullopt;
  if (descriptor.size() < kHeaderSize) return std::nullopt;
  Dacl dacl;
  dacl.key = control & kComparedFlags;
  const std::uint32_t offset = u32_at(descriptor, 16);
  if (offset == 0) return dacl;
  if (offset > descriptor.size() || descriptor.size() - offset < kAclHeaderSize) return std::nullopt;
  const std::uint16_t size = u16_at(descriptor, offset + 2);
  if (size < kAclHeaderSize || size > descriptor.size() - offset) return std::nullopt;
  dacl.bytes = descriptor.substr(offset, size);
  return dacl;
}

// An owner, group or SACL offset must keep what it points at inside the bytes as well, since
// the system reads the descriptor from a pointer without its length.
bool sid_inside(std::string_view descriptor, std::uint32_t offset) {
  if (offset == 0) return true;
  if (offset > descriptor.size() || descriptor.size() - offset < 8) return false;
  const std::size_t count = static_cast<unsigned char>(descriptor[offset + 1]);
  return descriptor.size() - offset >= 8 + 4 * count;
}

bool acl_inside(std::string_view descriptor, std::uint32_t offset) {
  if (offset == 0) return true;
  if (offset > descriptor.size() || descriptor.size() - offset < kAclHeaderSize) return false;
  const std::uint16_t size = u16_at(descriptor, offset + 2);
  return size >= kAclHeaderSize && size <= descriptor.size() - offset;
}

bool layout_holds(std::string_view descriptor) {
  if (!read_dacl(descriptor)) return false;
  if (!sid_inside(descriptor, u32_at(descriptor, 4)) || !sid_inside(descriptor, u32_at(descriptor, 8)) ||
      !acl_inside(descriptor, u32_at(descriptor, 12))) {
    return false;
  }
  // The offsets are inside; the system now checks what lies there (the entries of each list).
  std::vector<unsigned char> copy(descriptor.begin(), descriptor.end());
  if (!::IsValidSecurityDescriptor(copy.data())) return false;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(copy.data(), &present, &dacl, &defaulted)) return false;
  return dacl == nullptr || ::IsValidAcl(dacl);
}

}  // namespace

Result<std::string> read_permission_descriptor(const std::filesystem::path& path) {
  DWORD needed = 0;
  ::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  if (needed == 0) return err(win32::last_error_text());
  std::string bytes(needed, '\0');
  if (!::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, bytes.data(), needed, &needed)) {
    return err(win32::last_error_text());
  }
  return bytes;
}

Status<> apply_permission_descriptor(const std::filesystem::path& path, std::string_view descriptor) {
  if (!layout_holds(descriptor)) return err("malformed permission descriptor");
  std::vector<unsigned char> copy(descriptor.begin(), descriptor.end());
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(copy.data(), &control, &revision)) return err(win32::last_error_text());
  // Written as the bytes say, entries flagged as inherited included, by the call that does no
  // inheritance of its own (the higher-level security calls may recompute the inherited entries
  // from the parent, and the list read back would then differ from the saved one). The
  // protection follows the descriptor, so an unprotected saved list lets inherited entries flow
  // in again later.
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                      : UNPROTECTED_DACL_SECURITY_INFORMATION);
  if (!::SetFileSecurityW(path.c_str(), what, copy.data())) return err(win32::last_error_text());
  return {};
}

std::string private_permission_descriptor(bool directory) {
  win32::PrivateDescriptor descriptor;
  std::string failure;
  if (!win32::private_descriptor(directory, descriptor, failure)) return std::string();
  const DWORD length = ::GetSecurityDescriptorLength(descriptor.get());
  return std::string(static_cast<const char*>(descriptor.get()), length);
}

bool is_valid_permission_descriptor(std::string_view descriptor) { return layout_holds(descriptor); }

bool same_permission_descriptor(std::string_view current, std::string_view saved) {
  const std::optional<Dacl> a = read_dacl(current);
  if (!a) return false;
  const std::optional<Dacl> b = read_dacl(saved);
  return b && a->key == b->key && a->bytes == b->bytes;
}

}  // namespace wrenlow::platform
