// Starting a packaged app through COM's ApplicationActivationManager.
#include "platform/msix_activation.h"

#include <cstdio>
#include <utility>

#include "platform/windows/win32.h"

// These need windows.h first.
#include <objbase.h>
#include <shobjidl.h>

namespace wrenlow::platform {
namespace {

std::string hresult_text(HRESULT result) {
  char code[32];
  std::snprintf(code, sizeof code, "HRESULT(0x%08lX)", static_cast<unsigned long>(result));
  return code;
}

// The COM error's message and its code in the form COM writes it ("Class not registered.
// HRESULT(0x80040154)"); the decimal "os error" form would show an HRESULT as a ten-digit number.
std::string com_error_text(HRESULT result) {
  return win32::system_message(static_cast<DWORD>(result)) + " " + hresult_text(result);
}

MsixActivationFailure failure(MsixActivationFailure::Step step, std::string text) {
  return MsixActivationFailure{step, std::move(text)};
}

}  // namespace

Result<std::uint32_t, MsixActivationFailure> activate_packaged_app(const std::string& app_user_model_id,
                                                                   const std::string& arguments) {
  const std::wstring id = win32::to_wide(app_user_model_id);
  const std::wstring args = win32::to_wide(arguments);
  const HRESULT initialized = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // A thread already in another apartment keeps it, and is not uninitialized by us.
  if (FAILED(initialized) && initialized != RPC_E_CHANGED_MODE) {
    return err(failure(MsixActivationFailure::Step::InitializeCom, hresult_text(initialized)));
  }
  struct Uninitialize {
    bool owed;
    ~Uninitialize() {
      if (owed) ::CoUninitialize();
    }
  } uninitialize{SUCCEEDED(initialized)};
  IApplicationActivationManager* manager = nullptr;
  const HRESULT created = ::CoCreateInstance(CLSID_ApplicationActivationManager, nullptr, CLSCTX_LOCAL_SERVER,
                                             IID_IApplicationActivationManager, reinterpret_cast<void**>(&manager));
  if (FAILED(created) || manager == nullptr) {
    return err(failure(MsixActivationFailure::Step::CreateManager, com_error_text(created)));
  }
  DWORD pid = 0;
  const HRESULT activated = manager->ActivateApplication(id.c_str(), args.c_str(), AO_NONE, &pid);
  manager->Release();
  if (FAILED(activated)) return err(failure(MsixActivationFailure::Step::Activate, com_error_text(activated)));
  return static_cast<std::uint32_t>(pid);
}

}  // namespace wrenlow::platform
