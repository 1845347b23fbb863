#pragma once
// A journal connection that commits without waiting for the disk for a while.

#include <cstdint>
#include <string>
#include <utility>

#include "quorvel/core/error.h"
#include "quorvel/core/state/sqlite.h"

namespace quorvel::core::state {

// Commits without waiting for the disk while it lives, then puts the connection's setting back.
// Needs no transaction open on either side. A power cut may then undo the last commits, never
// tear one: the write-ahead log keeps the file whole, and the next commit that does wait for the
// disk makes these lasting too.
class CommitsWithoutSync {
 public:
  static Result<CommitsWithoutSync> begin(sqlite::Connection& db) {
    const std::int64_t was = TRY(db.pragma_integer("synchronous"));
    if (was <= 1) return CommitsWithoutSync(nullptr, was);  // OFF or NORMAL already
    TRY(db.exec("PRAGMA synchronous = NORMAL"));
    return CommitsWithoutSync(&db, was);
  }
  CommitsWithoutSync(CommitsWithoutSync&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), was_(other.was_) {}
  CommitsWithoutSync& operator=(CommitsWithoutSync&&) = delete;
  ~CommitsWithoutSync() {
    if (db_) (void)db_->exec("PRAGMA synchronous = " + std::to_string(was_));
  }

 private:
  CommitsWithoutSync(sqlite::Connection* db, std::int64_t was) : db_(db), was_(was) {}
  sqlite::Connection* db_;
  std::int64_t was_;
};

}  // namespace quorvel::core::state
