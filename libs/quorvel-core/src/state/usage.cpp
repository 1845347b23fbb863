// The usage cache: data derived from a file, kept with the size and time it had when read.

#include "quorvel/core/state/store.h"
#include "quorvel/core/text.h"

namespace quorvel::core::state {

Result<std::optional<std::string>> Store::usage_file(const std::filesystem::path& path, std::int64_t size,
                                                     std::int64_t mtime_ms) {
  auto select = TRY(db_.cached("SELECT data FROM usage_files WHERE path = ?1 AND size = ?2 AND mtime_ms = ?3"));
  TRY(select.bind(1, text::display(path)));
  TRY(select.bind(2, size));
  TRY(select.bind(3, mtime_ms));
  if (!TRY(select.step())) return std::optional<std::string>();
  return std::optional<std::string>(TRY(select.text(0)));
}

Result<void> Store::put_usage_file(const std::filesystem::path& path, std::int64_t size, std::int64_t mtime_ms,
                                   std::string_view data) {
  auto upsert = TRY(db_.cached(
      "INSERT INTO usage_files (path, size, mtime_ms, data) VALUES (?1, ?2, ?3, ?4)\n"
      "ON CONFLICT(path) DO UPDATE SET size = ?2, mtime_ms = ?3, data = ?4"));
  TRY(upsert.bind(1, text::display(path)));
  TRY(upsert.bind(2, size));
  TRY(upsert.bind(3, mtime_ms));
  TRY(upsert.bind(4, data));
  return upsert.run();
}

Result<void> Store::put_usage_files(const std::vector<UsageFileRow>& rows) {
  // One commit for the whole batch: a commit waits for the disk, so one per row is the cost.
  auto tx = TRY(sqlite::Transaction::begin(db_));
  for (const UsageFileRow& row : rows) TRY(put_usage_file(row.path, row.size, row.mtime_ms, row.data));
  return tx.commit();
}

Result<std::uint64_t> Store::keep_usage_files(const std::set<std::string>& keep) {
  // One transaction for the whole pruning: all of it or none, and one commit.
  auto tx = TRY(sqlite::Transaction::begin(db_));
  std::vector<std::string> stored;
  {
    auto select = TRY(db_.cached("SELECT path FROM usage_files"));
    while (TRY(select.step())) stored.push_back(TRY(select.text(0)));
  }
  auto del = TRY(db_.cached("DELETE FROM usage_files WHERE path = ?1"));
  std::uint64_t deleted = 0;
  for (const auto& p : stored) {
    if (keep.count(p)) continue;
    TRY(del.bind(1, p));
    TRY(del.run());
    deleted += static_cast<std::uint64_t>(db_.changes());
  }
  TRY(tx.commit());
  return deleted;
}

}  // namespace quorvel::core::state
