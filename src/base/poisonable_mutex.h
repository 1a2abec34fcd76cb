// A mutex that remembers that a holder ended abnormally. When a guard is released while an
// exception is unwinding through its owner, the data it protected may be half-changed, so the
// mutex is marked broken for good; later holders still get in (and may look at the data) but are
// told, and several callers answer a broken lock with a message of their own.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace wrenlow {

template <class T = std::monostate>
class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          exceptions_at_lock_(other.exceptions_at_lock_),
          was_broken_(other.was_broken_) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        exceptions_at_lock_ = other.exceptions_at_lock_;
        was_broken_ = other.was_broken_;
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    // True when the mutex was already broken when this guard took it.
    bool broken() const { return was_broken_; }

    T& operator*() const { return owner_->data_; }
    T* operator->() const { return &owner_->data_; }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex& owner)
        : owner_(&owner),
          exceptions_at_lock_(std::uncaught_exceptions()),
          was_broken_(owner.broken_.load(std::memory_order_acquire)) {}

    void release() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_at_lock_) {
        owner_->broken_.store(true, std::memory_order_release);
      }
      owner_->mutex_.unlock();
      owner_ = nullptr;
    }

    PoisonableMutex* owner_;
    int exceptions_at_lock_;
    bool was_broken_;
  };

  PoisonableMutex() = default;
  explicit PoisonableMutex(T initial) : data_(std::move(initial)) {}
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  // Waits for the mutex. Check `broken()` on the guard before trusting the data.
  Guard lock() {
    mutex_.lock();
    return Guard(*this);
  }

  // None when another holder has it right now; otherwise a guard as from lock().
  std::optional<Guard> try_lock() {
    if (!mutex_.try_lock()) return std::nullopt;
    return std::optional<Guard>(Guard(*this));
  }

  bool is_broken() const { return broken_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
  T data_{};
};

}  // namespace wrenlow
