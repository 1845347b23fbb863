#pragma once
// Journal connections kept open for the life of the process. Code that needs the journal for a
// while (a clean-up under the clean lock) borrows one and gives it back instead of opening and
// closing its own each time: the process keeps its hold on the file, and SQLite's locks, from
// its first use of the journal to its end.

#include <filesystem>
#include <memory>

#include "quorvel/core/result.h"
#include "quorvel/core/state/store.h"

namespace quorvel::core::state {

// A connection borrowed from the pool; it goes back, open, when this object goes away.
// Move-only; used by one thread at a time, like any `Store`.
class LentStore {
 public:
  struct Entry;

  LentStore(LentStore&&) noexcept;
  LentStore& operator=(LentStore&&) noexcept;
  LentStore(const LentStore&) = delete;
  LentStore& operator=(const LentStore&) = delete;
  ~LentStore();

  Store& operator*() const;
  Store* operator->() const;

 private:
  friend Result<LentStore> lend_store(const std::filesystem::path& path);
  explicit LentStore(std::unique_ptr<Entry> entry);
  void give_back();

  std::unique_ptr<Entry> entry_;
};

// Lends a connection to the journal at `path`: one an earlier borrower gave back, when it still
// names the file now at `path` (a journal deleted or replaced since is not written through an old
// connection; such a connection is closed), else a new one from `Store::open`, failing as that
// does. Safe to call from any thread.
Result<LentStore> lend_store(const std::filesystem::path& path);

}  // namespace quorvel::core::state

namespace quorvel::core {
using state::lend_store;
using state::LentStore;
}  // namespace quorvel::core
