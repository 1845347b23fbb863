// The OpenCode adapter over the database functions of reading/opencode.cpp.
#include <sys/stat.h>

#include <algorithm>

#include "reading/path_checks.h"
#include "quorvel/adapters/opencode.h"
#include "quorvel/adapters/util.h"
#include "quorvel/core/text.h"

namespace quorvel::adapters {

namespace fs = std::filesystem;
using core::sqlite::Connection;

namespace {

using path_checks::exists_following;
using path_checks::is_folder;



// XDG_CACHE_HOME counts only when env_path accepts it, so an unset, empty or relative value falls
// back to ~/.cache. With XDG_CACHE_HOME=/x the result is /x/opencode; with the value "x" it is
// ~/.cache/opencode.
fs::path cache_dir(const Context& context) {
  return context.env_path("XDG_CACHE_HOME").value_or(context.home_join(".cache")) / "opencode";
}

// Appends to the full path text and leaves the extension in place, because SQLite names its side
// files that way: opencode.db gives opencode.db-wal.
fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  return fs::path(path.native() + std::string(suffix));
}

// "Sessions database (CHANNEL channel)" for opencode-CHANNEL.db, else "Sessions database".
std::string database_label(const fs::path& database) {
  std::string name = database.filename().native();
  constexpr std::string_view kPrefix = "opencode-", kSuffix = ".db";
  // The strict size test asks for at least one character between prefix and suffix, so
  // "opencode-.db" gets the plain label. It also keeps the subtraction below from wrapping around.
  // A name that is not UTF-8 gets the plain label too, since the channel would be copied into the
  // text.
  if (name.size() > kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) && name.ends_with(kSuffix) &&
      core::text::is_valid_utf8(name)) {
    // For "opencode-beta.db", 16 characters long, this takes 16 - 9 - 3 = 4 characters from
    // position 9: "beta".
    std::string channel = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    return "Sessions database (" + channel + " channel)";
  }
  return "Sessions database";
}

// The query over the sessions table: every optional column the table lacks reads as NULL. Both
// the table and the column names come from fixed lists, never from the file.
std::string sessions_query(Connection& db, const std::string& table) {
  // The columns are asked for per table, so databases written with different schemas can each be
  // read.
  std::vector<std::string> have = opencode::columns(db, table);
  auto column = [&](std::string_view name) {
    return std::find(have.begin(), have.end(), name) != have.end() ? std::string(name) : std::string("NULL");
  };
  // read_row reads these six columns by position, so their order must change in both places
  // together. A missing column still fills its place: without time_archived, position 4 is a
  // literal NULL and version stays at 5. The names id and directory are not optional, so preparing
  // the query fails on a table without them.
  return "SELECT id, directory, " + column("time_created") + ", " + column("time_updated") + ", " +
         column("time_archived") + ", " + column("version") + " FROM " + table;
}

// Turns one row of sessions_query into a session. The positions 0 to 5 follow the order of that
// SELECT, and the first value that can't be read makes the whole row an error.
core::Result<core::Session> read_row(const core::sqlite::Statement& row, const fs::path& database) {
  core::Session session;
  session.id = TRY(row.text(0));
  std::optional<std::string> directory = TRY(row.optional_text(1));
  session.started_at_ms = TRY(row.optional_integer(2));
  session.last_activity_ms = TRY(row.optional_integer(3));
  std::optional<std::int64_t> archived = TRY(row.optional_integer(4));
  std::optional<std::string> version = TRY(row.optional_text(5));
  session.file = database;
  // A NULL and an empty directory are treated alike: cwd stays unset and no empty path is stored.
  if (directory && !directory->empty()) session.cwd = fs::path(*directory);
  if (version && !version->empty()) session.agent_version = std::move(version);
  session.agent = core::AgentKind::open_code();
  session.bytes = 0;  // the sessions share the database file
  // The presence of an archive time is what counts, not its value, so even 0 marks the session as
  // archived. A NULL, or a table without the column, reads as not archived.
  session.archived = archived.has_value();
  return session;
}

}  // namespace

core::AgentKind OpenCode::agent() const { return core::AgentKind::open_code(); }

// The data folder alone decides whether OpenCode is reported. The databases only add to that:
// whether the format was verified, and the version belonging to the newest entry found across
// them.
std::optional<core::AgentInstallation> OpenCode::detect(const Context& context) const {
  fs::path data = data_dir(context);
  if (!is_folder(data)) return std::nullopt;
  core::AgentInstallation installation;
  installation.root = data;
  installation.agent = agent();
  std::vector<opencode::DatabaseProbe> probes = opencode::probe(context);
  // Without one database to look at, nothing shows that the format is the one we read.
  installation.verified = !probes.empty();
  std::optional<std::pair<std::int64_t, std::string>> newest;
  for (opencode::DatabaseProbe& probe : probes) {
    if (!probe.connection || !probe.table) {
      // One database without a connection or a session table clears the flag for the whole
      // installation. The loop still goes on, since the others may yet give a version.
      installation.verified = false;
      continue;
    }
    auto found = opencode::newest_version(*probe.connection, *probe.table);
    // A later database wins a tie.
    if (found && (!newest || found->first >= newest->first)) newest = std::move(found);
  }
  // When no database gave a version the field is left unset, and the installation is still
  // reported.
  if (newest) installation.version = std::move(newest->second);
  return installation;
}

// Lists the paths without testing whether they exist, unlike stores(), so a credentials file or
// journal that appears later is already covered.
std::vector<ProtectedPath> OpenCode::protected_paths(const Context& context) const {
  fs::path data = data_dir(context);
  std::vector<ProtectedPath> paths = {
      {data / "auth.json", "OpenCode credentials"},
      {data / "mcp-auth.json", "OpenCode MCP credentials"},
  };
  for (const fs::path& database : databases(context)) {
    paths.push_back({database, "OpenCode sessions database"});
    // In WAL mode, committed changes can sit in the -wal file before they reach the main database,
    // and -shm is the index to it. Both therefore have to be guarded along with the database
    // itself.
    paths.push_back({with_suffix(database, "-wal"), "OpenCode database journal"});
    paths.push_back({with_suffix(database, "-shm"), "OpenCode database journal"});
  }
  return paths;
}

// Builds the full list first, one entry per database and then the fixed folders, and drops at the
// end what is not there. The policy carries how an entry may be removed: through OpenCode itself,
// as a cleanup candidate, or left to the agent.
std::vector<StoreLocation> OpenCode::stores(const Context& context) const {
  using P = CleanupPolicy;
  using C = StoreCategory;
  fs::path data = data_dir(context);
  std::vector<StoreLocation> all;
  for (const fs::path& database : databases(context)) {
    all.push_back({database, database_label(database),
                   P::official_only({"opencode", "session", "delete"},
                                    "Use `opencode session delete <id>`; the file never shrinks on its own"),
                   agent(), C::database});
  }
  all.push_back({data / "snapshot", "Undo snapshots",
                 P::candidate("Shadow git repos; orphaned when projects or worktrees disappear"), agent(),
                 C::snapshots});
  all.push_back({data / "storage", "Pre-1.2 JSON session storage",
                 P::candidate("Copied into SQLite during migration and never deleted"), agent(), C::legacy});
  all.push_back({data / "log", "Logs", P::candidate("Single append-only log without rotation"), agent(), C::logs});
  all.push_back({data / "tool-output", "Tool output", P::agent_managed("Deleted after 7 days while OpenCode runs"),
                 agent(), C::cache});
  all.push_back({data / "worktree", "OpenCode worktrees",
                 P::official_only({}, "Remove from the OpenCode app; it has no automatic expiry"), agent(),
                 C::worktrees});
  all.push_back({cache_dir(context), "Cache", P::candidate("Documented as safe to delete"), agent(), C::cache});
  // This one filter serves all the entries above, so a new location can be added without its own
  // existence test.
  std::erase_if(all, [](const StoreLocation& store) { return !exists_following(store.path); });
  return all;
}

// The two signs are independent and both may be recorded. The location weighs more than the branch
// name, because a branch with that prefix can be created by hand anywhere.
std::optional<core::AgentAttribution> OpenCode::attribute(const Context& context,
                                                          const core::DiscoveredWorktree& discovered) const {
  const core::Worktree& worktree = discovered.worktree;
  AttributionBuilder builder(agent());
  if (util::path_within(worktree.path, data_dir(context) / "worktree")) {
    builder.add(core::Confidence::likely, "inside the OpenCode worktree root", worktree.path);
  }
  if (worktree.branch && worktree.branch->starts_with("opencode/")) {
    builder.add(core::Confidence::possible, "branch uses the opencode/ prefix");
  }
  return builder.finish();
}

// Collects the sessions of all databases into one list, in the order databases() gives them. A
// database that yields no connection or has no session table is skipped, but an error from
// opening, preparing, stepping or reading ends the call, and the sessions gathered so far are not
// returned.
core::Result<std::vector<core::Session>> OpenCode::sessions(const Context& context,
                                                            const core::CancellationToken& token) const {
  std::vector<core::Session> sessions;
  for (const fs::path& database : databases(context)) {
    std::optional<Connection> db = TRY(opencode::open_for_reading(database));
    if (!db) continue;
    std::optional<std::string> table = opencode::session_table(*db);
    if (!table) continue;
    // The query text is made anew for each database, because the optional columns can differ
    // between them.
    core::sqlite::Statement query = TRY(db->prepare(sessions_query(*db, *table)));
    while (TRY(query.step())) {
      sessions.push_back(TRY(read_row(query, database)));
      // Checked after each row, so a cancelled scan of a large table stops soon; the rows already
      // read are dropped with the error.
      TRY(token.check());
    }
  }
  return sessions;
}

}  // namespace quorvel::adapters
