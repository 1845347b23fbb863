#pragma once
// The desktop program's run-time: a few worker threads that run command tasks, and a blocking
// pool for work that sits on a thread (a scan, a clean-up, an external program, a pause).
//
// A command is a coroutine returning `Task<T>`. It is started with `Runtime::spawn`, which gives
// a `Handle<T>`; awaiting `runtime::blocking(f)` inside a task runs `f` on the blocking pool and
// lets the worker run other tasks meanwhile, so a task that waits never holds a worker. The
// main thread and background threads wait for a handle with `Handle::wait`. The blocking pool
// starts a thread whenever work arrives and none is free (up to `Options::max_blocking`), so
// work waiting for something another blocking call will do is never starved by it; threads left
// idle for `Options::keep_alive` end.
//
// A task's outcome is its value, or the text of an exception that escaped it (`e.what()`).
//
// Name the handle before awaiting it: g++ 12 destroys a lambda written inside a `co_await`
// expression twice, so what it captures (a shared pointer, a future) is released twice:
//   auto call = runtime::blocking([state] { ... });
//   auto outcome = co_await std::move(call);

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorvel/core/par.h"
#include "quorvel/ops/text_result.h"

namespace quorvel::desktop::runtime {

// What a task or blocking call gives: its value, or the text of the exception that escaped it.
template <class T>
using Outcome = ops::TextResult<T>;

class Runtime;

template <class T = void>
class Task;

namespace detail {

// The text of an escaped exception: `what()` of a standard exception, else "the task failed".
std::string exception_text(std::exception_ptr error);

// The run-time whose worker runs this thread; none on any other thread.
Runtime* current_worker_of();

// Where a task's result waits until the task ends, and what to do when it does.
template <class T>
struct PromiseBase {
  std::coroutine_handle<> continuation = std::noop_coroutine();
  std::exception_ptr error;

  std::suspend_always initial_suspend() noexcept { return {}; }
  // Hands the thread straight to whoever awaited the task.
  struct Final {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> done) noexcept {
      return done.promise().continuation;
    }
    void await_resume() noexcept {}
  };
  Final final_suspend() noexcept { return {}; }
  void unhandled_exception() { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase<T> {
  std::optional<T> value;
  Task<T> get_return_object();
  void return_value(T v) { value.emplace(std::move(v)); }
  T take() {
    if (this->error) std::rethrow_exception(this->error);
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase<void> {
  Task<void> get_return_object();
  void return_void() {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

// A lazy coroutine: it starts when awaited (running on the awaiting thread) or when spawned,
// and an exception escaping it is thrown again where it is awaited.
template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;

  explicit Task(std::coroutine_handle<promise_type> coroutine) : coroutine_(coroutine) {}
  Task(Task&& other) noexcept : coroutine_(std::exchange(other.coroutine_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (coroutine_) coroutine_.destroy();
      coroutine_ = std::exchange(other.coroutine_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (coroutine_) coroutine_.destroy();
  }

  auto operator co_await() && noexcept {
    struct Awaiter {
      std::coroutine_handle<promise_type> coroutine;
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        coroutine.promise().continuation = awaiting;
        return coroutine;
      }
      T await_resume() { return coroutine.promise().take(); }
    };
    return Awaiter{coroutine_};
  }

 private:
  std::coroutine_handle<promise_type> coroutine_;
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

// Resumes `coroutine` on one of `runtime`'s workers.
void resume_on(Runtime& runtime, std::coroutine_handle<> coroutine);

// The meeting place of one task or blocking call and the one who waits for it.
template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<Outcome<T>> outcome;
  std::coroutine_handle<> waiter;
  Runtime* waiter_runtime = nullptr;

  void finish(Outcome<T> result) {
    std::coroutine_handle<> resume;
    Runtime* on = nullptr;
    {
      std::lock_guard lock(mutex);
      outcome.emplace(std::move(result));
      resume = std::exchange(waiter, {});
      on = waiter_runtime;
    }
    ended.notify_all();
    if (resume) resume_on(*on, resume);
  }
};

// A coroutine that starts when resumed and frees itself when it ends.
struct Detached {
  struct promise_type {
    Detached get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
  std::coroutine_handle<promise_type> coroutine;
};

}  // namespace detail

// The result of a spawned task or blocking call, waited for once: by a thread outside the
// run-time's workers with `wait`, or by a task with `co_await`.
template <class T>
class [[nodiscard]] Handle {
 public:
  explicit Handle(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  // Blocks this thread until the task ends. Never call it on a worker: it would hold the
  // worker the task may need.
  Outcome<T> wait() && {
    assert(detail::current_worker_of() == nullptr);
    std::unique_lock lock(shared_->mutex);
    shared_->ended.wait(lock, [&] { return shared_->outcome.has_value(); });
    return std::move(*shared_->outcome);
  }

  // Whether the task has ended.
  bool done() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->outcome.has_value();
  }

  // Suspends the awaiting task until the task ends; it goes on on a worker.
  auto operator co_await() && noexcept {
    struct Awaiter {
      std::shared_ptr<detail::Shared<T>> shared;
      bool await_ready() {
        std::lock_guard lock(shared->mutex);
        return shared->outcome.has_value();
      }
      bool await_suspend(std::coroutine_handle<> awaiting) {
        std::lock_guard lock(shared->mutex);
        if (shared->outcome) return false;
        shared->waiter = awaiting;
        shared->waiter_runtime = detail::current_worker_of();
        assert(shared->waiter_runtime != nullptr);
        return true;
      }
      Outcome<T> await_resume() {
        std::lock_guard lock(shared->mutex);
        return std::move(*shared->outcome);
      }
    };
    return Awaiter{shared_};
  }

 private:
  std::shared_ptr<detail::Shared<T>> shared_;
};

struct Options {
  unsigned workers = core::par::workers();  // at least one is started
  std::size_t max_blocking = 512;            // blocking threads alive at once; at least one
  std::chrono::nanoseconds keep_alive = std::chrono::seconds(10);
};

class Runtime {
 public:
  // Starts the workers; a thread that can't be started stops the program.
  explicit Runtime(Options options = {});
  // Waits until every task spawned and every blocking call made has ended, then stops the
  // threads. A task that never ends keeps it waiting.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on the workers.
  template <class T>
  Handle<T> spawn(Task<T> task) {
    auto shared = std::make_shared<detail::Shared<T>>();
    started();
    auto root = run_root(std::move(task), shared, this);
    resume_on_worker(root.coroutine);
    return Handle<T>(std::move(shared));
  }

  // Runs `work` on the blocking pool; callable from any thread.
  template <class F>
  Handle<std::invoke_result_t<F&>> blocking(F work) {
    using R = std::invoke_result_t<F&>;
    auto shared = std::make_shared<detail::Shared<R>>();
    started();
    post_blocking([this, shared, work = std::move(work)]() mutable {
      shared->finish(call(work));
      ended();
    });
    return Handle<R>(std::move(shared));
  }

  // Spawns `task` and waits for it on this thread (not a worker).
  template <class T>
  Outcome<T> block_on(Task<T> task) {
    return spawn(std::move(task)).wait();
  }

  // Blocking threads alive now, idle or busy.
  std::size_t blocking_threads() const;

 private:
  friend void detail::resume_on(Runtime&, std::coroutine_handle<>);

  template <class F>
  static Outcome<std::invoke_result_t<F&>> call(F& work) {
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        work();
        return {};
      } else {
        return work();
      }
    } catch (...) {
      return detail::exception_text(std::current_exception());
    }
  }

  template <class T>
  static detail::Detached run_root(Task<T> task, std::shared_ptr<detail::Shared<T>> shared, Runtime* runtime) {
    std::optional<Outcome<T>> outcome;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        outcome.emplace();
      } else {
        outcome.emplace(co_await std::move(task));
      }
    } catch (...) {
      outcome.emplace(detail::exception_text(std::current_exception()));
    }
    shared->finish(std::move(*outcome));
    runtime->ended();
  }

  void started();
  void ended();
  void resume_on_worker(std::coroutine_handle<> coroutine);
  void post_blocking(std::function<void()> work);
  void work_loop();
  void blocking_loop();

  const Options options_;
  std::vector<std::thread> workers_;

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;      // workers: a coroutine to resume, or stop
  std::condition_variable blocking_ready_;  // blocking threads: work, or stop
  std::condition_variable changed_;         // the destructor: pending work ended, threads gone
  std::deque<std::coroutine_handle<>> resumable_;
  std::deque<std::function<void()>> blocking_work_;
  std::size_t pending_ = 0;  // tasks and blocking calls not yet ended
  std::size_t blocking_alive_ = 0;
  std::size_t blocking_idle_ = 0;      // waiting for work
  std::size_t blocking_starting_ = 0;  // started, not yet looking for work
  bool stopping_ = false;
};

// The run-time whose worker runs the calling task. Only inside a task.
inline Runtime& current() {
  Runtime* runtime = detail::current_worker_of();
  assert(runtime != nullptr);
  return *runtime;
}

// Runs `work` on the blocking pool of the run-time whose worker runs the calling task; await
// the handle. Only inside a task.
template <class F>
Handle<std::invoke_result_t<F&>> blocking(F work) {
  return current().blocking(std::move(work));
}

// Where the program reads the time. Tests put in clocks of their own.
struct Clock {
  std::function<std::chrono::steady_clock::time_point()> monotonic;
  std::function<std::int64_t()> now_ms;

  // The system's monotonic clock and wall-clock milliseconds since the epoch.
  static Clock system();
};

// Waits `pause` on the monotonic clock, or less once `stop` is asked; whether to go on (no stop
// was asked). For the program's own long-lived threads.
bool pause_for(std::chrono::milliseconds pause, const std::stop_token& stop);

}  // namespace quorvel::desktop::runtime
