#pragma once
// A mutex that remembers a holder that left abnormally (its guard destroyed while an exception
// unwound the stack). The flag is never cleared; every later holder is told.
#include <exception>
#include <mutex>
#include <utility>

namespace vz {

template <class T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)), exceptions_at_entry_(o.exceptions_at_entry_),
          was_poisoned_(o.was_poisoned_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() { release(); }

    // True when an earlier holder ended abnormally; the guard still holds the lock.
    bool poisoned() const { return was_poisoned_; }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

    void release() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
      owner_->m_.unlock();
      owner_ = nullptr;
    }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex* owner)
        : owner_(owner), exceptions_at_entry_(std::uncaught_exceptions()),
          was_poisoned_(owner->poisoned_) {}
    PoisonMutex* owner_;
    int exceptions_at_entry_;
    bool was_poisoned_;
  };

  PoisonMutex() = default;
  template <class... A>
  explicit PoisonMutex(std::in_place_t, A&&... a) : value_(std::forward<A>(a)...) {}

  Guard lock() {
    m_.lock();
    return Guard(this);
  }

  bool is_poisoned() {
    std::lock_guard<std::mutex> g(m_);
    return poisoned_;
  }

 private:
  std::mutex m_;
  bool poisoned_ = false;  // guarded by m_
  T value_{};
};

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

}  // namespace vz
