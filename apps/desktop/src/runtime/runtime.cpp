/*
 * Runs coroutines on a fixed set of worker threads, and blocking calls on a second set that grows
 * on demand and shrinks after idling. One mutex guards both queues, the counters and the stop
 * flag, and is released while a coroutine or call runs. Calls to started and ended must pair up,
 * because the destructor waits for the pending count to reach zero before it stops the threads.
 */
#include "quorvel/desktop/runtime.h"

#include <algorithm>

#include "quorvel/core/time.h"

namespace quorvel::desktop::runtime {

namespace {
thread_local Runtime* tl_worker_of = nullptr;
}  // namespace

namespace detail {

std::string exception_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "the task failed";
  }
}

Runtime* current_worker_of() { return tl_worker_of; }

void resume_on(Runtime& runtime, std::coroutine_handle<> coroutine) { runtime.resume_on_worker(coroutine); }

}  // namespace detail

Runtime::Runtime(Options options) : options_(options) {
  const unsigned count = std::max(1u, options_.workers);
  workers_.reserve(count);
  for (unsigned i = 0; i < count; ++i) workers_.push_back(core::par::detail::spawn([this] { work_loop(); }));
}

Runtime::~Runtime() {
  std::unique_lock lock(mutex_);
  // Pending tasks may still need both kinds of thread, so stopping is announced only after the
  // last one has ended.
  changed_.wait(lock, [&] { return pending_ == 0; });
  stopping_ = true;
  work_ready_.notify_all();
  blocking_ready_.notify_all();
  // Blocking threads are detached: the last thing each does is leave its count under the lock.
  changed_.wait(lock, [&] { return blocking_alive_ == 0; });
  // Workers need the mutex to see the stop flag and leave; joining them with it held would
  // deadlock.
  lock.unlock();
  for (auto& worker : workers_) worker.join();
}

std::size_t Runtime::blocking_threads() const {
  std::lock_guard lock(mutex_);
  return blocking_alive_;
}

void Runtime::started() {
  std::lock_guard lock(mutex_);
  ++pending_;
}

void Runtime::ended() {
  std::lock_guard lock(mutex_);
  // Notified under the lock, so the destructor cannot go on to free changed_ while this thread is
  // still using it.
  if (--pending_ == 0) changed_.notify_all();
}

void Runtime::resume_on_worker(std::coroutine_handle<> coroutine) {
  {
    std::lock_guard lock(mutex_);
    resumable_.push_back(coroutine);
  }
  work_ready_.notify_one();
}

void Runtime::work_loop() {
  tl_worker_of = this;
  std::unique_lock lock(mutex_);
  while (true) {
    work_ready_.wait(lock, [&] { return stopping_ || !resumable_.empty(); });
    // Stopping alone does not end the loop: handles already queued are resumed first.
    if (resumable_.empty()) return;
    auto next = resumable_.front();
    resumable_.pop_front();
    lock.unlock();
    next.resume();
    lock.lock();
  }
}

void Runtime::post_blocking(std::function<void()> work) {
  std::unique_lock lock(mutex_);
  blocking_work_.push_back(std::move(work));
  // Every queued call needs a thread of its own that is free or about to be: the call may wait
  // for another one queued behind it.
  if (blocking_idle_ + blocking_starting_ >= blocking_work_.size()) {
    blocking_ready_.notify_one();
    return;
  }
  // At the limit the call stays queued until a running thread comes back for more work.
  if (blocking_alive_ >= std::max<std::size_t>(1, options_.max_blocking)) return;
  ++blocking_alive_;
  // Counted before the thread exists, so that the next post sees it coming and the limit holds.
  ++blocking_starting_;
  lock.unlock();
  core::par::detail::spawn([this] { blocking_loop(); }).detach();
}

void Runtime::blocking_loop() {
  std::unique_lock lock(mutex_);
  --blocking_starting_;
  while (true) {
    if (blocking_work_.empty()) {
      ++blocking_idle_;
      const bool woken = blocking_ready_.wait_for(lock, options_.keep_alive,
                                                  [&] { return stopping_ || !blocking_work_.empty(); });
      --blocking_idle_;
      if (!woken || blocking_work_.empty()) break;
    }
    auto work = std::move(blocking_work_.front());
    blocking_work_.pop_front();
    lock.unlock();
    work();
    work = nullptr;  // what the call captured goes before the thread looks for more
    lock.lock();
  }
  --blocking_alive_;
  changed_.notify_all();
}

Clock Clock::system() {
  return {[] { return std::chrono::steady_clock::now(); }, [] { return core::time::now_ms(); }};
}

bool pause_for(std::chrono::milliseconds pause, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // The predicate is always false, so a spurious wakeup cannot cut the pause short; only the
  // timeout or a stop request ends it.
  woken.wait_for(lock, stop, pause, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace quorvel::desktop::runtime
