/*
 * Builds the context the safety checks read from: fixed inputs, one clock reading taken in `make`,
 * and two answers worked out on demand and then shared. The `with_...` methods run on an expiring
 * context and hand it on, so setup reads as one chain. After setup, the const methods here change
 * nothing but the two cells, each under its own mutex.
 */
#include "quorvel/safety/context.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "quorvel/core/time.h"

namespace quorvel::safety {

namespace fs = std::filesystem;

// A once-only cell. The lock is held while the reader runs, so callers that come meanwhile wait
// for its value instead of reading the version use a second time.
struct SafetyContext::Slot {
  mutable std::mutex lock;
  // Kept apart from `value` because null is a valid answer: a reader that returned null is not run
  // again.
  bool filled = false;
  std::shared_ptr<const VersionCheck> value;
};

// The same once-only cell for the borrowed object folders.
struct SafetyContext::Borrowed {
  mutable std::mutex lock;
  // Needs no flag: a filled cell is never null, even when the list in it is empty.
  std::shared_ptr<const std::vector<BorrowedObjects>> value;
};

SafetyContext::SafetyContext(const core::ScanScope& scope, const core::ProtectionList& protections,
                             const adapters::activity::ActivityIndex& activity)
    : scope(scope),
      protections(protections),
      activity(activity),
      slot_(std::make_unique<Slot>()),
      borrowed_(std::make_unique<Borrowed>()) {}

// Defaulted here, where Slot and Borrowed are complete types, as destroying the unique_ptrs needs.
// A moved-from context has null cells, so its cell methods must not be called.
SafetyContext::SafetyContext(SafetyContext&&) noexcept = default;
SafetyContext::~SafetyContext() = default;

SafetyContext SafetyContext::make(const core::ScanScope& scope, const core::ProtectionList& protections,
                                  const adapters::activity::ActivityIndex& activity) {
  SafetyContext context(scope, protections, activity);
  context.now_ms = core::time::now_ms();
  return context;
}

SafetyContext SafetyContext::with_known_git_dirs(std::vector<fs::path> dirs) && {
  std::sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  known_git_dirs = std::move(dirs);
  return std::move(*this);
}

SafetyContext SafetyContext::with_processes_looked_at_now() && {
  processes_now = true;
  return std::move(*this);
}

SafetyContext SafetyContext::with_unverified(std::vector<adapters::UnverifiedAgent> agents) && {
  unverified = std::move(agents);
  return std::move(*this);
}

SafetyContext SafetyContext::with_version_use(std::shared_ptr<const VersionCheck> use) && {
  {
    // The first value wins: a filled cell ignores `use`. A null `use` also fills it, and then no
    // reader runs.
    std::lock_guard guard(slot_->lock);
    if (!slot_->filled) {
      slot_->value = std::move(use);
      slot_->filled = true;
    }
  }
  return std::move(*this);
}

SafetyContext SafetyContext::with_version_reading(VersionReading reading) && {
  read_versions = std::move(reading);
  return std::move(*this);
}

bool SafetyContext::is_unverified(const core::AgentKind& agent) const {
  return std::any_of(unverified.begin(), unverified.end(),
                     [&](const adapters::UnverifiedAgent& u) { return u.agent == agent; });
}

std::shared_ptr<const VersionCheck> SafetyContext::version_use(const VersionReader& read) const {
  std::lock_guard guard(slot_->lock);
  if (!slot_->filled) {
    // If `read` throws, the cell stays unfilled and the next caller tries again. `read` must not
    // ask this context for the version use, since the mutex is not recursive.
    slot_->value = read();
    slot_->filled = true;
  }
  return slot_->value;
}

// Only peeks, though it waits for a running reader. Null means either nothing read yet or a reader
// that answered null.
std::shared_ptr<const VersionCheck> SafetyContext::version_use() const {
  std::lock_guard guard(slot_->lock);
  return slot_->value;
}

std::shared_ptr<const std::vector<BorrowedObjects>> SafetyContext::borrowed_objects(
    const BorrowingReader& read) const {
  std::lock_guard guard(borrowed_->lock);
  if (!borrowed_->value) borrowed_->value = std::make_shared<const std::vector<BorrowedObjects>>(read());
  return borrowed_->value;
}

}  // namespace quorvel::safety
