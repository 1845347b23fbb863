// Disk snapshots taken after scans, and their thinning.

#include "quorvel/core/state/snapshots.h"

#include <limits>
#include <set>

#include "quorvel/core/state/store.h"

namespace quorvel::core::state {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kKeepAllBelowMs = 2 * kDayMs;      // 48 hours
constexpr std::int64_t kDailyBelowMs = 90 * kDayMs;       // 90 days
constexpr std::int64_t kWeeklyBelowMs = 365 * kDayMs;     // 365 days

std::int64_t held(std::uint64_t v) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(v > kMax ? kMax : v);
}

std::uint64_t unheld(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::vector<std::int64_t> snapshots_to_thin(const std::vector<std::pair<std::int64_t, std::int64_t>>& newest_first,
                                            std::int64_t now_ms) {
  std::set<std::pair<int, std::int64_t>> seen;  // (period in days, slot)
  std::vector<std::int64_t> marked;
  for (const auto& [id, at] : newest_first) {
    // A damaged row may hold a time so far from now that the difference leaves the 64-bit
    // range; such a snapshot is as old (or as new) as can be, not wrapped round to the other side.
    std::int64_t age = 0;
    if (__builtin_sub_overflow(now_ms, at, &age)) {
      age = at < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    if (age < kKeepAllBelowMs) continue;
    const int days = age < kDailyBelowMs ? 1 : age < kWeeklyBelowMs ? 7 : 30;
    const std::pair<int, std::int64_t> slot{days, floor_div(at, days * kDayMs)};
    if (!seen.insert(slot).second) marked.push_back(id);
  }
  return marked;
}

Result<std::int64_t> Store::record_snapshot(const Snapshot& snapshot) {
  auto tx = TRY(sqlite::Transaction::begin(db_));
  {
    auto insert = TRY(db_.cached("INSERT INTO snapshots (at, scope_json, free_bytes) VALUES (?1, ?2, ?3)"));
    TRY(insert.bind(1, snapshot.at));
    TRY(insert.bind(2, snapshot.scope_json));
    if (snapshot.free_bytes) {
      TRY(insert.bind(3, held(*snapshot.free_bytes)));
    } else {
      TRY(insert.bind_null(3));
    }
    TRY(insert.run());
  }
  const std::int64_t id = db_.last_insert_rowid();
  auto item = TRY(db_.cached(
      "INSERT INTO snapshot_items (snapshot_id, key, kind, agent, project, bytes)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  for (const auto& it : snapshot.items) {
    TRY(item.bind(1, id));
    TRY(item.bind(2, it.key));
    TRY(item.bind(3, it.kind));
    TRY(item.bind(4, it.agent));
    TRY(item.bind(5, it.project));
    TRY(item.bind(6, held(it.bytes)));
    TRY(item.run());
  }
  TRY(tx.commit());
  return id;
}

Result<std::vector<Snapshot>> Store::snapshots_since(std::int64_t since_ms) {
  // Read in one transaction, so that a snapshot and its items come from one state of the file.
  TRY(db_.exec("BEGIN DEFERRED"));
  struct EndRead {
    sqlite::Connection& db;
    ~EndRead() { (void)db.exec("COMMIT"); }
  } end_read{db_};

  std::vector<std::pair<std::int64_t, Snapshot>> rows;
  {
    auto select = TRY(db_.cached(
        "SELECT id, at, scope_json, free_bytes FROM snapshots\n"
        "WHERE at >= ?1 ORDER BY at, id"));
    TRY(select.bind(1, since_ms));
    while (TRY(select.step())) {
      Snapshot s;
      const std::int64_t id = TRY(select.integer(0));
      s.at = TRY(select.integer(1));
      s.scope_json = TRY(select.text(2));
      if (auto free = TRY(select.optional_integer(3))) s.free_bytes = unheld(*free);
      rows.emplace_back(id, std::move(s));
    }
  }
  auto items = TRY(db_.cached("SELECT key, kind, agent, project, bytes FROM snapshot_items WHERE snapshot_id = ?1"));
  std::vector<Snapshot> out;
  out.reserve(rows.size());
  for (auto& [id, s] : rows) {
    TRY(items.bind(1, id));
    while (TRY(items.step())) {
      SnapshotItem it;
      it.key = TRY(items.text(0));
      it.kind = TRY(items.text(1));
      it.agent = TRY(items.optional_text(2));
      it.project = TRY(items.optional_text(3));
      it.bytes = unheld(TRY(items.integer(4)));
      s.items.push_back(std::move(it));
    }
    items.reset();
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::uint64_t> Store::thin_snapshots(std::int64_t now_ms) {
  // One transaction: the rows are judged and deleted in one state of the file, and the whole
  // thinning is one commit rather than one per snapshot.
  auto tx = TRY(sqlite::Transaction::begin(db_));
  std::vector<std::pair<std::int64_t, std::int64_t>> rows;
  {
    auto select = TRY(db_.cached("SELECT id, at FROM snapshots ORDER BY at DESC, id DESC"));
    while (TRY(select.step())) rows.emplace_back(TRY(select.integer(0)), TRY(select.integer(1)));
  }
  const auto marked = snapshots_to_thin(rows, now_ms);
  auto del = TRY(db_.cached("DELETE FROM snapshots WHERE id = ?1"));
  for (std::int64_t id : marked) {
    TRY(del.bind(1, id));
    TRY(del.run());
  }
  TRY(tx.commit());
  return static_cast<std::uint64_t>(marked.size());
}

}  // namespace quorvel::core::state
