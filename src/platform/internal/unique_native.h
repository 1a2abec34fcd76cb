// An owned native handle, closed when it goes out of scope: how the system's bodies hold what they
// open. Each body names its own kind (`Traits`: the handle's type, the value for none, which values
// are handles, and how one is closed). Private to src/platform.
#pragma once

#include <utility>

namespace wrenlow::platform::internal {

template <class Traits>
class UniqueNative {
 public:
  using Native = typename Traits::Native;

  UniqueNative() = default;
  explicit UniqueNative(Native native) : native_(native) {}
  UniqueNative(UniqueNative&& other) noexcept : native_(other.release()) {}
  UniqueNative& operator=(UniqueNative&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueNative(const UniqueNative&) = delete;
  UniqueNative& operator=(const UniqueNative&) = delete;
  ~UniqueNative() { reset(); }

  Native get() const { return native_; }
  bool valid() const { return Traits::valid(native_); }
  explicit operator bool() const { return valid(); }

  // Gives up ownership without closing.
  Native release() { return std::exchange(native_, Traits::none()); }
  // Closes the current handle (its close failure is not reported) and owns `native` instead.
  void reset(Native native = Traits::none()) {
    const Native old = std::exchange(native_, native);
    if (Traits::valid(old)) Traits::close(old);
  }

 private:
  Native native_ = Traits::none();
};

}  // namespace wrenlow::platform::internal
