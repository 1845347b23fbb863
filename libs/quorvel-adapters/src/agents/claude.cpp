// The Claude Code adapter: its places, stores, protected paths, installation, sessions, running
// sessions and worktree attribution.
#include "quorvel/adapters/claude.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "agents/claude_files.h"
#include "quorvel/adapters/util.h"
#include "quorvel/core/fs_identity.h"
#include "quorvel/core/path.h"
#include "quorvel/core/size.h"
#include "quorvel/core/text.h"
#include "reading/listing.h"

namespace quorvel::adapters {

namespace fs = std::filesystem;
using core::Confidence;

namespace claude_files {

// Uses lstat, so a symbolic link to a folder is refused. The NUL test comes first because c_str()
// would end at the NUL and a different, shorter path would be examined.
bool is_own_folder(const fs::path& path) {
  struct stat st {};
  return !has_nul(path) && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Uses stat, so unlike is_own_folder it follows symbolic links: a link to a regular file is
// accepted.
bool is_regular_entry(const fs::path& path) {
  struct stat st {};
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Gives nothing when the file can't be read within kMaxJsonFile or isn't valid JSON; callers can't
// tell the two apart. Any JSON type may come back, so callers check for an object before looking
// up keys.
std::optional<core::Json> read_json(const fs::path& path) {
  std::optional<std::string> text = util::read_regular(path, kMaxJsonFile);
  if (!text) return std::nullopt;
  core::Json value = core::Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

fs::path projects_dir(const Context& context) { return ClaudeCode::config_dir(context) / "projects"; }

}  // namespace claude_files

using namespace claude_files;

namespace {

constexpr std::uint64_t kDefaultCleanupDays = 30;

fs::path versions_dir(const Context& context) { return context.home_join(".local/share/claude/versions"); }
fs::path desktop_data_dir(const Context& context) { return context.place("Library/Application Support/Claude"); }

// The head line of a transcript: the first of its first 100 lines with a string "cwd".
std::optional<core::Json> head_line(const fs::path& transcript, const core::CancellationToken& token) {
  return util::find_in_jsonl_head(
      transcript, kHeadLines,
      [](const core::Json& line) -> std::optional<core::Json> {
        // Returns the whole line, so that read_session takes the folder, id, branch and time from
        // one record and doesn't mix several.
        if (util::str_field(line, "cwd")) return line;
        return std::nullopt;
      },
      &token);
}

// Both fields must be strings on the same line; a "cwd" on one line and a "sessionId" on another
// don't count.
bool names_cwd_and_session(const fs::path& transcript) {
  return util::find_in_jsonl_head(transcript, kHeadLines, [](const core::Json& line) -> std::optional<bool> {
           if (util::str_field(line, "cwd") && util::str_field(line, "sessionId")) return true;
           return std::nullopt;
         }).value_or(false);
}

// The texts the policies are made from, with the retention settings filled in.
struct PolicyTexts {
  std::uint64_t days = kDefaultCleanupDays;
  std::optional<std::uint64_t> desktop_days;  // set and not 0

  static PolicyTexts read(const Context& context) {
    PolicyTexts texts;
    texts.days = ClaudeCode::setting_days(context, "cleanupPeriodDays").value_or(kDefaultCleanupDays);
    std::optional<std::uint64_t> desktop = ClaudeCode::setting_days(context, "desktopSessionCleanupPeriodDays");
    // A 0 is treated like a missing setting, so desktop_part then says the sessions are kept at
    // any age.
    if (desktop && *desktop != 0) texts.desktop_days = desktop;
    return texts;
  }

  std::string desktop_part() const {
    if (desktop_days) {
      return "desktop app and Cowork sessions after " + std::to_string(*desktop_days) +
             " days (desktopSessionCleanupPeriodDays)";
    }
    return "desktop app and Cowork sessions are kept at any age unless desktopSessionCleanupPeriodDays is set";
  }

  // Joins both retention rules, since the temp folder serves command-line and desktop sessions
  // alike. With 30 days and no desktop setting it starts "Deleted with the transcript after 30
  // days".
  std::string scratch() const {
    return "Deleted with the transcript after " + std::to_string(days) + " days (cleanupPeriodDays), " +
           desktop_part() + "; ended sessions may be cleaned earlier after review";
  }

  std::string managed(std::string_view what) const {
    return "Claude Code deletes " + std::string(what) + " older than " + std::to_string(days) +
           " days (cleanupPeriodDays)";
  }
};


// Whether two consecutive components of `path` are ".claude" and "worktrees".
bool inside_claude_worktrees(const fs::path& path) {
  std::vector<std::string> parts = core::path::components(path);
  // Writing i + 1 < size rather than i < size - 1 keeps an empty list from wrapping around to a
  // huge bound. "/r/.claude/worktrees/x" matches; "/r/.claude/x/worktrees" doesn't, as the two
  // names aren't neighbours.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == ".claude" && parts[i + 1] == "worktrees") return true;
  }
  return false;
}

// Adds up the space taken on disk by the transcript and by the folder of the same name without its
// extension: for "p/abc.jsonl" that is "p/abc". A part that can't be measured counts as 0, so the
// sum may be too low but the session is still listed.
std::uint64_t allocated_bytes(const fs::path& transcript) {
  std::uint64_t bytes = 0;
  // The companion folder holds the session's sub-agent and tool output.
  fs::path companion = fs::path(transcript).replace_extension();
  if (auto report = core::size::measure(companion, core::CancellationToken())) bytes = report->allocated_bytes;
  if (auto identity = core::fs_identity::identify(transcript)) {
    // Tests the remaining room before adding, so the sum stops at the largest value instead of
    // wrapping around to a small one.
    bytes = identity->allocated > std::numeric_limits<std::uint64_t>::max() - bytes
                ? std::numeric_limits<std::uint64_t>::max()
                : bytes + identity->allocated;
  }
  return bytes;
}

// Builds a session from the head line and the file's own data. Without a head line the folder,
// branch, start time and version stay unset, while id, size and last activity are still filled in.
core::Session read_session(const fs::path& transcript, const core::CancellationToken& token) {
  core::Session session;
  session.agent = core::AgentKind::claude_code();
  session.file = transcript;
  std::optional<core::Json> head = head_line(transcript, token);
  std::optional<std::string> id = head ? util::str_field(*head, "sessionId") : std::nullopt;
  // Falls back to the file name without its extension, made printable by lossy, so the session has
  // an id even when no head line names one.
  session.id = id ? std::move(*id) : core::text::lossy(transcript.stem().native());
  if (head) {
    if (auto cwd = util::str_field(*head, "cwd")) session.cwd = fs::path(*cwd);
    // "HEAD" is what git reports for a detached checkout, not a branch, so it is left unset.
    if (auto branch = util::str_field(*head, "gitBranch"); branch && *branch != "HEAD") session.branch = branch;
    if (auto at = util::str_field(*head, "timestamp")) session.started_at_ms = util::parse_iso8601_ms(*at);
    session.agent_version = util::str_field(*head, "version");
  }
  session.bytes = allocated_bytes(transcript);
  session.last_activity_ms = util::modified_ms(transcript);
  return session;
}

// One running-session record; none unless it is an object with an unsigned 32-bit "pid".
std::optional<LiveSession> read_session_record(const fs::path& file) {
  std::optional<core::Json> record = read_json(file);
  if (!record || !record->is_object()) return std::nullopt;
  auto pid = record->find("pid");
  // is_number_unsigned turns away negative numbers, fractions and strings, which makes the get
  // below well defined.
  if (pid == record->end() || !pid->is_number_unsigned()) return std::nullopt;
  std::uint64_t pid_value = pid->get<std::uint64_t>();
  // Checked before the cast to 32 bits, which would otherwise turn 4294967297 into pid 1.
  if (pid_value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;

  LiveSession live;
  live.agent = core::AgentKind::claude_code();
  live.pid = static_cast<std::uint32_t>(pid_value);
  live.session_id = util::str_field(*record, "sessionId");
  if (auto cwd = util::str_field(*record, "cwd")) live.cwd = fs::path(*cwd);
  if (auto started = record->find("startedAt"); started != record->end()) {
    // Must be tested before is_number_integer, which is also true for unsigned numbers. A value
    // too large for a signed 64-bit integer leaves the start time unset but keeps the record;
    // negative values take the second branch.
    if (started->is_number_unsigned()) {
      std::uint64_t ms = started->get<std::uint64_t>();
      if (ms <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        live.started_at_ms = static_cast<std::int64_t>(ms);
      }
    } else if (started->is_number_integer()) {
      live.started_at_ms = started->get<std::int64_t>();
    }
  }
  // A value above 2^31 - 1 is no process id; handing it to kill() would name a process group.
  live.alive = live.pid <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) &&
               util::pid_alive(static_cast<std::int32_t>(live.pid));
  return live;
}

// The plug-in part of the protected paths; an install path that can't be one is left out and
// its refusal added to `refused`.
void add_plugin_protections(const Context& context, std::vector<ProtectedPath>& out,
                            std::vector<std::string>& refused) {
  fs::path plugins = ClaudeCode::config_dir(context) / "plugins";
  std::optional<core::Json> installed = read_json(plugins / "installed_plugins.json");
  std::optional<std::vector<std::string>> names = installed ? listing::list_names(plugins) : std::nullopt;
  // Without a readable record and folder listing it can't be told which plug-ins are in use, so
  // the whole folder is protected rather than none of it.
  if (!installed || !names) {
    out.push_back({plugins, "Installed plugins"});
    return;
  }
  for (const std::string& name : *names) {
    // The cache folder isn't protected as a whole; the install paths added below cover the
    // plug-ins in use, which leaves other cached versions unprotected by this list.
    if (name != "cache") out.push_back({plugins / name, "Claude Code plugin settings and marketplaces"});
  }
  for (fs::path& path : claude::install_paths(*installed)) {
    if (std::optional<std::string> why = claude::install_path_refusal(context, path)) {
      refused.push_back(std::move(*why));
    } else {
      out.push_back({std::move(path), "Installed plugin"});
    }
  }
}

// Whether `path` lies strictly below `base`, component by component.
bool strictly_below(const fs::path& path, const fs::path& base) {
  const std::vector<std::string> p = core::path::components(path);
  const std::vector<std::string> b = core::path::components(base);
  // The strict size test excludes the base itself and also keeps std::equal from reading past the
  // end of p.
  return p.size() > b.size() && std::equal(b.begin(), b.end(), p.begin());
}

// `path` with its links resolved when it can be; else as given.
fs::path resolved_or_given(const fs::path& path) {
  // Resolving fails for a path that doesn't exist, for example; the caller then compares the path
  // as written.
  auto resolved = core::CanonicalPath::make(path);
  return resolved ? resolved->path() : path;
}

}  // namespace

core::AgentKind ClaudeCode::agent() const { return core::AgentKind::claude_code(); }

fs::path ClaudeCode::config_dir(const Context& context) {
  // The environment variable replaces the default folder altogether. Settings, transcripts,
  // plug-ins and session records are all found through this function, so they move together.
  return context.env_path("CLAUDE_CONFIG_DIR").value_or(context.home_join(".claude"));
}

std::vector<fs::path> ClaudeCode::transcripts(const Context& context) {
  std::vector<fs::path> files;
  // Looks only at files directly in each project folder, so the transcripts in a session's
  // companion folder are not taken for sessions of their own.
  for (const fs::path& project : util::subdirs(projects_dir(context))) {
    for (fs::path& file : util::files_with_extension(project, "jsonl")) files.push_back(std::move(file));
  }
  return files;
}

fs::path ClaudeCode::tmp_dir(const Context& context) {
  fs::path base = context.env_path("CLAUDE_CODE_TMPDIR").value_or(context.tmp);
  // The user id keeps users who share a temp folder apart: uid 501 gives "claude-501".
  return base / ("claude-" + std::to_string(context.uid));
}

// Reads the settings file anew on each call. A missing file, a missing key and a value that isn't
// an unsigned whole number all give nothing, so a negative or quoted number falls back to the
// caller's default. A 0 is returned as it is, and its meaning is left to the caller.
std::optional<std::uint64_t> ClaudeCode::setting_days(const Context& context, std::string_view name) {
  std::optional<core::Json> settings = read_json(config_dir(context) / "settings.json");
  if (!settings || !settings->is_object()) return std::nullopt;
  auto value = settings->find(name);
  if (value == settings->end() || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

// The config folder alone makes the agent count as installed. It is verified only once a
// transcript has the expected shape; until then unverified_agents reports it together with its
// store paths.
std::optional<core::AgentInstallation> ClaudeCode::detect(const Context& context) const {
  fs::path config = config_dir(context);
  if (!is_folder(config)) return std::nullopt;
  core::AgentInstallation installation;
  installation.root = config;
  installation.version = util::newest_version_in(versions_dir(context));
  installation.agent = agent();
  std::vector<fs::path> files = transcripts(context);
  // Caps the check at five transcripts to keep detection cheap with a long history. If none of
  // these names both fields, the installation stays unverified, whatever later files hold.
  if (files.size() > 5) files.resize(5);
  for (const fs::path& file : files) {
    if (names_cwd_and_session(file)) {
      installation.verified = true;
      break;
    }
  }
  return installation;
}

std::vector<StoreLocation> ClaudeCode::stores(const Context& context) const {
  // The settings are read once here, so all policy texts in this list quote the same number of
  // days.
  PolicyTexts texts = PolicyTexts::read(context);
  fs::path config = config_dir(context);
  using P = CleanupPolicy;
  using C = StoreCategory;
  // The policy decides how a store is presented: official_only names a command to run,
  // agent_managed says what the agent deletes by itself, never gives the reason to keep it, and
  // candidate marks what may be offered for cleaning. Only the temp folder and the Node.js log
  // cache are candidates.
  std::vector<StoreLocation> all = {
      {projects_dir(context), "Session transcripts",
       P::official_only({"claude", "purge", "--dry-run"},
                        "Use `claude purge` per project; deleting files breaks resume and memory"),
       agent(), C::transcripts},
      {config / "file-history", "Rewind checkpoints", P::agent_managed(texts.managed("checkpoints")), agent(),
       C::snapshots},
      {config / "plugins/cache", "Installed plugin versions",
       P::never("Managed by /plugin; in-use plugins must not be removed"), agent(), C::plugin_cache},
      {config / "plugins/marketplaces", "Plugin marketplace clones", P::never("Managed by /plugin marketplace"),
       agent(), C::plugin_cache},
      {config / "debug", "Debug logs", P::agent_managed(texts.managed("debug logs")), agent(), C::logs},
      {config / "shell-snapshots", "Shell snapshots", P::agent_managed(texts.managed("shell snapshots")), agent(),
       C::cache},
      {config / "paste-cache", "Paste cache", P::agent_managed(texts.managed("pasted content")), agent(), C::cache},
      {config / "image-cache", "Image cache", P::agent_managed(texts.managed("cached images")), agent(), C::cache},
      {tmp_dir(context), "Session scratchpads and temp files", P::candidate(texts.scratch()), agent(), C::scratch},
      {context.place("Library/Caches/claude-cli-nodejs"), "MCP and error logs", P::candidate("Logs only"),
       agent(), C::logs},
      {versions_dir(context), "CLI versions",
       P::agent_managed("The updater keeps the current, running and two newest versions"), agent(), C::binaries},
      {desktop_data_dir(context), "Desktop app data",
       P::never("Application state; contains bundled CLI and VM images"), agent(), C::app_data},
  };
  std::vector<StoreLocation> found;
  for (StoreLocation& store : all) {
    // Drops places that don't exist on this machine and keeps the rest in the order above.
    if (entry_exists(store.path)) found.push_back(std::move(store));
  }
  return found;
}

std::vector<ProtectedPath> ClaudeCode::protected_paths(const Context& context) const {
  fs::path config = config_dir(context);
  std::vector<ProtectedPath> paths = {
      {context.home_join(".claude.json"), "Claude Code global state and account"},
      {config / ".credentials.json", "Claude Code credentials"},
      {config / "settings.json", "Claude Code settings"},
      {config / "settings.local.json", "Claude Code settings"},
      {config / "history.jsonl", "Prompt history"},
      {config / "agent-memory", "Agent memory"},
  };
  // Refused install paths are dropped here on purpose; protection_issues runs the same collection
  // and returns them. Both go through add_plugin_protections so that the two answers agree.
  std::vector<std::string> refused;
  add_plugin_protections(context, paths, refused);
  return paths;
}

std::vector<std::string> ClaudeCode::protection_issues(const Context& context) const {
  std::vector<ProtectedPath> paths;
  std::vector<std::string> refused;
  add_plugin_protections(context, paths, refused);
  return refused;
}

// Each sign is tested on its own and adds its own evidence, so a worktree may collect several, and
// the builder keeps the highest confidence. A marker or lock written by the agent counts as
// confirmed, a telling location as likely, and a branch name, which anyone could choose, as
// possible. With no sign at all the result is empty.
std::optional<core::AgentAttribution> ClaudeCode::attribute(const Context& context,
                                                            const core::DiscoveredWorktree& discovered) const {
  const core::Worktree& worktree = discovered.worktree;
  AttributionBuilder builder(agent());
  // Without a git admin folder there is no place to look for the marker, and the other signs still
  // apply.
  if (discovered.admin_dir) {
    fs::path marker = *discovered.admin_dir / "CLAUDE_BASE";
    if (is_regular_entry(marker)) builder.add(Confidence::confirmed, "CLAUDE_BASE marker in git metadata", marker);
  }
  if (worktree.locked && is_claude_lock_reason(*worktree.locked)) {
    builder.add(Confidence::confirmed, "locked by Claude Code: " + *worktree.locked);
  }
  if (inside_claude_worktrees(worktree.path)) {
    builder.add(Confidence::likely, "inside .claude/worktrees", worktree.path);
  }
  if (util::path_within(worktree.path, tmp_dir(context))) {
    builder.add(Confidence::likely, "inside a Claude Code scratchpad", worktree.path);
  }
  if (worktree.branch && worktree.branch->size() > 8 && worktree.branch->starts_with("worktree-")) {
    builder.add(Confidence::possible, "branch uses Claude Code's worktree- prefix");
  }
  return builder.finish();
}

core::Result<std::vector<core::Session>> ClaudeCode::sessions(const Context& context,
                                                              const core::CancellationToken& token) const {
  std::vector<core::Session> sessions;
  for (const fs::path& transcript : transcripts(context)) {
    // Tested once per transcript before the costly read and measuring, so a cancel ends the whole
    // call with an error instead of a partial list.
    TRY(token.check());
    core::Session session = read_session(transcript, token);
    // A head read stopped by a cancel must not pass for a transcript without a head line.
    TRY(token.check());
    sessions.push_back(std::move(session));
  }
  return sessions;
}

std::vector<LiveSession> ClaudeCode::live_sessions(const Context& context) const {
  std::vector<LiveSession> live;
  for (const fs::path& file : util::files_with_extension(config_dir(context) / "sessions", "json")) {
    // A record that can't be read or has no usable pid is skipped. Records of ended processes are
    // kept, with alive set to false, so callers must look at that flag.
    if (auto session = read_session_record(file)) live.push_back(std::move(*session));
  }
  return live;
}

std::vector<fs::path> ClaudeCode::session_paths(const Context& context, const LiveSession& session) const {
  std::vector<fs::path> paths;
  // The id comes from a file and becomes part of a path below. Requiring a plain name stops an id
  // such as "../x" from leading out of the project folder.
  if (!session.session_id || !listing::is_plain_name(*session.session_id)) return paths;
  // The folder name is the session id, but the project it belongs to isn't known here, so each
  // project folder is tried and several may match.
  for (const fs::path& project : util::subdirs(tmp_dir(context))) {
    fs::path folder = project / *session.session_id;
    if (is_folder(folder)) paths.push_back(std::move(folder));
  }
  return paths;
}

namespace claude {

// Collects every string stored under an "installPath" key, at any depth and whatever surrounds it,
// so it doesn't depend on the layout of the record. Values are returned unchecked and may repeat;
// install_path_refusal judges them.
std::vector<fs::path> install_paths(const core::Json& document) {
  // An explicit stack instead of recursion: the file is the agent's, and nesting a million
  // arrays deep must not exhaust this thread's stack. Children are pushed in reverse so they
  // come off in document order (arrays by index, objects by key).
  struct Pending {
    // Points into the document, which is only read during the walk, so the pointers stay valid.
    const core::Json* value;
    bool is_install_path;  // the string value of an "installPath" key
  };
  std::vector<fs::path> paths;
  std::vector<Pending> pending = {{&document, false}};
  while (!pending.empty()) {
    Pending next = pending.back();
    pending.pop_back();
    // The reference is to the document's value and not to the stack entry, so the pushes below
    // can't invalidate it.
    const core::Json& value = *next.value;
    if (next.is_install_path) {
      // The flag is set only for strings, so get_ref can't throw here.
      paths.emplace_back(value.get_ref<const std::string&>());
    } else if (value.is_array()) {
      for (auto it = value.rbegin(); it != value.rend(); ++it) pending.push_back({&*it, false});
    } else if (value.is_object()) {
      std::vector<Pending> children;
      for (auto it = value.begin(); it != value.end(); ++it) {
        // An "installPath" that holds an object or array isn't flagged, so it is searched like any
        // other value.
        children.push_back({&it.value(), it.key() == "installPath" && it.value().is_string()});
      }
      // With keys "a" and "b", "b" is pushed first and "a" ends on top, so "a" and all it contains
      // are handled before "b".
      pending.insert(pending.end(), children.rbegin(), children.rend());
    }
  }
  return paths;
}

// Empty means the path may be protected; otherwise the text says why it was left out. The path
// comes from a file, so a value such as "/" must not turn the whole disk into a protected place.
std::optional<std::string> install_path_refusal(const Context& context, const fs::path& path) {
  const fs::path config = ClaudeCode::config_dir(context);
  const std::vector<std::string> parts = core::path::components(path);
  // Where the protection list will put it: the resolved place when it exists, else as written.
  const fs::path placed = resolved_or_given(path);
  // Home and config are tried both as written and resolved, because either may itself be reached
  // through a link; a resolved path would then not match the written base. The comparison is
  // strict, so home or the config folder itself is refused.
  const auto inside_own = [&](const fs::path& p) {
    return strictly_below(p, context.home) || strictly_below(p, config) ||
           strictly_below(p, resolved_or_given(context.home)) || strictly_below(p, resolved_or_given(config));
  };
  // The path must lie inside both as written and once resolved: a link in the home that points to
  // "/opt/x" passes the first test and fails the second. ".." is refused separately, because
  // "/home/u/../x" begins with the components of "/home/u" yet lies outside it.
  const bool usable = path.is_absolute() && std::find(parts.begin(), parts.end(), "..") == parts.end() &&
                      inside_own(path) && inside_own(placed);
  if (usable) return std::nullopt;
  return "plug-in install path " + core::text::quoted(core::text::lossy(path.native())) +
         " ignored: not a folder inside the home or Claude Code's folder";
}

}  // namespace claude

}  // namespace quorvel::adapters
