#pragma once
// OpenCode's session databases: where they are, how they are opened (read-only: never written,
// never locked for writing, never created), how the sessions table is recognised across
// OpenCode's schema versions, which OpenCode version wrote the newest session, and which
// session is a sub-session of which. Nothing here fails: a missing folder or file, a file that
// is not a database, a missing table or column or a value of another type gives "nothing".
// Nothing is cached; connections are never shared between threads.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/adapters/adapter.h"
#include "quorvel/adapters/context.h"
#include "quorvel/core/state/sqlite.h"

namespace quorvel::adapters {

// Session id to the id of its parent session.
using SessionParents = std::map<std::string, std::string>;

// The OpenCode adapter: its stores, protected paths, installation, worktree attribution and
// the sessions of its databases. Only `sessions` fails: with the database's error when a query
// can't be prepared, a row holds a value of another type or another connection's lock outlasts
// `opencode::open_for_reading`'s wait, and with the cancelled error.
class OpenCode final : public AgentAdapter {
 public:
  core::AgentKind agent() const override;
  std::optional<core::AgentInstallation> detect(const Context& context) const override;
  std::vector<StoreLocation> stores(const Context& context) const override;
  std::vector<ProtectedPath> protected_paths(const Context& context) const override;
  std::optional<core::AgentAttribution> attribute(const Context& context,
                                                  const core::DiscoveredWorktree& worktree) const override;
  core::Result<std::vector<core::Session>> sessions(const Context& context,
                                                    const core::CancellationToken& token) const override;

  // "opencode" in XDG_DATA_HOME when that is absolute, else in .local/share of the home folder.
  static std::filesystem::path data_dir(const Context& context);
  // The main sessions database, whether or not it exists: OPENCODE_DB joined onto the data
  // folder when set ("opencode.db" for an empty value, none for ":memory:"), else opencode.db.
  static std::optional<std::filesystem::path> main_database(const Context& context);
  // The main database first, then, only when OPENCODE_DB is not set, the regular files of the
  // data folder named "opencode-" CHANNEL ".db", sorted by path.
  static std::vector<std::filesystem::path> databases(const Context& context);
  // Every session's parent over all databases; a later database wins for a repeated id.
  static SessionParents parents(const Context& context);
};

namespace opencode {

// A read-only connection without a mutex, inside a read transaction that already holds its
// lock, so no later statement waits. Leaves no file beside the database: a write-ahead-log
// database whose log and shared-memory files are not both present is read as unchanging. None
// when the path is not a regular file (links followed), so SQLite never creates one, or can't
// be opened or read as a database. Fails with SQLite's busy or locked error, the path in its
// text, when another connection's lock lasts past one second in all.
core::Result<std::optional<core::sqlite::Connection>> open_for_reading(const std::filesystem::path& path);

// `open_for_reading` with its failure as none.
std::optional<core::sqlite::Connection> open_read_only(const std::filesystem::path& path);

// The table's column names in column order; empty when the table is missing or can't be read.
std::vector<std::string> columns(core::sqlite::Connection& db, std::string_view table);

// "session_v2" when that table has "id" and "directory", else "session" when it has them.
std::optional<std::string> session_table(core::sqlite::Connection& db);

// (time_created, version) of the newest session with a non-empty version; none when the table
// lacks either column, holds no such row, or a value has another type.
std::optional<std::pair<std::int64_t, std::string>> newest_version(core::sqlite::Connection& db,
                                                                   std::string_view table);

// The sub-sessions of one database file and their parents; a later row wins for a repeated id.
SessionParents parents_in(const std::filesystem::path& database);

// The sub-sessions of every database in order, gathered in one map; the parent from the last
// database that names one wins.
SessionParents parents_of(const std::vector<std::filesystem::path>& databases);

// One database file seen by detection: the connection when it opened, and its sessions table.
struct DatabaseProbe {
  std::filesystem::path path;
  std::optional<core::sqlite::Connection> connection;
  std::optional<std::string> table;
};

// For every path of `OpenCode::databases` that is a regular file, in order, its probe; a file
// that can't be opened still has one, without connection or table.
std::vector<DatabaseProbe> probe(const Context& context);

}  // namespace opencode
}  // namespace quorvel::adapters
