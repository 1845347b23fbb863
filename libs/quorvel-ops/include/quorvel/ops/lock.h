#pragma once
// The clean lock: at most one clean-up runs at a time on this machine, whichever program runs
// it. It is an exclusive advisory lock on `clean.lock` in the data folder; while held the file
// holds one line, "{holder}, process {pid}", so a refused taker can say who holds it. Nobody
// waits for it: a second taker is refused at once.

#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorvel/core/fd.h"
#include "quorvel/core/result.h"
#include "quorvel/core/state/pool.h"
#include "quorvel/core/state/store.h"
#include "quorvel/executor/recovery.h"

namespace quorvel::ops::lock {

// Why the clean lock was not taken.
class LockError {
 public:
  enum class Kind { Busy, Other };

  // Another taker holds the lock; `holder` is the trimmed text of the lock file, or "unknown".
  static LockError busy(std::string holder) { return {Kind::Busy, std::move(holder)}; }
  // The lock file, the journal or the recovery failed; `error` is that failure's text.
  static LockError other(std::string error) { return {Kind::Other, std::move(error)}; }

  Kind kind() const { return kind_; }
  // The holder text for `Busy`, the failure's text for `Other`.
  const std::string& text() const { return text_; }
  // "another cleanup is running ({holder}); try again when it is done" or
  // "the cleanup lock can't be taken: {error}"
  std::string message() const;

  bool operator==(const LockError&) const = default;

 private:
  LockError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// The held lock: its own open descriptor of `clean.lock`. Dropping it empties the file and
// releases the lock. Move-only.
class CleanLock {
 public:
  // Makes `data_dir` when missing, opens (or creates) `clean.lock` there and takes an exclusive
  // lock without waiting; once held, the file is emptied and given "{holder}, process {pid}".
  // `Busy` when another descriptor holds it, in this process or another; `Other` with the
  // system's text when the folder or file can't be made or opened or the lock call fails
  // otherwise.
  static quorvel::Result<CleanLock, LockError> try_take(const std::filesystem::path& data_dir,
                                                        std::string_view holder);

  CleanLock(CleanLock&&) noexcept = default;
  CleanLock& operator=(CleanLock&& other) noexcept;
  CleanLock(const CleanLock&) = delete;
  CleanLock& operator=(const CleanLock&) = delete;
  ~CleanLock();

 private:
  explicit CleanLock(core::Fd fd) : fd_(std::move(fd)) {}
  void release();
  core::Fd fd_;
};

// What `with_clean_lock` holds while its body runs. The journal is declared after the lock so
// that it goes back to the process's pool before the lock is released.
struct Held {
  CleanLock lock;
  core::LentStore store;
  std::vector<executor::run::RecoveredOperation> settled;
};

// Takes the lock, borrows a connection to `state.sqlite` in `data_dir` from the process's pool
// (`core::lend_store`: the process never closes its journal) and settles the operations an
// earlier run left unfinished. A journal or recovery failure gives `Other` and releases the lock.
quorvel::Result<Held, LockError> take_and_settle(const std::filesystem::path& data_dir, std::string_view holder);

// Runs `body(store, settled)` while holding the clean lock, after the journal is opened and
// interrupted operations are settled, and gives back the body's result; the journal goes back to
// the pool, then the lock is released, before returning. A `LockError` means the body did not run.
template <class Body>
auto with_clean_lock(const std::filesystem::path& data_dir, std::string_view holder, Body&& body)
    -> quorvel::Result<std::invoke_result_t<Body, core::Store&, std::vector<executor::run::RecoveredOperation>>,
                       LockError> {
  using R = std::invoke_result_t<Body, core::Store&, std::vector<executor::run::RecoveredOperation>>;
  auto held = take_and_settle(data_dir, holder);
  if (!held) return std::move(held).error();
  Held h = std::move(held).value();
  if constexpr (std::is_void_v<R>) {
    std::forward<Body>(body)(*h.store, std::move(h.settled));
    return {};
  } else {
    R result = std::forward<Body>(body)(*h.store, std::move(h.settled));
    return result;
  }
}

}  // namespace quorvel::ops::lock

namespace quorvel::ops {
using lock::CleanLock;
using lock::LockError;
using lock::with_clean_lock;
}  // namespace quorvel::ops
