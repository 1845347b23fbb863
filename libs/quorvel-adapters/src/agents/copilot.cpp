/*
 * Reads Copilot CLI's session folders and turns them into an installation, sessions, live
 * sessions, stores and protected paths, and recognises its worktrees by their location. Session
 * data flows from session_dirs(), which orders the folders newest first, into record(), which
 * merges workspace.yaml with the start event of events.jsonl. detect(), sessions() and
 * live_sessions() all work on those records. A session counts as live through lock files whose
 * names carry a process id. Missing or unreadable files leave fields empty instead of raising
 * errors, and nothing is cached between calls.
 */
#include "reading/path_checks.h"
#include "quorvel/adapters/copilot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "quorvel/adapters/util.h"
#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/core/time.h"
#include "reading/line_reader.h"
#include "reading/listing.h"

namespace quorvel::adapters::copilot {

namespace fs = std::filesystem;
namespace core = quorvel::core;

namespace {

using path_checks::has_nul;

const char* const kAgentName = "Copilot CLI";
// workspace.yaml holds a handful of lines; a larger file is not read.
constexpr std::uint64_t kWorkspaceMaxBytes = 4 << 20;
// Lines of events.jsonl looked at for the start event. Overlong lines and lines that don't parse
// use up this count too.
constexpr std::size_t kEventLines = 50;
constexpr std::size_t kEventLineMax = 262'144;
// The number of newest session folders detect() reads for a version and for proof that the records
// are understood.
constexpr std::size_t kDetectedSessions = 5;

core::AgentKind copilot_kind() { return core::AgentKind::other(kAgentName); }


std::optional<struct stat> stat_following(const fs::path& path) {
  struct stat st {};
  // c_str() would end at an embedded NUL byte, and stat would then answer for a different path.
  if (has_nul(path) || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool is_kind(const fs::path& path, mode_t kind) {
  std::optional<struct stat> st = stat_following(path);
  // The mode also carries permission bits, so it is masked down to the file type before the
  // comparison. Links are followed, and a path that can't be examined is of no kind.
  return st && (st->st_mode & S_IFMT) == kind;
}

// --- workspace.yaml ---

// The top-level "key: value" lines; for a key given twice the last line wins.
std::vector<std::pair<std::string, std::string>> parse_workspace(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> entries;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Without a final line feed the remaining text is the last line, and removing all of it ends
    // the loop.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Indented lines belong to a nested value; "#" starts a comment.
    if (line.empty() || line.front() == ' ' || line.front() == '#') continue;
    // The first colon splits the line, so a time keeps its own colons: "created_at:
    // 2025-01-02T03:04:05Z" gives the key "created_at" and the value "2025-01-02T03:04:05Z".
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key = core::text::trim(line.substr(0, colon));
    std::string value = core::text::trim(line.substr(colon + 1));
    // One matching pair of quotes is removed and escapes inside are left as they are. The length
    // check keeps a value that is a single quote character from being taken as its own pair.
    if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                              (value.front() == '\'' && value.back() == '\''))) {
      value = value.substr(1, value.size() - 2);
    }
    auto same = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; });
    if (same != entries.end()) {
      same->second = std::move(value);
    } else {
      entries.emplace_back(std::move(key), std::move(value));
    }
  }
  return entries;
}

// A key that is there but empty, or whose value is the word null, counts as absent, so that
// read_start_event() can fill the field from the other file.
std::optional<std::string> present(const std::vector<std::pair<std::string, std::string>>& entries,
                                   std::string_view key) {
  for (const auto& [k, v] : entries) {
    if (k == key) return v.empty() || v == "null" ? std::nullopt : std::optional<std::string>(v);
  }
  return std::nullopt;
}

std::optional<std::int64_t> parse_time(const std::optional<std::string>& text) {
  return text ? util::parse_iso8601_ms(*text) : std::nullopt;
}

void read_workspace(const fs::path& file, Record& r) {
  std::optional<std::string> text = util::read_regular(file, kWorkspaceMaxBytes);
  // Text that is too large, unreadable or not valid UTF-8 leaves the record untouched, and the
  // start event becomes its only source.
  if (!text || !core::text::is_valid_utf8(*text)) return;
  auto entries = parse_workspace(*text);
  r.id = present(entries, "id");
  // A relative folder is dropped, since nothing here says what it would be relative to; the start
  // event may then supply one.
  if (std::optional<std::string> cwd = present(entries, "cwd"); cwd && fs::path(*cwd).is_absolute()) r.cwd = *cwd;
  r.branch = present(entries, "branch");
  r.created_at_ms = parse_time(present(entries, "created_at"));
  r.updated_at_ms = parse_time(present(entries, "updated_at"));
}

// --- events.jsonl ---


// The first "session.start" event among the first 50 lines. A line that can't be read or is
// not valid UTF-8 ends the search; a line of 262,144 bytes or more (its line feed counted) is
// skipped without being parsed or held whole.
std::optional<core::Json> start_event(const fs::path& file) {
  std::optional<core::Fd> fd = util::open_regular(file);
  if (!fd) return std::nullopt;
  lines::FileSource source(std::move(*fd));
  lines::LineReader lines(source);
  for (std::size_t i = 0; i < kEventLines; ++i) {
    std::string line;
    long n = lines.read_line(line, kEventLineMax);
    // Zero ends the search like a failure does: the file ran out before a start event was found.
    if (n <= 0) return std::nullopt;
    // A full buffer means the line was cut at the limit or ended exactly there. If its last byte
    // is a line feed, nothing is left to drop; otherwise the rest is read piece by piece and
    // thrown away, so that the next round begins at a true line start and not in the middle of a
    // record.
    if (line.size() == kEventLineMax) {
      while (line.back() != '\n') {
        // Emptying the buffer before each piece keeps the memory in use within the limit however
        // long the line is.
        line.clear();
        long m = lines.read_line(line, kEventLineMax);
        if (m < 0) return std::nullopt;
        if (m == 0) break;
      }
      continue;
    }
    if (!core::text::is_valid_utf8(line)) return std::nullopt;
    core::Json value = core::Json::parse(line, nullptr, /*allow_exceptions=*/false);
    // Broken JSON costs only its own line, unlike invalid UTF-8 above, which ends the search.
    if (value.is_discarded()) continue;
    if (util::str_field(value, "type") == "session.start") return value;
  }
  return std::nullopt;
}

// The string at the path of object members `keys` below `value`.
std::optional<std::string> string_at(const core::Json& value, std::initializer_list<std::string_view> keys) {
  // A pointer walks down the tree, so no subtree is copied on the way. With the keys "context" and
  // "cwd" it moves from the data to its context object and then to the string; a missing member,
  // or a value that is not an object along the way, gives none.
  const core::Json* at = &value;
  for (std::string_view key : keys) {
    if (!at->is_object()) return std::nullopt;
    auto it = at->find(key);
    if (it == at->end()) return std::nullopt;
    at = &*it;
  }
  if (!at->is_string()) return std::nullopt;
  return at->get<std::string>();
}

// Fills only what workspace.yaml left empty, apart from the version, which has no other source in
// the record. It therefore has to run after read_workspace(), which assigns its fields without
// looking at what they held.
void read_start_event(const fs::path& file, Record& r) {
  std::optional<core::Json> event = start_event(file);
  if (!event || !event->is_object()) return;
  auto data = event->find("data");
  if (data == event->end()) return;
  r.copilot_version = string_at(*data, {"copilotVersion"});
  if (!r.id) r.id = string_at(*data, {"sessionId"});
  if (!r.cwd) {
    if (std::optional<std::string> cwd = string_at(*data, {"context", "cwd"})) r.cwd = *cwd;
  }
  if (!r.created_at_ms) r.created_at_ms = parse_time(string_at(*data, {"startTime"}));
}

// --- versions ---


// The names of the cache's pkg/PLATFORM/VERSION folders that hold an index.js.
std::vector<std::string> cached_versions(const fs::path& cache) {
  std::vector<std::string> names;
  fs::path pkg = cache / "pkg";
  std::optional<std::vector<std::string>> platforms = listing::list_names(pkg);
  if (!platforms) return names;
  for (const std::string& platform : *platforms) {
    std::optional<std::vector<std::string>> versions = listing::list_names(pkg / platform);
    if (!versions) continue;
    for (const std::string& version : *versions) {
      // The index.js marks a version folder as usable; an empty or half-removed folder is passed
      // over. The same version under two platforms is listed twice, which does not matter to
      // newest_version().
      if (is_kind(pkg / platform / version / "index.js", S_IFREG)) names.push_back(core::text::lossy(version));
    }
  }
  return names;
}

// --- session folders ---


// Whether the listed entry is a folder by its own type; none when the type can't be read.
std::optional<bool> entry_is_folder(int dir_fd, const struct dirent& entry) {
  // Some file systems report no type in the listing, and only then is a stat needed. Both ways
  // judge the entry itself, so a link to a folder is not a folder.
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st {};
  if (::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return S_ISDIR(st.st_mode);
}

std::int64_t entry_mtime_ms(int dir_fd, const char* name) {
  struct stat st {};
  // An entry whose time can't be read gets 0, the start of 1970, and so sorts behind folders
  // modified since then.
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return core::time::to_ms(st.st_mtim).value_or(0);
}

// When the lock file was last written; none when it can't be read.
std::optional<std::int64_t> lock_mtime_ms(const fs::path& lock) {
  struct stat st {};
  // lstat takes the time of the entry itself, so a lock that is a link is dated by the link and
  // not by its target.
  if (has_nul(lock) || ::lstat(lock.c_str(), &st) != 0) return std::nullopt;
  return core::time::to_ms(st.st_mtim);
}

}  // namespace

// The order matters: workspace.yaml is read first and takes precedence, and the start event fills
// the gaps. If workspace.yaml has an id but no cwd, the id stays and the cwd comes from the event.
// The session folder's name is not used as an id.
Record record(const fs::path& session_dir) {
  Record r;
  read_workspace(session_dir / "workspace.yaml", r);
  read_start_event(session_dir / "events.jsonl", r);
  return r;
}

// Takes the process id out of a lock name: "inuse.4242.lock" loses 6 bytes in front and 5 at the
// end, which leaves 4242. "inuse.lock" gives none, because after the prefix only "lock" remains
// and the single dot can't serve both ends.
std::optional<std::uint32_t> lock_pid(std::string_view name) {
  std::string text = core::text::lossy(name);
  std::string_view rest(text);
  if (!rest.starts_with("inuse.")) return std::nullopt;
  rest.remove_prefix(6);
  if (!rest.ends_with(".lock")) return std::nullopt;
  rest.remove_suffix(5);
  // std::from_chars accepts no plus sign, so a single leading one is removed here; a second one
  // fails the digit check.
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty() || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t pid = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  // Digits alone don't guarantee a fit: 4294967295 is the largest id that passes, and 4294967296
  // is reported as out of range and gives none.
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return pid;
}

std::optional<std::string> newest_version(const std::vector<std::string>& names) {
  // (is a version, its numbers, the name): any version outranks every other name.
  using Key = std::tuple<bool, std::vector<std::uint64_t>, std::string>;
  std::optional<Key> best;
  for (const std::string& name : names) {
    std::optional<std::vector<std::uint64_t>> numbers = listing::version_numbers(name);
    // Tuples compare member by member, so the numbers are compared as numbers: {1, 10, 0} beats
    // {1, 9, 3}, although the text "1.10.0" sorts before "1.9.3". The name decides between equal
    // numbers, and also among names that are no versions. An empty list gives none.
    Key key{numbers.has_value(), numbers.value_or(std::vector<std::uint64_t>{}), name};
    if (!best || *best < key) best = std::move(key);
  }
  if (!best) return std::nullopt;
  return std::get<2>(*best);
}

fs::path CopilotCli::home(const Context& context) {
  if (std::optional<fs::path> set = context.env_path("COPILOT_HOME")) return *set;
  return context.home_join(".copilot");
}

// The cache has its own variable and its own default place, so setting COPILOT_HOME does not move
// it.
fs::path CopilotCli::cache(const Context& context) {
  if (std::optional<fs::path> set = context.env_path("COPILOT_CACHE_HOME")) return *set;
  return context.place("Library/Caches/copilot");
}

// Gives the folders in session-state, newest first by their own modification time. That time
// changes when entries are added or removed, not when an existing file inside is written to, so
// the order is only an approximation of recent use. A folder that can't be opened gives an empty
// list.
std::vector<fs::path> CopilotCli::session_dirs(const Context& context) {
  fs::path state = home(context) / "session-state";
  std::vector<std::pair<fs::path, std::int64_t>> found;
  if (has_nul(state)) return {};
  DIR* dir = ::opendir(state.c_str());
  if (!dir) return {};
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (entry_is_folder(::dirfd(dir), *entry).value_or(false)) {
      // The name is copied into the path at once, because the next readdir call may overwrite the
      // entry it points into.
      found.emplace_back(state / name, entry_mtime_ms(::dirfd(dir), entry->d_name));
    }
  }
  ::closedir(dir);
  // Folders with equal times stay in listing order.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<fs::path> paths;
  paths.reserve(found.size());
  for (auto& [path, mtime] : found) paths.push_back(std::move(path));
  return paths;
}

core::AgentKind CopilotCli::agent() const { return copilot_kind(); }

std::optional<core::AgentInstallation> CopilotCli::detect(const Context& context) const {
  fs::path h = home(context);
  // Either the session folder or the index database is enough, so an installation without any
  // sessions is still found.
  if (!is_kind(h / "session-state", S_IFDIR) && !is_kind(h / "session-store.db", S_IFREG)) return std::nullopt;
  std::vector<fs::path> dirs = session_dirs(context);
  std::optional<std::string> version;
  bool verified = false;
  for (std::size_t i = 0; i < dirs.size() && i < kDetectedSessions; ++i) {
    Record r = record(dirs[i]);
    if (!version) version = std::move(r.copilot_version);
    // The id and the folder have to come from the same session; an id in one and a cwd in another
    // prove nothing.
    if (r.id && r.cwd) verified = true;
  }
  // The cache is searched only when none of the sessions read names a version. It shows what is
  // installed, which may be newer than what last ran.
  if (!version) version = newest_version(cached_versions(cache(context)));
  return core::AgentInstallation{h, std::move(version), agent(), verified};
}

std::vector<StoreLocation> CopilotCli::stores(const Context& context) const {
  fs::path h = home(context);
  auto store = [&](fs::path path, std::string label, StoreCategory category, CleanupPolicy policy) {
    return StoreLocation{std::move(path), std::move(label), std::move(policy), agent(), category};
  };
  std::vector<StoreLocation> candidates = {
      store(h / "session-state", "Sessions", StoreCategory::transcripts,
            CleanupPolicy::official_only({}, "Delete them in Copilot: `/session prune --older-than <days>` or "
                                             "`/session delete <id> --yes`; copies synced to GitHub stay")),
      store(h / "session-store.db", "Session index", StoreCategory::database,
            CleanupPolicy::never("Search across sessions; Copilot keeps it in step with the sessions")),
      store(h / "logs", "Logs", StoreCategory::logs,
            CleanupPolicy::candidate("Logs only; Copilot keeps the newest 50 for 7 days")),
      store(h / "installed-plugins", "Installed plugins", StoreCategory::plugin_cache,
            CleanupPolicy::official_only({"copilot", "plugin", "uninstall"},
                                         "Use `copilot plugin uninstall`, so its settings stay right")),
      store(cache(context), "Versions and caches", StoreCategory::binaries,
            CleanupPolicy::agent_managed("Copilot keeps its 5 newest versions and the one in use")),
  };
  std::vector<StoreLocation> found;
  for (StoreLocation& candidate : candidates) {
    // Candidates that don't exist are left out, and so are dangling links, because the check
    // follows links.
    if (stat_following(candidate.path)) found.push_back(std::move(candidate));
  }
  return found;
}

std::vector<ProtectedPath> CopilotCli::protected_paths(const Context& context) const {
  static constexpr std::pair<const char*, const char*> kProtected[] = {
      {"config.json", "Copilot CLI settings and sign-in"},
      {"config", "Copilot CLI settings and sign-in"},
      {"settings.json", "Copilot CLI settings"},
      {"mcp-config.json", "Copilot CLI MCP servers"},
      {"mcp-config", "Copilot CLI MCP servers"},
      {"lsp-config.json", "Copilot CLI language servers"},
      {"lsp-config", "Copilot CLI language servers"},
      {"providers.json", "Copilot CLI model providers"},
      {"permissions-config.json", "Copilot CLI permissions"},
      {"permissions-config", "Copilot CLI permissions"},
      {"copilot-instructions.md", "Your instructions for Copilot"},
      {"instructions", "Your instructions for Copilot"},
      {"agents", "Your Copilot agents"},
      {"skills", "Your Copilot skills"},
      {"hooks", "Your Copilot hooks"},
      {"extensions", "Your Copilot extensions"},
      {"mcp-oauth-config", "MCP sign-ins"},
      {"mcp-secrets", "MCP secrets"},
      {"ide", "Copilot's link to your editor"},
      {"command-history-state", "Command history"},
      {"command-history-state.json", "Command history"},
      {"session-store.db", "Copilot session index"},
      {"session-store.db-wal", "Copilot session index"},
      {"session-store.db-shm", "Copilot session index"},
      {"installed-plugins", "Installed plugins"},
      {"plugin-data", "Plugin data"},
  };
  fs::path h = home(context);
  std::vector<ProtectedPath> paths;
  // Each name is joined to the home folder without checking that it exists. The session index and
  // the installed plugins appear in stores() as well, so a change to either list should be weighed
  // against the other.
  for (const auto& [name, label] : kProtected) paths.push_back({h / name, label});
  return paths;
}

// Recognises a worktree by its place alone. For the repository /src/app, /src/app.worktrees/fix
// matches: its parent is the repository's name plus ".worktrees", and both sit in /src.
// /src/app.worktrees/a/b does not match, as its parent is "a". A worktree whose repository is
// unknown gives none.
std::optional<core::AgentAttribution> CopilotCli::attribute(const Context&,
                                                            const core::DiscoveredWorktree& worktree) const {
  const core::Worktree& w = worktree.worktree;
  if (!w.repository) return std::nullopt;
  std::vector<std::string> tree = core::path::components(w.path);
  std::vector<std::string> repo = core::path::components(*w.repository);
  auto is_name = [](const std::string& c) { return c != "/" && c != ".." && c != "."; };
  // The worktree needs a parent folder, and that parent a name; the repository needs a name.
  if (tree.size() < 2 || !is_name(tree[tree.size() - 2])) return std::nullopt;
  if (repo.empty() || !is_name(repo.back())) return std::nullopt;
  if (core::text::lossy(tree[tree.size() - 2]) != core::text::lossy(repo.back()) + ".worktrees") return std::nullopt;
  // The names agreeing is not enough; the folders above them must be the same, or
  // /other/app.worktrees/fix would be credited to /src/app. The size checks before this make both
  // end offsets valid.
  if (!std::equal(tree.begin(), tree.end() - 2, repo.begin(), repo.end() - 1)) return std::nullopt;
  return AttributionBuilder(agent())
      .add(core::Confidence::likely, "inside the repository's .worktrees folder, where Copilot keeps its worktrees",
           w.path)
      .finish();
}

core::Result<std::vector<core::Session>> CopilotCli::sessions(const Context& context,
                                                              const core::CancellationToken& token) const {
  std::vector<core::Session> found;
  for (fs::path& dir : session_dirs(context)) {
    TRY(token.check());
    Record r = record(dir);
    // A session without an id in either file is left out; no name is made up from the folder.
    if (!r.id) continue;
    core::Session s;
    s.started_at_ms = r.created_at_ms;
    s.last_activity_ms = r.updated_at_ms;
    s.id = std::move(*r.id);
    // The session's `file` is its whole folder here, not a single file in it.
    s.file = std::move(dir);
    s.cwd = std::move(r.cwd);
    s.branch = std::move(r.branch);
    s.agent_version = std::move(r.copilot_version);
    s.agent = agent();
    found.push_back(std::move(s));
  }
  return found;
}

// Reports one entry for each lock file, so a session folder with two locks appears twice with
// different process ids. Locks left behind by ended processes are reported too, with `alive`
// false, and the caller has to tell them apart.
std::vector<LiveSession> CopilotCli::live_sessions(const Context& context) const {
  std::vector<LiveSession> found;
  for (const fs::path& dir : session_dirs(context)) {
    std::optional<std::vector<std::string>> names = listing::list_names(dir);
    if (!names) continue;
    std::vector<std::pair<std::uint32_t, std::optional<std::int64_t>>> locks;
    for (const std::string& name : *names) {
      if (std::optional<std::uint32_t> pid = lock_pid(name)) locks.emplace_back(*pid, lock_mtime_ms(dir / name));
    }
    // Most of the reading is saved here: the record is parsed only for folders that hold a lock.
    if (locks.empty()) continue;
    Record r = record(dir);
    for (const auto& [pid, locked_at_ms] : locks) {
      LiveSession live;
      live.agent = agent();
      live.pid = pid;
      live.session_id = r.id;
      live.cwd = r.cwd;
      // The process that holds the lock wrote it, so it started no later; a resumed session's
      // process starts long after the session's `created_at`.
      live.started_at_ms = locked_at_ms;
      // An id above the signed range is no process.
      live.alive = pid <= 0x7fffffffu && util::pid_alive(static_cast<std::int32_t>(pid));
      found.push_back(std::move(live));
    }
  }
  return found;
}

std::vector<fs::path> CopilotCli::session_paths(const Context& context, const LiveSession& session) const {
  // Only a plain name is joined: an id of "/", ".." or "a/../.." would hand the session the
  // root, the home folder or the temporary folder, and block everything below it.
  if (!session.session_id || !listing::is_plain_name(*session.session_id)) return {};
  fs::path folder = home(context) / "session-state" / *session.session_id;
  // The id comes from the session's files and not from the folder's name, so the joined path may
  // not exist. Only an existing folder is handed out.
  if (!is_kind(folder, S_IFDIR)) return {};
  return {folder};
}

}  // namespace quorvel::adapters::copilot
