// The system's top-level windows through EnumWindows, and window messages.
#include "platform/app_windows.h"

#include "platform/windows/win32.h"

namespace wrenlow::platform {
namespace {

HWND as_window(WindowId id) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id.value)); }
WindowId id_of(HWND window) { return WindowId{static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window))}; }

BOOL CALLBACK collect_window(HWND window, LPARAM into) {
  reinterpret_cast<std::vector<HWND>*>(into)->push_back(window);
  return TRUE;
}

constexpr int kClassNameUnits = 128;
constexpr int kTextUnits = 2048;
constexpr UINT kChildAnswerMs = 50;

}  // namespace

std::vector<TopLevelWindow> list_top_level_windows(const WindowRegistry&) {
  std::vector<HWND> handles;
  ::EnumWindows(&collect_window, reinterpret_cast<LPARAM>(&handles));
  std::vector<TopLevelWindow> windows;
  windows.reserve(handles.size());
  for (HWND handle : handles) {
    TopLevelWindow w;
    w.id = id_of(handle);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(handle, &pid);
    w.pid = ProcessId{pid};
    wchar_t name[kClassNameUnits];
    const int length = ::GetClassNameW(handle, name, kClassNameUnits);
    if (length > 0) w.class_name = win32::from_wide(std::wstring_view(name, static_cast<std::size_t>(length)));
    w.visible = ::IsWindowVisible(handle) != 0;
    if (HWND owner = ::GetWindow(handle, GW_OWNER); owner != nullptr) w.owner = id_of(owner);
    w.iconic = ::IsIconic(handle) != 0;
    windows.push_back(std::move(w));
  }
  return windows;
}

std::vector<std::string> child_window_texts(const WindowRegistry&, WindowId window) {
  std::vector<HWND> children;
  ::EnumChildWindows(as_window(window), &collect_window, reinterpret_cast<LPARAM>(&children));
  std::vector<std::string> texts;
  for (HWND child : children) {
    wchar_t text[kTextUnits];
    DWORD_PTR length = 0;
    // A hung child answers nothing within the limit and contributes nothing.
    if (!::SendMessageTimeoutW(child, WM_GETTEXT, kTextUnits, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                               kChildAnswerMs, &length) ||
        length == 0) {
      continue;
    }
    const std::size_t units = std::min<std::size_t>(length, kTextUnits - 1);
    texts.push_back(win32::from_wide(std::wstring_view(text, units)));
  }
  return texts;
}

Status<> post_close_request(const WindowRegistry&, WindowId window) {
  if (!::PostMessageW(as_window(window), WM_CLOSE, 0, 0)) return err(win32::last_error_text());
  return {};
}

void restore_window(const WindowRegistry&, WindowId window) {
  if (::IsIconic(as_window(window))) ::ShowWindow(as_window(window), SW_RESTORE);
}

void bring_window_to_front(const WindowRegistry&, WindowId window) { ::SetForegroundWindow(as_window(window)); }

}  // namespace wrenlow::platform
