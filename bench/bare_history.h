#pragma once
// The bare read the history benchmarks measure the desktop against: the newest `limit` journal
// operations through SQLite's C API, both JSON texts parsed with nlohmann, one `lstat` per Trash
// location. Gives how many of those locations are there, so the work can't be skipped; ends the
// program when the journal can't be read.

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

namespace bench {

inline int bare_history_read(sqlite3* db, int limit) {
  using Json = nlohmann::json;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT id, kind, status, plan_json, result_json, created_at, updated_at, batch_id "
                         "FROM operations ORDER BY id DESC LIMIT ?1",
                         -1, &stmt, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "the bare read: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  sqlite3_bind_int(stmt, 1, limit);
  int there = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* plan = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
    const auto* result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 4));
    const Json p = Json::parse(plan, nullptr, false);
    const Json r = result ? Json::parse(result, nullptr, false) : Json();
    if (p.is_discarded()) {
      std::fprintf(stderr, "the bare read: a plan does not read\n");
      std::exit(1);
    }
    if (auto it = r.find("trashed_to"); it != r.end() && it->is_string()) {
      struct stat st {};
      there += ::lstat(it->get_ref<const std::string&>().c_str(), &st) == 0 ? 1 : 0;
    }
  }
  sqlite3_finalize(stmt);
  return there;
}

}  // namespace bench
