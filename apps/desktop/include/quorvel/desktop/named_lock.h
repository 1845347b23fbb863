#pragma once
// A value behind a mutex that carries a name, the way every shared piece of the desktop program
// is kept ("settings lock", "search lock", "queue lock", ...). A holder that leaves its guard by
// an exception marks the lock poisoned: what it guarded may be half changed, so the next taker
// ends the program with a message beginning with the lock's name rather than read it.

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace quorvel::desktop {

namespace detail {
// Writes "{name} poisoned: a thread failed while holding it" to standard error and aborts.
[[noreturn]] void die_poisoned(std::string_view name);
}  // namespace detail

template <class T>
class NamedLock {
 public:
  // Holds the lock while it lives; reads and changes the value through * and ->.
  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

    // Waits on `cv` with the lock released meanwhile, until `ready()` holds.
    template <class Ready>
    void wait(std::condition_variable& cv, Ready ready) {
      cv.wait(held_, ready);
      owner_->check();
    }
    // As `wait`, for at most `timeout`; whether `ready()` holds at the end.
    template <class Duration, class Ready>
    bool wait_for(std::condition_variable& cv, Duration timeout, Ready ready) {
      bool ok = cv.wait_for(held_, timeout, ready);
      owner_->check();
      return ok;
    }

   private:
    friend class NamedLock;
    explicit Guard(NamedLock* owner) : owner_(owner), held_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {
      owner_->check();
    }

    NamedLock* owner_;
    std::unique_lock<std::mutex> held_;
    int exceptions_;
  };

  explicit NamedLock(std::string name, T value = T{}) : name_(std::move(name)), value_(std::move(value)) {}
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Takes the lock, waiting for the holder; ends the program when the lock is poisoned.
  Guard lock() { return Guard(this); }

  // Runs `work` with the value under the lock and gives its result.
  template <class Work>
  decltype(auto) with(Work&& work) {
    Guard guard = lock();
    return std::forward<Work>(work)(*guard);
  }

  const std::string& name() const { return name_; }

 private:
  void check() const {
    if (poisoned_) detail::die_poisoned(name_);
  }

  std::string name_;
  std::mutex mutex_;
  T value_;
  bool poisoned_ = false;
};

}  // namespace quorvel::desktop
