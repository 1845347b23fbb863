#pragma once
// The program's own connection to the journal, behind its named lock ("store lock"), kept on the
// file the clean lock's writers use. Writers borrow a connection to whatever file is at the
// journal's path when they start; a connection held since start-up would go on reading a
// journal deleted or replaced since (the old file lives on while it is open), so every taker
// first looks at the path and, when another file (or none) is there, opens the one there, as a
// writer would, making it when it is missing.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "quorvel/core/fs_identity.h"
#include "quorvel/core/state/store.h"
#include "quorvel/desktop/named_lock.h"

namespace quorvel::desktop {

class JournalLock {
 private:
  // The connection and the file it was opened on.
  struct Held {
    std::filesystem::path path;
    core::Store store;
    std::optional<core::FileId> file;

    // Moves to the file now at `path` when that is not the one held. A journal that can't be
    // opened keeps the old connection: readers then answer from it rather than fail.
    void follow();
  };

 public:
  // Holds the lock and the current connection while it lives.
  class Guard {
   public:
    core::Store& operator*() { return inner_->store; }
    core::Store* operator->() { return &inner_->store; }

   private:
    friend class JournalLock;
    explicit Guard(NamedLock<Held>& lock) : inner_(lock.lock()) { inner_->follow(); }
    NamedLock<Held>::Guard inner_;
  };

  // `store` is the connection just opened on the journal at `path`.
  JournalLock(std::string name, std::filesystem::path path, core::Store store);

  Guard lock() { return Guard(held_); }

  // Runs `work` with the current connection under the lock and gives its result.
  template <class Work>
  decltype(auto) with(Work&& work) {
    Guard guard = lock();
    return std::forward<Work>(work)(*guard);
  }

 private:
  NamedLock<Held> held_;
};

}  // namespace quorvel::desktop
