/*
 * Turns what Codex leaves on disk and in the process table into an installation, stores, protected
 * paths, worktree attributions and sessions. The disk side starts from Codex::home. Rollouts go
 * through two steps, rollouts() to list the candidate files and session_meta() to read the first
 * line of one, and both detect() and sessions() build on that pair. Running sessions come from the
 * process table alone and open no file. No state is kept between calls, so two calls in a row can
 * see different states of the disk.
 */
#include "reading/path_checks.h"
#include "quorvel/adapters/codex.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "quorvel/adapters/util.h"
#include "quorvel/core/fs_identity.h"
#include "quorvel/core/text.h"
#include "reading/listing.h"

namespace quorvel::adapters::codex {

namespace fs = std::filesystem;
namespace core = quorvel::core;

namespace {

using path_checks::has_nul;
using path_checks::is_folder;

// A codex-thread.json is a few hundred bytes; anything past this is not read.
constexpr std::uint64_t kThreadFileMaxBytes = 1 << 20;
// The number of newest rollouts detect() opens. The others are listed and dated but not parsed,
// which bounds the reading on a long history.
constexpr std::size_t kDetectedRollouts = 5;

const std::vector<std::string> kSessionsCommand = {"codex", "delete"};
constexpr const char* kSessionsPolicy = "Use `codex delete <id>`; deleting rollouts leaves stale database rows";


// stat(2) following links; none when the path can't be examined.
std::optional<struct stat> stat_following(const fs::path& path) {
  struct stat st {};
  // A path holding a NUL byte is refused first, because the system would take c_str() as ending at
  // that byte and stat would examine a shorter, different path.
  if (has_nul(path) || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// The name has to open with "rollout-" and close with ".jsonl" or ".jsonl.zst", case included:
// "rollout-a.jsonl.zst" passes, while "rollout-a.json" and "Rollout-a.jsonl" do not. A name that
// is not valid UTF-8 is turned down as well.
bool is_rollout_name(std::string_view name) {
  auto ends_with = [&](std::string_view suffix) { return name.ends_with(suffix); };
  return name.size() >= 8 && core::text::is_valid_utf8(name) && name.starts_with("rollout-") &&
         (ends_with(".jsonl") || ends_with(".jsonl.zst"));
}

// Whether the entry itself (not a link's target) is a regular file.
bool is_regular_entry(const fs::path& path) {
  struct stat st {};
  return !has_nul(path) && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A folder, FIFO or link named like a rollout is no session of Codex's.
void add_rollouts_in(const fs::path& folder, bool archived, std::vector<Rollout>& out) {
  std::optional<std::vector<std::string>> names = listing::list_names(folder);
  // A folder that can't be listed adds nothing and reports no error; what `out` already holds
  // stays.
  if (!names) return;
  for (const std::string& name : *names) {
    // The name is tested before the entry, so lstat runs only for names that could be rollouts.
    if (is_rollout_name(name) && is_regular_entry(folder / name)) out.push_back(Rollout{folder / name, archived});
  }
}

// The string at `key` inside the object at `outer` of `value`.
std::optional<std::string> nested_str(const core::Json& value, std::string_view outer, std::string_view key) {
  // sessions() relies on this check, as it passes a null value for a rollout without metadata.
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(outer);
  if (it == value.end()) return std::nullopt;
  return util::str_field(*it, key);
}

// StoreLocation is filled by position, and its order (path, label, policy, agent, category)
// differs from the order of the parameters, so a change to the struct has to be matched here.
StoreLocation store(fs::path path, std::string label, StoreCategory category, CleanupPolicy policy) {
  return StoreLocation{std::move(path), std::move(label), std::move(policy), core::AgentKind::codex(), category};
}

// The entries of the Codex home whose extension is exactly "sqlite", in listing order.
std::vector<fs::path> databases(const fs::path& codex_home) {
  std::vector<fs::path> found;
  std::optional<std::vector<std::string>> names = listing::list_names(codex_home);
  if (!names) return found;
  for (const std::string& name : *names) {
    fs::path entry = codex_home / name;
    // The extension begins at the last dot, so "state.sqlite" matches while "state.sqlite-wal" and
    // "state.sqlite.bak" do not. Only the name is looked at; a folder or link named this way is
    // taken too.
    if (entry.extension() == ".sqlite") found.push_back(std::move(entry));
  }
  return found;
}

}  // namespace

// A set CODEX_HOME replaces the default folder entirely; the two are not merged.
fs::path Codex::home(const Context& context) {
  if (std::optional<fs::path> set = context.env_path("CODEX_HOME")) return *set;
  return context.home_join(".codex");
}

// Active rollouts are looked for exactly three folders below sessions (year, month, day) and
// archived ones directly in archived_sessions, so a file at another depth is not found. The folder
// names are not checked for being dates. Archived rollouts come last and nothing is sorted by
// time, so a caller that wants the newest has to sort.
std::vector<Rollout> Codex::rollouts(const Context& context) {
  fs::path codex_home = home(context);
  std::vector<Rollout> found;
  for (const fs::path& year : util::subdirs(codex_home / "sessions")) {
    for (const fs::path& month : util::subdirs(year)) {
      for (const fs::path& day : util::subdirs(month)) add_rollouts_in(day, false, found);
    }
  }
  add_rollouts_in(codex_home / "archived_sessions", true, found);
  return found;
}

// Gives the payload of the first record when its type is session_meta, without checking what kind
// of value the payload is. Another type or a missing payload gives none, and so does a read
// stopped through `token`, so a caller that passes a token must check it afterwards to tell these
// apart.
std::optional<core::Json> Codex::session_meta(const fs::path& rollout, const core::CancellationToken* token) {
  return util::find_in_jsonl_head(
      rollout, 1,
      [](const core::Json& line) -> std::optional<core::Json> {
        if (util::str_field(line, "type") != "session_meta") return std::nullopt;
        auto payload = line.find("payload");
        if (payload == line.end()) return std::nullopt;
        return *payload;
      },
      token);
}

core::AgentKind Codex::agent() const { return core::AgentKind::codex(); }

std::optional<core::AgentInstallation> Codex::detect(const Context& context) const {
  fs::path codex_home = home(context);
  if (!is_folder(codex_home)) return std::nullopt;

  std::vector<std::pair<fs::path, std::optional<std::int64_t>>> files;
  for (Rollout& rollout : rollouts(context)) {
    fs::path ext = rollout.path.extension();
    if (ext != ".jsonl" && ext != ".zst") continue;
    std::optional<std::int64_t> mtime = util::modified_ms(rollout.path);
    files.emplace_back(std::move(rollout.path), mtime);
  }
  // Newest first; files without a time go last.
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    // Two files without a time compare as equal, which keeps the ordering strict, as
    // std::stable_sort requires, and leaves them in listing order. Times of 300, none and 500 come
    // out as 500, 300, none.
    if (!a.second || !b.second) return a.second.has_value() && !b.second.has_value();
    return *a.second > *b.second;
  });

  std::optional<std::string> version;
  bool verified = false;
  for (std::size_t i = 0; i < files.size() && i < kDetectedRollouts; ++i) {
    std::optional<core::Json> payload = session_meta(files[i].first);
    if (!payload) continue;
    // The newest rollout that names a version decides it, but the loop goes on, since an older one
    // may be the first with a working directory. If the newest has no version and the second says
    // 0.9, the result is 0.9.
    if (!version) version = util::str_field(*payload, "cli_version");
    if (util::str_field(*payload, "cwd")) verified = true;
  }
  // A home folder without a readable rollout still counts as an installation, with no version and
  // `verified` false.
  return core::AgentInstallation{codex_home, std::move(version), agent(), verified};
}

std::vector<StoreLocation> Codex::stores(const Context& context) const {
  fs::path h = home(context);
  const auto sessions_policy = CleanupPolicy::official_only(kSessionsCommand, kSessionsPolicy);
  std::vector<StoreLocation> candidates = {
      store(h / "sessions", "Session rollouts", StoreCategory::transcripts, sessions_policy),
      store(h / "archived_sessions", "Archived rollouts", StoreCategory::transcripts, sessions_policy),
      store(h / "worktrees", "Codex worktrees", StoreCategory::worktrees,
            CleanupPolicy::agent_managed("The desktop app keeps the 15 most recent and snapshots before deleting")),
      store(h / ".tmp", "Temporary git repositories", StoreCategory::unknown,
            CleanupPolicy::candidate("Leftover git-* temp repos; purpose not documented, review before cleaning")),
      store(h / "plugins/cache", "Plugin cache", StoreCategory::plugin_cache,
            CleanupPolicy::never("Managed by Codex plugins")),
      store(h / "cache", "Cache", StoreCategory::cache, CleanupPolicy::candidate("Recreated on demand")),
      store(h / "shell_snapshots", "Shell snapshots", StoreCategory::cache,
            CleanupPolicy::agent_managed("Codex removes snapshots after 3 days")),
      store(h / "log", "CLI logs", StoreCategory::logs, CleanupPolicy::candidate("Logs only")),
      // The desktop app's own folders stay in the home folder whatever CODEX_HOME says.
      store(context.place("Library/Logs/com.openai.codex"), "Desktop logs", StoreCategory::logs,
            CleanupPolicy::candidate("Logs only")),
      store(context.place("Library/Application Support/Codex"), "Desktop app data", StoreCategory::app_data,
            CleanupPolicy::never("Application state")),
  };
  std::vector<StoreLocation> found;
  for (StoreLocation& candidate : candidates) {
    // Only places that exist are reported. The check follows links, so a dangling link is dropped,
    // while a link to a folder elsewhere is kept under its own path.
    if (stat_following(candidate.path)) found.push_back(std::move(candidate));
  }
  for (fs::path& db : databases(h)) {
    // The label is made before `db` is moved into store(); afterwards the path could no longer be
    // relied on to hold its name.
    std::string label = "Database " + core::text::display(db.filename());
    found.push_back(store(std::move(db), std::move(label), StoreCategory::database,
                          CleanupPolicy::never("Internal database; never edited or deleted directly")));
  }
  return found;
}

// Unlike stores(), this returns its fixed paths whether or not they exist. The databases are
// listed afresh on each call, so one created later appears only in a later result.
std::vector<ProtectedPath> Codex::protected_paths(const Context& context) const {
  fs::path h = home(context);
  std::vector<ProtectedPath> paths = {
      {h / "auth.json", "Codex credentials"},
      {h / "config.toml", "Codex settings"},
      {h / "history.jsonl", "Prompt history"},
      {h / "sqlite", "Desktop database"},
  };
  for (fs::path& db : databases(h)) paths.push_back({std::move(db), "Codex state database"});
  return paths;
}

std::optional<core::AgentAttribution> Codex::attribute(const Context& context,
                                                       const core::DiscoveredWorktree& worktree) const {
  // The signs are independent and can add up: a mark file in the git metadata is confirmed
  // evidence, a place under the worktrees folder is likely, and a branch name is merely possible,
  // as anyone can choose that prefix.
  AttributionBuilder builder(agent());
  if (worktree.admin_dir) {
    fs::path mark = *worktree.admin_dir / "codex-thread.json";
    if (std::optional<std::string> text = util::read_regular(mark, kThreadFileMaxBytes)) {
      core::Json value = core::Json::parse(*text, nullptr, /*allow_exceptions=*/false);
      std::optional<std::string> owner =
          value.is_discarded() ? std::nullopt : util::str_field(value, "ownerThreadId");
      // Even a mark that doesn't parse shows that Codex wrote into the worktree's git metadata.
      builder.add(core::Confidence::confirmed,
                  owner ? "codex-thread.json owned by thread " + *owner : "codex-thread.json in git metadata", mark);
    }
  }
  const core::Worktree& w = worktree.worktree;
  if (util::path_within(w.path, home(context) / "worktrees")) {
    builder.add(core::Confidence::likely, "inside the Codex worktree root", w.path);
  }
  if (w.branch && w.branch->size() >= 6 && w.branch->starts_with("codex/")) {
    builder.add(core::Confidence::possible, "branch uses the codex/ prefix");
  }
  return builder.finish();
}

core::Result<std::vector<core::Session>> Codex::sessions(const Context& context,
                                                         const core::CancellationToken& token) const {
  std::vector<core::Session> found;
  for (Rollout& rollout : rollouts(context)) {
    TRY(token.check());
    std::optional<core::Json> meta = session_meta(rollout.path, &token);
    // A read stopped by a cancel must not pass for a rollout without a meta line.
    TRY(token.check());
    // A rollout without metadata is still listed. The null value stands in for the missing
    // payload, so the session falls back to the file's name as its id and keeps the file's time,
    // size and archived state.
    core::Json none;
    const core::Json& m = meta ? *meta : none;

    core::Session s;
    if (std::optional<std::string> ts = util::str_field(m, "timestamp")) s.started_at_ms = util::parse_iso8601_ms(*ts);
    s.last_activity_ms = util::modified_ms(rollout.path);
    std::optional<std::string> id = util::str_field(m, "id");
    s.id = id ? std::move(*id) : core::text::display(rollout.path.filename());
    if (std::optional<std::string> cwd = util::str_field(m, "cwd")) s.cwd = fs::path(*cwd);
    s.branch = nested_str(m, "git", "branch");
    s.agent_version = util::str_field(m, "cli_version");
    s.agent = agent();
    auto identity = core::fs_identity::identify(rollout.path);
    // This is the space allocated on disk, which can differ from the file's length; 0 means it
    // could not be determined.
    s.bytes = identity ? identity->allocated : 0;
    s.archived = rollout.archived;
    // The path is moved out last, because the time, the fallback id and the size are all read from
    // it above.
    s.file = std::move(rollout.path);
    found.push_back(std::move(s));
  }
  return found;
}

std::vector<LiveSession> Codex::live_sessions_from_processes(const Context&, const core::ProcessTable& table) const {
  auto is_codex = [](const core::Process& p) { return p.executable && is_codex_binary(*p.executable); };
  std::vector<LiveSession> found;
  for (const auto& [pid, process] : table.processes()) {
    if (!is_codex(process)) continue;
    // A Codex process started by another belongs to the parent's session.
    const core::Process* parent = table.get(process.ppid);
    // The address comparison keeps a process listed as its own parent from hiding itself. In a
    // chain of codex processes 100, 101 and 102 only 100 is reported. Only the direct parent is
    // examined, so a codex started through a shell inside codex counts as a session of its own.
    if (parent && parent != &process && is_codex(*parent)) continue;
    LiveSession live;
    live.agent = agent();
    live.pid = pid;
    // A working directory of "/" says nothing about the project, so the session is reported
    // without one.
    if (process.cwd && *process.cwd != fs::path("/")) live.cwd = process.cwd;
    live.started_at_ms = process.started_at_ms;
    live.alive = true;
    found.push_back(std::move(live));
  }
  return found;
}

bool is_codex_binary(const fs::path& executable) {
  // Codex ships one native program under this name whether npm, a package manager, its own
  // installer or cargo put it there, so the folder says nothing about what runs.
  return executable.filename() == "codex";
}

}  // namespace quorvel::adapters::codex
