// The app-window and packaged-app services on Windows, against windows of this test itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "platform/app_windows.h"
#include "platform/msix_activation.h"
#include "platform/system_info.h"

namespace wrenlow::platform {
namespace {

WindowId id_of(HWND window) { return WindowId{static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window))}; }

// A top-level window of a class of its own with two children, one of them without text.
class TestWindow {
 public:
  TestWindow() {
    WNDCLASSW cls{};
    cls.lpfnWndProc = ::DefWindowProcW;
    cls.hInstance = ::GetModuleHandleW(nullptr);
    cls.lpszClassName = kClass;
    ::RegisterClassW(&cls);
    window_ = ::CreateWindowExW(0, kClass, L"main", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200, nullptr, nullptr,
                                cls.hInstance, nullptr);
    if (window_ == nullptr) return;
    ::CreateWindowExW(0, L"STATIC", L"Codex failed to start", WS_CHILD | WS_VISIBLE, 0, 0, 100, 20, window_, nullptr,
                      cls.hInstance, nullptr);
    ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 20, 100, 20, window_, nullptr, cls.hInstance,
                      nullptr);
    ::CreateWindowExW(0, L"STATIC", L"错误 详情", WS_CHILD | WS_VISIBLE, 0, 40, 100, 20, window_, nullptr,
                      cls.hInstance, nullptr);
  }
  ~TestWindow() {
    if (window_ != nullptr) ::DestroyWindow(window_);
  }
  HWND get() const { return window_; }

  static constexpr const wchar_t* kClass = L"WrenlowTestWindow";

 private:
  HWND window_ = nullptr;
};

// The system lists the windows itself: it is given no registry folder.
const WindowRegistry kSystem{};

std::optional<TopLevelWindow> listed(HWND window) {
  for (const TopLevelWindow& w : list_top_level_windows(kSystem)) {
    if (w.id == id_of(window)) return w;
  }
  return std::nullopt;
}

TEST(WindowsAppWindowsTest, ListsOwnWindowsWithTheirClassStateAndChildTexts) {
  TestWindow window;
  ASSERT_NE(window.get(), nullptr);
  std::optional<TopLevelWindow> hidden = listed(window.get());
  ASSERT_TRUE(hidden.has_value());
  EXPECT_EQ(hidden->pid, current_process_id());
  EXPECT_EQ(hidden->class_name, "WrenlowTestWindow");
  EXPECT_FALSE(hidden->visible);
  EXPECT_FALSE(hidden->owner.has_value());

  ::ShowWindow(window.get(), SW_SHOWMINNOACTIVE);
  std::optional<TopLevelWindow> shown = listed(window.get());
  ASSERT_TRUE(shown.has_value());
  EXPECT_TRUE(shown->visible);
  EXPECT_TRUE(shown->iconic);
  restore_window(kSystem, WindowId{shown->id});
  EXPECT_FALSE(listed(window.get())->iconic);

  EXPECT_EQ(child_window_texts(kSystem, shown->id), (std::vector<std::string>{"Codex failed to start", "错误 详情"}));
}

TEST(WindowsAppWindowsTest, ACloseRequestArrivesAsWmClose) {
  TestWindow window;
  ASSERT_NE(window.get(), nullptr);
  ASSERT_TRUE(post_close_request(kSystem, id_of(window.get())).ok());
  MSG message{};
  bool closed = false;
  while (::PeekMessageW(&message, window.get(), 0, 0, PM_REMOVE)) closed |= message.message == WM_CLOSE;
  EXPECT_TRUE(closed);
  EXPECT_FALSE(post_close_request(kSystem, WindowId{0x7FFFFFF0}).ok()) << "no such window";
}

TEST(WindowsMsixActivationTest, AnUnknownAppIsRefused) {
  Result<std::uint32_t, MsixActivationFailure> refused =
      activate_packaged_app("Wrenlow.NoSuchPackage_0000000000000!App", "");
  ASSERT_FALSE(refused.ok());
  // The COM error reads as its message and "HRESULT(0x........)", not as a decimal os error.
  const std::string& text = refused.error().text;
  const std::size_t code = text.find(" HRESULT(0x");
  ASSERT_NE(code, std::string::npos) << text;
  EXPECT_GT(code, 0u) << text;
  EXPECT_EQ(text.find("(os error"), std::string::npos) << text;
}

}  // namespace
}  // namespace wrenlow::platform
