#include "platform/executable_file.h"

#include "platform/windows/native_file.h"

namespace wrenlow::platform {
namespace {

// Full access for the owner and SYSTEM, reading and running for everyone, as an installed
// program's file has.
Status<> open_up_for_running(HANDLE handle) {
  std::wstring sid;
  std::string failure;
  if (!win32::current_user_sid_text(sid, failure)) return err(std::move(failure));
  const std::wstring sddl = L"D:P(A;;FA;;;" + sid + L")(A;;FA;;;SY)(A;;FRFX;;;WD)";
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &raw, nullptr)) {
    return err(win32::last_error_text());
  }
  win32::LocalMemory descriptor(raw);
  if (!win32::apply_dacl(handle, raw, failure)) return err(std::move(failure));
  return {};
}

}  // namespace

Status<> write_new_executable_file(const std::filesystem::path& path, std::string_view bytes) {
  // Created owner-only, and opened up only once every byte is in place. Whatever had the name
  // before is not this call's to remove.
  WRENLOW_TRY(win32::UniqueHandle handle, win32::create_new_private(path));
  Status<> written = [&]() -> Status<> {
    WRENLOW_TRY_STATUS(win32::write_all_handle(handle.get(), bytes));
    WRENLOW_TRY_STATUS(open_up_for_running(handle.get()));
    return win32::flush_handle(handle.get());
  }();
  handle.reset();
  if (!written.ok()) ::DeleteFileW(path.c_str());
  return written;
}

// A Windows program file runs by its name; reading it is all running it takes.
Status<> allow_running(const std::filesystem::path&) { return {}; }

}  // namespace wrenlow::platform
