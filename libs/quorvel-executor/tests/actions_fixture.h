#pragma once
// A journal in a temporary folder for the action runners' tests, with its events read back in
// order, and planned actions made from a target and a method.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/core/json.h"
#include "quorvel/core/state/sqlite.h"
#include "quorvel/core/state/store.h"
#include "quorvel/executor/outcome.h"
#include "quorvel/executor/plan.h"
#include "testkit.h"

namespace quorvel::executor::run::testing {

namespace fs = std::filesystem;

inline core::FileId id_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

inline plan::PlannedAction planned(plan::Target target, plan::Method method, core::OperationKind kind,
                                   std::optional<core::FileId> id = std::nullopt, std::uint64_t bytes = 0) {
  plan::PlannedAction action{std::move(target), std::move(method), {}, {}, 0, false, {}};
  action.assessment.target = action.target.path();
  action.assessment.operation = kind;
  action.fingerprint.id = id;
  action.estimated_bytes = bytes;
  return action;
}

// One event as the journal keeps it.
struct Event {
  std::string step;
  core::Json detail;
};

class Journal {
 public:
  explicit Journal(const fs::path& folder) : path_(folder / "state.sqlite"), store_(open(path_)) {}

  core::Store& store() { return store_; }

  // A new planned operation of `kind`, and its journal entry.
  JournalEntry entry(core::OperationKind kind = core::OperationKind::clean_artifact) {
    auto id = store_.create_operation_in(kind, core::Json::object(), std::nullopt);
    EXPECT_TRUE(id) << (id ? "" : id.error().message());
    return JournalEntry{JournalEntry::Journalled{id ? *id : 0}};
  }

  // The operation's events after its "planned" one, in order.
  std::vector<Event> events(const JournalEntry& entry) {
    std::vector<Event> out;
    auto db = core::sqlite::Connection::open(path_, SQLITE_OPEN_READONLY);
    EXPECT_TRUE(db);
    auto stmt = db->prepare("SELECT step, detail_json FROM operation_events WHERE operation_id = ?1 ORDER BY id");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind(1, *entry.operation_id()));
    while (stmt->step().value_or(false)) {
      Event e{stmt->text(0).value_or(""), core::Json::parse(stmt->text(1).value_or("null"))};
      if (e.step != "planned") out.push_back(std::move(e));
    }
    return out;
  }

  std::vector<std::string> steps(const JournalEntry& entry) {
    std::vector<std::string> out;
    for (auto& e : events(entry)) out.push_back(e.step);
    return out;
  }

 private:
  static core::Store open(const fs::path& path) {
    auto store = core::Store::open(path);
    if (!store) throw std::runtime_error(store.error().message());
    return std::move(*store);
  }
  fs::path path_;
  core::Store store_;
};

}  // namespace quorvel::executor::run::testing
