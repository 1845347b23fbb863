// The usage cache: data derived from a file, kept with the size and time it had when read.

#include <utility>

#include "commits_without_sync.h"
#include "quorvel/core/state/store.h"
#include "quorvel/core/text.h"

namespace quorvel::core::state {

namespace {

constexpr std::string_view kUpsert =
    "INSERT INTO usage_files (path, size, mtime_ms, data) VALUES (?1, ?2, ?3, ?4)\n"
    "ON CONFLICT(path) DO UPDATE SET size = ?2, mtime_ms = ?3, data = ?4";

Result<void> upsert(sqlite::Statement& stmt, const std::filesystem::path& path, std::int64_t size,
                    std::int64_t mtime_ms, std::string_view data) {
  TRY(stmt.bind(1, text::display(path)));
  TRY(stmt.bind(2, size));
  TRY(stmt.bind(3, mtime_ms));
  TRY(stmt.bind(4, data));
  return stmt.run();
}

// The stored paths that are not in `keep`.
Result<std::vector<std::string>> paths_not_kept(sqlite::Connection& db, const std::set<std::string>& keep) {
  auto select = TRY(db.cached("SELECT path FROM usage_files"));
  std::vector<std::string> out;
  while (TRY(select.step())) {
    std::string path = TRY(select.text(0));
    if (!keep.count(path)) out.push_back(std::move(path));
  }
  return out;
}

}  // namespace

Result<std::optional<std::string>> Store::usage_file(const std::filesystem::path& path, std::int64_t size,
                                                     std::int64_t mtime_ms) {
  auto select = TRY(db_.cached("SELECT data FROM usage_files WHERE path = ?1 AND size = ?2 AND mtime_ms = ?3"));
  TRY(select.bind(1, text::display(path)));
  TRY(select.bind(2, size));
  TRY(select.bind(3, mtime_ms));
  if (!TRY(select.step())) return std::optional<std::string>();
  return std::optional<std::string>(TRY(select.text(0)));
}

Result<std::vector<UsageFileRow>> Store::usage_files() {
  auto select = TRY(db_.cached("SELECT path, size, mtime_ms, data FROM usage_files"));
  std::vector<UsageFileRow> out;
  while (TRY(select.step())) {
    UsageFileRow row;
    row.path = TRY(select.text(0));
    row.size = TRY(select.integer(1));
    row.mtime_ms = TRY(select.integer(2));
    row.data = TRY(select.text(3));
    out.push_back(std::move(row));
  }
  return out;
}

Result<void> Store::put_usage_file(const std::filesystem::path& path, std::int64_t size, std::int64_t mtime_ms,
                                   std::string_view data) {
  auto stmt = TRY(db_.cached(kUpsert));
  return upsert(stmt, path, size, mtime_ms, data);
}

Result<void> Store::put_usage_files(const std::vector<UsageFileRow>& rows) {
  if (rows.empty()) return {};
  // Each row can be read again from its file, so losing the batch to a power cut costs only that
  // reading, while waiting for the disk costs every report: the batch commits without waiting.
  // One commit for the whole batch, all of it or none.
  auto no_sync = TRY(CommitsWithoutSync::begin(db_));
  auto tx = TRY(sqlite::Transaction::begin(db_));
  {
    auto stmt = TRY(db_.cached(kUpsert));
    for (const UsageFileRow& row : rows) TRY(upsert(stmt, row.path, row.size, row.mtime_ms, row.data));
  }
  return tx.commit();
}

Result<std::uint64_t> Store::keep_usage_files(const std::set<std::string>& keep) {
  // Most reports find the rows they keep: then no write transaction is begun at all.
  if (TRY(paths_not_kept(db_, keep)).empty()) return 0;
  // One transaction for the whole pruning: all of it or none, and one commit, which need not
  // wait for the disk either (a row back after a power cut goes with the next pruning). The rows
  // are listed again under the write lock, as another program may have changed them meanwhile.
  auto no_sync = TRY(CommitsWithoutSync::begin(db_));
  auto tx = TRY(sqlite::Transaction::begin(db_));
  const std::vector<std::string> gone = TRY(paths_not_kept(db_, keep));
  auto del = TRY(db_.cached("DELETE FROM usage_files WHERE path = ?1"));
  std::uint64_t deleted = 0;
  for (const auto& p : gone) {
    TRY(del.bind(1, p));
    TRY(del.run());
    deleted += static_cast<std::uint64_t>(db_.changes());
  }
  TRY(tx.commit());
  return deleted;
}

}  // namespace quorvel::core::state
