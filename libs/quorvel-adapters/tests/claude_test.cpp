/*
 * Exercises the Claude Code adapter against a temporary home: the folders it resolves, the stores
 * and protected paths it reports, the sessions and leftovers it reads from disk, and the signs by
 * which it claims a worktree. The adapter reads variables and files anew on a call, so tests
 * change the context or settings.json and ask the same object again. Real child processes supply
 * live and dead pids, and real git repositories supply worktree metadata. Many cases feed missing,
 * malformed or unreadable input, which is expected to give a default or an empty answer. Only
 * cancellation is expected to come back as an error.
 */
#include "quorvel/adapters/claude.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "git_fixture.h"
#include "mount_namespace.h"
#include "quorvel/adapters/adapter_list.h"
#include "quorvel/core/scope.h"
#include "quorvel/core/text.h"
#include "testkit.h"
#include "worktree_fixture.h"

namespace quorvel::adapters {
namespace claude_test {

namespace fs = std::filesystem;
using core::AgentKind;
using core::Confidence;
using testkit::write_file;

// A process that sleeps until killed; killed and reaped when the object goes away.
class Sleeper {
 public:
  Sleeper() {
    pid_ = ::fork();
    // The child must stay in this loop. If it left the constructor, it would go on running the
    // test program as a second copy. The loop is there because pause() returns once a signal
    // handler has run.
    if (pid_ == 0) {
      while (true) ::pause();
    }
  }
  ~Sleeper() { stop(); }
  pid_t pid() const { return pid_; }
  // Killing is not enough: until waitpid() collects it, the dead child is a zombie whose pid still
  // answers kill(pid, 0).
  void stop() {
    // Guards the kill below as well as a second call: kill() takes 0 as the caller's process group
    // and -1 as every process it may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Once reaped, the number may go to another process, so it is forgotten here and the
    // destructor's later call does nothing.
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// The id of a process that has ended and been reaped.
pid_t dead_pid() {
  pid_t pid = ::fork();
  // _exit() leaves at once, without running exit handlers or flushing the output buffers copied
  // from the parent.
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  // The system may hand this number to a new process later, so it is only good for use soon after
  // the call.
  return pid;
}

class ClaudeTest : public ::testing::Test {
 protected:
  ClaudeTest() : context_(Context::for_home(home_.home())) {}

  fs::path config() const { return home_ / ".claude"; }
  fs::path projects() const { return config() / "projects"; }
  // Holds only while CLAUDE_CODE_TMPDIR is unset or not absolute. The number is the user id that
  // the test context carries, as the uid change in the first test shows.
  fs::path scratch() const { return context_.tmp / "claude-501"; }
  // A later call is meant to replace the whole file, so a test has to pass all the keys it wants
  // at once.
  void settings(std::string_view json) const { write_file(config() / "settings.json", json); }
  // The project is a folder name directly below projects(), and the name includes its extension.
  // The path is returned so that a test can rewrite the file or change its time.
  fs::path transcript(const fs::path& project, const std::string& name, std::string_view lines) const {
    fs::path path = projects() / project / name;
    write_file(path, lines);
    return path;
  }
  std::vector<std::string> labels(const std::vector<StoreLocation>& stores) const {
    std::vector<std::string> out;
    for (const StoreLocation& s : stores) out.push_back(s.label);
    return out;
  }
  // Points into the vector passed in, so the result is only good while that vector is unchanged.
  // Null means that no store has the label.
  const StoreLocation* store(const std::vector<StoreLocation>& stores, std::string_view label) const {
    for (const StoreLocation& s : stores) {
      if (s.label == label) return &s;
    }
    return nullptr;
  }

  // Declared before context_, which the constructor makes from it.
  testkit::TempHome home_;
  Context context_;
  ClaudeCode claude_;
};

TEST_F(ClaudeTest, PlacesFollowAbsoluteVariablesOnly) {
  EXPECT_EQ(ClaudeCode::config_dir(context_), config());
  EXPECT_EQ(ClaudeCode::tmp_dir(context_), context_.tmp / "claude-501");
  struct Case {
    std::optional<std::string> config_var, tmp_var;
    fs::path config, tmp;
  };
  // An absolute value is taken, with claude-501 appended for the temp folder: "/var/tt" gives
  // "/var/tt/claude-501". A relative or empty value counts as unset and gives the default place,
  // so nothing depends on the current directory.
  for (const Case& c : std::vector<Case>{
           {"/etc/cc", "/var/tt", "/etc/cc", "/var/tt/claude-501"},
           {"rel/cc", "rel/tt", config(), context_.tmp / "claude-501"},
           {"", "", config(), context_.tmp / "claude-501"},
       }) {
    context_.env["CLAUDE_CONFIG_DIR"] = *c.config_var;
    context_.env["CLAUDE_CODE_TMPDIR"] = *c.tmp_var;
    EXPECT_EQ(ClaudeCode::config_dir(context_), c.config) << *c.config_var;
    EXPECT_EQ(ClaudeCode::tmp_dir(context_), c.tmp) << *c.tmp_var;
  }
  // The temp variable is still empty from the last case, so the default base applies and only the
  // suffix changes with the user id.
  context_.uid = 0;
  EXPECT_EQ(ClaudeCode::tmp_dir(context_), context_.tmp / "claude-0");
}

TEST_F(ClaudeTest, SettingDaysTakesOnlyNonNegativeIntegers) {
  struct Case {
    std::string settings;
    std::optional<std::uint64_t> days;
  };
  // The JSON type decides, not the numeric value: 7.0 is a floating-point number and is refused
  // although it equals 7. Zero is accepted at this level, and its meaning is left to the caller.
  // An array, a cut-off document and an empty file all count as "no setting".
  for (const Case& c : std::vector<Case>{
           {R"({"cleanupPeriodDays": 7})", 7},
           {R"({"cleanupPeriodDays": 0})", 0},
           {R"({"cleanupPeriodDays": -1})", std::nullopt},
           {R"({"cleanupPeriodDays": 7.5})", std::nullopt},
           {R"({"cleanupPeriodDays": 7.0})", std::nullopt},
           {R"({"cleanupPeriodDays": "7"})", std::nullopt},
           {R"({"other": 7})", std::nullopt},
           {R"([7])", std::nullopt},
           {R"({"cleanupPeriodDays": 7)", std::nullopt},
           {"", std::nullopt},
       }) {
    settings(c.settings);
    EXPECT_EQ(ClaudeCode::setting_days(context_, "cleanupPeriodDays"), c.days) << c.settings;
  }
  // mkfifo() fails on an existing path, so the regular file has to go first; this also covers the
  // case of no settings file.
  fs::remove(config() / "settings.json");
  EXPECT_EQ(ClaudeCode::setting_days(context_, "cleanupPeriodDays"), std::nullopt);
  // A plain open for reading waits on a FIFO until a writer comes, and none ever does here. The
  // reader must therefore deal with special files without a blocking open.
  ASSERT_EQ(::mkfifo((config() / "settings.json").c_str(), 0600), 0);
  EXPECT_EQ(ClaudeCode::setting_days(context_, "cleanupPeriodDays"), std::nullopt);  // at once, no hang
}

TEST_F(ClaudeTest, StoresInOrderWithTheirPolicies) {
  // Stores are reported only when they exist, so all twelve are made. "tmp/claude-501" lies below
  // the home because the test context keeps its temp folder there.
  for (const char* rel : {".claude/projects", ".claude/file-history", ".claude/plugins/cache",
                          ".claude/plugins/marketplaces", ".claude/debug", ".claude/shell-snapshots",
                          ".claude/paste-cache", ".claude/image-cache", "tmp/claude-501",
                          ".cache/claude-cli-nodejs", ".local/share/claude/versions", ".config/Claude"}) {
    home_.dir(rel);
  }
  std::vector<StoreLocation> stores = claude_.stores(context_);
  EXPECT_EQ(labels(stores), (std::vector<std::string>{
                                "Session transcripts", "Rewind checkpoints", "Installed plugin versions",
                                "Plugin marketplace clones", "Debug logs", "Shell snapshots", "Paste cache",
                                "Image cache", "Session scratchpads and temp files", "MCP and error logs",
                                "CLI versions", "Desktop app data"}));
  for (const StoreLocation& s : stores) EXPECT_EQ(s.agent, AgentKind::claude_code());

  // The indexes used from here on follow the label list just checked, so a change in store order
  // has to be made in both places.
  EXPECT_EQ(stores[0], (StoreLocation{projects(), "Session transcripts",
                                      CleanupPolicy::official_only(
                                          {"claude", "purge", "--dry-run"},
                                          "Use `claude purge` per project; deleting files breaks resume and memory"),
                                      AgentKind::claude_code(), StoreCategory::transcripts}));
  // No settings file exists yet, which makes 30 days the default period in these texts.
  EXPECT_EQ(stores[4].policy,
            CleanupPolicy::agent_managed("Claude Code deletes debug logs older than 30 days (cleanupPeriodDays)"));
  EXPECT_EQ(stores[8].path, scratch());
  EXPECT_EQ(stores[8].category, StoreCategory::scratch);
  EXPECT_EQ(stores[8].policy,
            CleanupPolicy::candidate("Deleted with the transcript after 30 days (cleanupPeriodDays), desktop app and "
                                     "Cowork sessions are kept at any age unless desktopSessionCleanupPeriodDays is "
                                     "set; ended sessions may be cleaned earlier after review"));
  EXPECT_EQ(stores[11].policy, CleanupPolicy::never("Application state; contains bundled CLI and VM images"));

  settings(R"({"cleanupPeriodDays": 7, "desktopSessionCleanupPeriodDays": 14})");
  // The policy texts are built on each call, so the new settings show up without a new adapter.
  stores = claude_.stores(context_);
  EXPECT_EQ(store(stores, "Debug logs")->policy,
            CleanupPolicy::agent_managed("Claude Code deletes debug logs older than 7 days (cleanupPeriodDays)"));
  EXPECT_EQ(store(stores, "Rewind checkpoints")->policy,
            CleanupPolicy::agent_managed("Claude Code deletes checkpoints older than 7 days (cleanupPeriodDays)"));
  EXPECT_EQ(store(stores, "Session scratchpads and temp files")->policy,
            CleanupPolicy::candidate("Deleted with the transcript after 7 days (cleanupPeriodDays), desktop app and "
                                     "Cowork sessions after 14 days (desktopSessionCleanupPeriodDays); ended "
                                     "sessions may be cleaned earlier after review"));
  // 0 means "not set"; -1 and 7.5 fall back to 30 days.
  for (const char* text : {R"({"cleanupPeriodDays": -1, "desktopSessionCleanupPeriodDays": 0})",
                           R"({"cleanupPeriodDays": 7.5, "desktopSessionCleanupPeriodDays": 0})"}) {
    settings(text);
    stores = claude_.stores(context_);
    EXPECT_EQ(store(stores, "Session scratchpads and temp files")->policy,
              CleanupPolicy::candidate("Deleted with the transcript after 30 days (cleanupPeriodDays), desktop app "
                                       "and Cowork sessions are kept at any age unless "
                                       "desktopSessionCleanupPeriodDays is set; ended sessions may be cleaned "
                                       "earlier after review"))
        << text;
  }
}

TEST_F(ClaudeTest, OnlyExistingStoresAndTheConfigFolderFromTheVariable) {
  EXPECT_TRUE(claude_.stores(context_).empty());
  testkit::TempDir elsewhere;
  // Points outside the home, so a store found by mistake in the default folder would stand out by
  // its path.
  context_.env["CLAUDE_CONFIG_DIR"] = elsewhere.path().string();
  elsewhere.dir("debug");
  home_.dir(".claude/projects");  // the default folder no longer counts
  testkit::TempDir tmp;
  context_.env["CLAUDE_CODE_TMPDIR"] = tmp.path().string();
  // The existence check must look at the link itself. Following it would report the entry as
  // missing.
  tmp.symlink("claude-501", "/nonexistent");  // a dangling link is still an entry
  std::vector<StoreLocation> stores = claude_.stores(context_);
  ASSERT_EQ(labels(stores), (std::vector<std::string>{"Debug logs", "Session scratchpads and temp files"}));
  EXPECT_EQ(stores[0].path, elsewhere / "debug");
  EXPECT_EQ(stores[1].path, tmp / "claude-501");
  // The global state stays in the home folder.
  EXPECT_EQ(claude_.protected_paths(context_)[0].path, home_ / ".claude.json");
  EXPECT_EQ(claude_.protected_paths(context_)[1].path, elsewhere / ".credentials.json");
}

TEST_F(ClaudeTest, ProtectedPathsWithAndWithoutThePluginList) {
  // None of these files exists in the test home. Unlike stores, protected paths are reported
  // whether or not they are there.
  std::vector<ProtectedPath> fixed = {
      {home_ / ".claude.json", "Claude Code global state and account"},
      {config() / ".credentials.json", "Claude Code credentials"},
      {config() / "settings.json", "Claude Code settings"},
      {config() / "settings.local.json", "Claude Code settings"},
      {config() / "history.jsonl", "Prompt history"},
      {config() / "agent-memory", "Agent memory"},
  };
  // The fixed entries come first and in this order in every answer; only what follows them depends
  // on the plugin list.
  auto expected = [&](std::vector<ProtectedPath> more) {
    std::vector<ProtectedPath> all = fixed;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  fs::path plugins = config() / "plugins";
  // With no list to tell which plugins are installed, the whole plugins folder is protected.
  EXPECT_EQ(claude_.protected_paths(context_), expected({{plugins, "Installed plugins"}}));

  // A list that cannot be parsed is handled like a missing one: protection falls back to the wider
  // folder, even with a cache folder present.
  write_file(plugins / "installed_plugins.json", "{not json");
  home_.dir(".claude/plugins/cache/x");
  EXPECT_EQ(claude_.protected_paths(context_), expected({{plugins, "Installed plugins"}}));

  const fs::path a = home_ / "p/a";
  const fs::path b = home_ / "p/b";
  // The document names b before a, but keys are visited in sorted order, so a comes out first. The
  // install path that is a number is skipped without being raised as an issue.
  write_file(plugins / "installed_plugins.json", R"({"version": 2, "plugins": {"b@m": [{"installPath": ")" +
                                                     b.string() + R"("}], "a@m": [{"installPath": ")" + a.string() +
                                                     R"("}, {"installPath": 3}]}})");
  std::vector<ProtectedPath> got = claude_.protected_paths(context_);
  // Six fixed entries, one for the list file itself and one for each of the two usable install
  // paths make nine, at indexes 0 to 8.
  ASSERT_EQ(got.size(), fixed.size() + 3);  // installed_plugins.json and cache, then two install paths
  EXPECT_EQ(got[6], (ProtectedPath{plugins / "installed_plugins.json", "Claude Code plugin settings and marketplaces"}));
  EXPECT_EQ(got[7], (ProtectedPath{a, "Installed plugin"}));
  EXPECT_EQ(got[8], (ProtectedPath{b, "Installed plugin"}));
  EXPECT_TRUE(claude_.protection_issues(context_).empty());
}

// An installPath of "/" (or an empty or relative one) in the agent's file protected the whole
// disk, so nothing anywhere could be cleaned. Only a folder below the home or the agent's own
// folder is protected; any other is left out and said.
TEST_F(ClaudeTest, InstallPathsProtectOnlyFoldersOfTheHomeOrTheAgent) {
  // Keeps the agent's folder outside the home, so that "below the home" and "below the agent's
  // folder" are tested as two separate rules.
  testkit::TempDir elsewhere;
  context_.env["CLAUDE_CONFIG_DIR"] = elsewhere.path().string();
  const fs::path plugins = elsewhere / "plugins";
  const fs::path cached = plugins / "cache/m/review/1.0";
  fs::create_directories(cached);
  fs::create_directories(home_ / "links");
  // The two links make paths that look acceptable as text but lead to the root or to the home, so
  // the check has to resolve links before it compares.
  fs::create_directory_symlink("/", home_ / "links/root");
  fs::create_directory_symlink(home_.home(), elsewhere / "home-link");
  struct Case {
    std::string path;
    bool protected_;
  };
  // Being equal to the home or the agent's folder is not enough; the path must lie strictly below.
  // A path that does not exist yet is still accepted. "p/../.." climbs from the home to its parent
  // and is refused.
  const std::vector<Case> cases = {
      {cached.string(), true},                            // the usual place, in the agent's folder
      {(home_ / "plugins/not-made-yet").string(), true},  // below the home, not there yet
      {"/", false},
      {"", false},
      {"relative/plugin", false},
      {home_.home().string(), false},      // the home itself
      {elsewhere.path().string(), false},  // the agent's folder itself
      {(home_ / "p/../..").string(), false},
      {"/opt/plugins/review", false},
      {(home_ / "links/root").string(), false},  // a link to the root, below the home
      {(home_ / "links/root/usr").string(), false},
      {(elsewhere / "home-link").string(), false},  // resolves to the home itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Building the document with the JSON library escapes the path properly, whatever characters
    // it holds.
    write_file(plugins / "installed_plugins.json",
               core::Json{{"plugins", {{"review@m", {{{"installPath", c.path}}}}}}}.dump());
    const std::vector<ProtectedPath> got = claude_.protected_paths(context_);
    // Looks for the label, because the answer also holds the fixed entries and the list file in
    // every case.
    const bool kept =
        std::any_of(got.begin(), got.end(), [](const ProtectedPath& p) { return p.label == "Installed plugin"; });
    EXPECT_EQ(kept, c.protected_);
    // A separate call reports what protected_paths left out, so the two must agree: a path is
    // either protected or named as an issue.
    const std::vector<std::string> issues = claude_.protection_issues(context_);
    if (c.protected_) {
      EXPECT_TRUE(issues.empty());
    } else {
      EXPECT_EQ(issues, std::vector<std::string>{"plug-in install path " + core::text::quoted(c.path) +
                                                 " ignored: not a folder inside the home or Claude Code's folder"});
    }
    // What the whole list protects: a folder elsewhere stays cleanable whatever the file says.
    AdapterList adapters;
    adapters.push_back(std::make_unique<ClaudeCode>());
    const core::ProtectionList list = protection_list(context_, adapters);
    // This folder is below the context's temp folder, so protecting "/" or the home would cover
    // it. The reason is compared as well, because a match with some other protection would not
    // count against the plugin rule.
    const auto match = list.check(context_.tmp / "project/node_modules");
    EXPECT_FALSE(match && match->protection.reason == "Installed plugin");
  }
}

TEST(ClaudeInstallPaths, DepthFirstInKeyOrder) {
  struct Case {
    const char* json;
    std::vector<fs::path> paths;
  };
  // The key is matched exactly, including case. A value that is not text is searched further,
  // which is how "/inner" is found, while bare strings in an array are ignored. Relative paths are
  // returned here too; leaving them out is the task of protected_paths. In the second case "a" is
  // walked before "z" although it is written later.
  for (const Case& c : std::vector<Case>{
           {R"({"installPath": "/x"})", {"/x"}},
           {R"({"z": {"installPath": "/z"}, "a": [{"installPath": "/a1"}, {"installPath": "/a2"}]})",
            {"/a1", "/a2", "/z"}},
           {R"({"installPath": {"installPath": "/inner"}})", {"/inner"}},
           {R"({"installpath": "/case", "path": "/no"})", {}},
           {R"(["/top", {"installPath": "relative/kept"}])", {"relative/kept"}},
           {R"("installPath")", {}},
       }) {
    EXPECT_EQ(claude::install_paths(core::Json::parse(c.json)), c.paths) << c.json;
  }
}

TEST(ClaudeInstallPaths, DeepNestingDoesNotExhaustTheStack) {
  std::string text;
  // Each step opens an object and an array, so the value lies 200,000 containers deep. A walk that
  // calls itself once per level could run out of stack, so the search has to keep its own list of
  // pending values.
  constexpr int kDepth = 100'000;
  for (int i = 0; i < kDepth; ++i) text += R"({"a":[)";
  text += R"({"installPath":"/deep"})";
  for (int i = 0; i < kDepth; ++i) text += "]}";
  // With exceptions turned off, a failed parse gives a discarded value, which the next line rules
  // out.
  core::Json doc = core::Json::parse(text, nullptr, false);
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_EQ(claude::install_paths(doc), std::vector<fs::path>{"/deep"});
}

TEST_F(ClaudeTest, DetectNeedsTheConfigFolderAndChecksTranscripts) {
  EXPECT_EQ(claude_.detect(context_), std::nullopt);
  write_file(config(), "a file, not a folder");
  EXPECT_EQ(claude_.detect(context_), std::nullopt);
  fs::remove(config());

  home_.dir(".claude");
  // Versions are compared number by number: 1.10.0 is newer than 1.9.0, although plain text order
  // says the reverse. "latest" is not a version and must not win.
  for (const char* v : {"1.9.0", "1.10.0", "latest"}) home_.dir(fs::path(".local/share/claude/versions") / v);
  EXPECT_EQ(claude_.detect(context_),
            (core::AgentInstallation{config(), "1.10.0", AgentKind::claude_code(), /*verified=*/false}));

  // The first line has no cwd and is passed over. The second has a folder and a text id, the form
  // that makes the installation verified.
  fs::path t = transcript("-proj", "a.jsonl", R"({"type":"summary"})"
                                              "\n"
                                              R"({"cwd":"/w","sessionId":"a"})"
                                              "\n");
  EXPECT_TRUE(claude_.detect(context_)->verified);
  // The id is now a number. The line still parses, but its shape is not the expected one, so the
  // flag drops back to false.
  write_file(t, R"({"cwd":"/w","sessionId":7})"
                "\n");
  EXPECT_FALSE(claude_.detect(context_)->verified);

  // A linked configuration folder counts.
  testkit::TempDir real;
  // The reported root is the link as configured, not its target.
  context_.env["CLAUDE_CONFIG_DIR"] = (home_ / "cfg-link").string();
  fs::create_directory_symlink(real.path(), home_ / "cfg-link");
  EXPECT_EQ(claude_.detect(context_)->root, home_ / "cfg-link");
}

TEST_F(ClaudeTest, SessionsFromTranscriptHeads) {
  // The first line has a sessionId but no cwd, so it is not taken as the head. Folder, id, branch,
  // time and version all come from the second line.
  fs::path full = transcript("-w-app", "s1.jsonl",
                             R"({"type":"summary","sessionId":"not-the-head"})"
                             "\n"
                             R"({"cwd":"/w/app","sessionId":"s1","gitBranch":"feat","timestamp":)"
                             R"("2024-01-02T03:04:05.678Z","version":"2.0.1"})"
                             "\n");
  // A folder named like the transcript without its extension belongs to that session. Its bytes
  // are added to the session's size, and the .jsonl file within it must not appear as a session of
  // its own.
  fs::path companion = projects() / "-w-app" / "s1";
  write_file(companion / "subagents" / "x.jsonl", std::string(100'000, 'x'));
  fs::path detached = transcript("-w-app", "s2.jsonl",
                                 R"({"cwd":"/w/app","sessionId":"s2","gitBranch":"HEAD","timestamp":"yesterday"})"
                                 "\n");
  // Neither line can serve as a head, yet the session is still listed, with its details empty.
  fs::path headless = transcript("-w-other", "s3.jsonl", R"({"type":"summary"})"
                                                         "\nnot json\n");
  // Set in seconds, while the session reports milliseconds, hence the three extra zeros in the
  // expected last activity.
  testkit::set_mtime(headless, 1'700'000'000);

  auto result = claude_.sessions(context_, core::CancellationToken());
  ASSERT_TRUE(result) << result.error().message();
  // Keyed by id, so the test does not depend on the order in which the folders are read.
  std::map<std::string, core::Session> by_id;
  for (const core::Session& s : *result) by_id[s.id] = s;
  ASSERT_EQ(by_id.size(), 3u);

  const core::Session& s1 = by_id.at("s1");
  EXPECT_EQ(s1.file, full);
  EXPECT_EQ(s1.cwd, fs::path("/w/app"));
  EXPECT_EQ(s1.branch, "feat");
  // 2024-01-02T03:04:05Z is 1,704,164,645 seconds after the epoch; with the .678 fraction that
  // gives this value in milliseconds.
  EXPECT_EQ(s1.started_at_ms, 1704164645678);
  EXPECT_EQ(s1.agent_version, "2.0.1");
  EXPECT_EQ(s1.agent, AgentKind::claude_code());
  EXPECT_FALSE(s1.archived);
  EXPECT_GE(s1.bytes, 100'000u);  // the companion folder is counted
  EXPECT_TRUE(s1.last_activity_ms.has_value());

  const core::Session& s2 = by_id.at("s2");
  EXPECT_EQ(s2.branch, std::nullopt);  // "HEAD" is no branch
  EXPECT_EQ(s2.started_at_ms, std::nullopt);
  EXPECT_LT(s2.bytes, 100'000u);

  const core::Session& s3 = by_id.at("s3");  // the file name stands for the id
  EXPECT_EQ(s3.file, headless);
  EXPECT_EQ(s3.cwd, std::nullopt);
  EXPECT_EQ(s3.branch, std::nullopt);
  EXPECT_EQ(s3.started_at_ms, std::nullopt);
  EXPECT_EQ(s3.agent_version, std::nullopt);
  EXPECT_EQ(s3.last_activity_ms, 1'700'000'000'000);
  (void)detached;
}

TEST_F(ClaudeTest, HostileTranscriptsAreReadAtOnce) {
  fs::path project = projects() / "-p";
  fs::create_directories(project);
  // Reading this without a writer would block for good, and the link below leads to a device that
  // never ends.
  ASSERT_EQ(::mkfifo((project / "fifo.jsonl").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", project / "zero.jsonl");
  // The byte 0xFF cannot occur in UTF-8. It becomes the replacement character U+FFFD in the id,
  // while the newline, which is valid text, is kept.
  std::string bad_name = "bad\xff\nname.jsonl";
  // The empty object has no head, which makes the file name the source of the id checked below.
  write_file(project / bad_name, "{}\n");
  auto result = claude_.sessions(context_, core::CancellationToken());
  ASSERT_TRUE(result);
  // The FIFO and the device are not regular files, so they are not transcripts at all.
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ((*result)[0].id, "bad\xEF\xBF\xBD\nname");
  EXPECT_FALSE(ClaudeCode::is_desktop_transcript(project / "fifo.jsonl"));
  EXPECT_FALSE(ClaudeCode::is_desktop_transcript(project / "zero.jsonl"));
}

TEST_F(ClaudeTest, UnreadableFilesContributeNothing) {
  settings(R"({"cleanupPeriodDays": 7})");
  transcript("-open", "a.jsonl", R"({"cwd":"/w","sessionId":"a"})" "\n");
  transcript("-shut", "b.jsonl", R"({"cwd":"/w","sessionId":"b"})" "\n");
  write_file(config() / "sessions" / "one.json", R"({"pid":1})");
  fs::permissions(config() / "settings.json", fs::perms::none);
  fs::permissions(projects() / "-shut", fs::perms::none);
  fs::permissions(config() / "sessions" / "one.json", fs::perms::none);
  // Root normally passes permission checks, so the reads run without that privilege; otherwise all
  // three files would be readable. The results are joined into one text and compared after the
  // call.
  std::string seen = testkit::run_without_dac_override([&] {
    std::string out = std::to_string(ClaudeCode::setting_days(context_, "cleanupPeriodDays").value_or(30));
    auto sessions = claude_.sessions(context_, core::CancellationToken());
    out += " " + (sessions ? std::to_string(sessions->size()) : sessions.error().message());
    out += " " + std::to_string(claude_.live_sessions(context_).size());
    return out;
  });
  // Gives back access to the folder so that its contents can be listed and deleted afterwards.
  fs::permissions(projects() / "-shut", fs::perms::owner_all);
  // In order: 30, the fallback from value_or because the 7 could not be read; one session, from
  // the open folder only; and no live session. A folder that cannot be read does not turn the
  // session list into an error.
  EXPECT_EQ(seen, "30 1 0");
}

TEST_F(ClaudeTest, CancelledSessionsGiveTheErrorAndNoList) {
  // Spreads 200 transcripts over seven folders, so there is enough work for a cancel to arrive in
  // the middle.
  for (int i = 0; i < 200; ++i) {
    transcript("-p" + std::to_string(i % 7), "t" + std::to_string(i) + ".jsonl",
               R"({"cwd":"/w","sessionId":"x"})"
               "\n");
  }
  // Cancelled before the call, so the outcome is certain: the error, and no list even though
  // transcripts exist.
  core::CancellationToken before;
  before.cancel();
  auto stopped = claude_.sessions(context_, before);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), core::Error::cancelled().message());

  // Cancelled from another thread while it runs: either every session or the error.
  for (int round = 0; round < 5; ++round) {
    core::CancellationToken token;
    // Holds the other thread back until the main thread is about to start the call. Where the
    // cancel lands still varies, which is why both outcomes are accepted.
    std::atomic<bool> started = false;
    std::thread canceller([&] {
      while (!started) std::this_thread::yield();
      token.cancel();
    });
    started = true;
    auto result = claude_.sessions(context_, token);
    // The thread uses token and started by reference, so it must end before they go out of scope.
    canceller.join();
    // A shorter list would be a partial result passed off as complete, which callers could not
    // notice.
    if (result) EXPECT_EQ(result->size(), 200u);
    else EXPECT_EQ(result.error().message(), core::Error::cancelled().message());
  }
}

TEST_F(ClaudeTest, LiveSessionsFromSessionRecords) {
  // Has to stay alive until live_sessions has run, since the alive flag is worked out from the
  // real process.
  Sleeper live;
  pid_t dead = dead_pid();
  fs::path records = config() / "sessions";
  write_file(records / "live.json", R"({"pid":)" + std::to_string(live.pid()) +
                                        R"(,"sessionId":"abc","cwd":"/w/app","startedAt":1700000000000})");
  // A start time that is not an integer is dropped, but the record stays, because only the pid is
  // required.
  write_file(records / "dead.json", R"({"pid":)" + std::to_string(dead) + R"(,"startedAt":1.5})");
  int n = 0;
  // 4294967296 is 2^32, one more than a 32-bit pid field can hold. A floating-point number, a text
  // and an array around the record are refused too, so no pid is ever made by conversion.
  for (const char* skipped : {R"({"sessionId":"no-pid"})", R"({"pid":-1})", R"({"pid":4294967296})",
                              R"({"pid":12.0})", R"({"pid":"12"})", R"([{"pid":12}])", "not json"}) {
    write_file(records / ("skip" + std::to_string(n++) + ".json"), skipped);
  }
  // Holds a usable record but lacks the .json extension, so it must not be read.
  write_file(records / "notes.txt", R"({"pid":1})");
  ASSERT_EQ(::mkfifo((records / "fifo.json").c_str(), 0600), 0);

  std::vector<LiveSession> sessions = claude_.live_sessions(context_);
  std::map<std::uint32_t, LiveSession> by_pid;
  for (const LiveSession& s : sessions) by_pid[s.pid] = s;
  ASSERT_EQ(by_pid.size(), 2u);
  EXPECT_EQ(by_pid.at(static_cast<std::uint32_t>(live.pid())),
            (LiveSession{AgentKind::claude_code(), static_cast<std::uint32_t>(live.pid()), "abc", fs::path("/w/app"),
                         1700000000000, /*alive=*/true}));
  EXPECT_EQ(by_pid.at(static_cast<std::uint32_t>(dead)),
            (LiveSession{AgentKind::claude_code(), static_cast<std::uint32_t>(dead), std::nullopt, std::nullopt,
                         std::nullopt, /*alive=*/false}));
}

TEST_F(ClaudeTest, LiveSessionStartTimesAndHugePids) {
  fs::path records = config() / "sessions";
  struct Case {
    std::string json;
    std::optional<std::int64_t> started;
    bool alive;
  };
  // These pids fit the unsigned field but are no real process. As a signed 32-bit pid_t,
  // 4294967295 becomes -1 and 2147483648 turns negative, and kill() takes 0 as the caller's own
  // group, so an unchecked probe could succeed and say "alive". For start times,
  // 9223372036854775807 is the largest signed 64-bit value and is kept, one more is dropped, and a
  // negative one passes unchanged.
  for (const Case& c : std::vector<Case>{
           {R"({"pid":4294967295,"startedAt":-5})", -5, false},
           {R"({"pid":4294967295,"startedAt":9223372036854775807})", INT64_MAX, false},
           {R"({"pid":4294967295,"startedAt":9223372036854775808})", std::nullopt, false},
           {R"({"pid":2147483648,"startedAt":"1700000000000"})", std::nullopt, false},
           {R"({"pid":0})", std::nullopt, false},
       }) {
    write_file(records / "one.json", c.json);
    std::vector<LiveSession> sessions = claude_.live_sessions(context_);
    ASSERT_EQ(sessions.size(), 1u) << c.json;
    EXPECT_EQ(sessions[0].started_at_ms, c.started) << c.json;
    EXPECT_EQ(sessions[0].alive, c.alive) << c.json;
  }
}

TEST_F(ClaudeTest, SessionPathsJoinOnlyAPlainId) {
  // The id is looked up in each project folder of the scratch area, so one session may own several
  // folders. An entry of that name that is a plain file does not count.
  fs::create_directories(scratch() / "-w-app" / "abc");
  fs::create_directories(scratch() / "-w-other" / "abc");
  write_file(scratch() / "-w-file" / "abc", "a file");
  fs::create_directories(scratch() / "-w-none");
  LiveSession session{AgentKind::claude_code(), 1, "abc", std::nullopt, std::nullopt, true};
  std::vector<fs::path> paths = claude_.session_paths(context_, session);
  // The order in which a directory lists its entries is not fixed, so the result is sorted before
  // comparing.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<fs::path>{scratch() / "-w-app" / "abc", scratch() / "-w-other" / "abc"}));

  // An id that is not one plain name would make the session own the project folder, the
  // scratch folder or the root.
  for (std::optional<std::string> id : std::vector<std::optional<std::string>>{
           std::nullopt, "", ".", "..", "/", "../..", "abc/..", std::string("abc\0x", 5)}) {
    session.session_id = id;
    EXPECT_TRUE(claude_.session_paths(context_, session).empty()) << id.value_or("(none)");
  }
}

TEST(ClaudeLock, ReasonsAndPids) {
  struct Case {
    std::string reason;
    bool claude;
    std::optional<std::uint32_t> pid;
  };
  // Recognition and pid are separate answers: a reason may be Claude's and still give no pid, as
  // with "(pid 0)" or "(pid 12a)". The last " (pid " counts, so "x (pid 1) y (pid 99)" gives 99,
  // and the number may be followed by a space and more text. The prefix is case-sensitive and the
  // closing bracket is required. 4294967295 is the largest value that fits; one more gives none.
  for (const Case& c : std::vector<Case>{
           {"claude agent agent-a1b2 (pid 4242)", true, 4242},
           {"claude session s-1 (pid 7)", true, 7},
           {"claude agent agent-a1b2 (pid 0)", true, std::nullopt},
           {"claude agent agent-a1b2 (pid 12a)", true, std::nullopt},
           {"claude agent x (pid 4242 on host)", true, 4242},
           {"claude agent x (pid 1) y (pid 99)", true, 99},
           {"claude agent x (pid )", true, std::nullopt},
           {"claude agent x (pid 4294967295)", true, 4294967295u},
           {"claude agent x (pid 4294967296)", true, std::nullopt},
           {"claude agent x (pid 99999999999999999999999)", true, std::nullopt},
           {"Claude agent agent-a1b2 (pid 4242)", false, std::nullopt},
           {"claude agent (pid 1)", false, std::nullopt},  // the rest must hold " (pid "
           {"claude agent ", false, std::nullopt},
           {"claude session ", false, std::nullopt},
           {"claude agent x (pid 4242", false, std::nullopt},
           {"claude agent x pid 4242)", false, std::nullopt},
           {"locked by me", false, std::nullopt},
           {"", false, std::nullopt},
       }) {
    EXPECT_EQ(is_claude_lock_reason(c.reason), c.claude) << c.reason;
    EXPECT_EQ(claude_lock_pid(c.reason), c.pid) << c.reason;
  }
}

TEST(ClaudeLock, Staleness) {
  Sleeper live;
  pid_t dead = dead_pid();
  auto reason = [](auto pid) { return "claude agent a (pid " + std::to_string(pid) + ")"; };
  // A lock is stale only when its pid is known and that process is gone. With no usable pid the
  // answer is "not stale", so a lock is kept when in doubt.
  EXPECT_EQ(claude_lock_is_stale(reason(live.pid())), (LockStaleness{false, static_cast<std::uint32_t>(live.pid())}));
  EXPECT_EQ(claude_lock_is_stale(reason(dead)), (LockStaleness{true, static_cast<std::uint32_t>(dead)}));
  EXPECT_EQ(claude_lock_is_stale(reason(0)), (LockStaleness{false, std::nullopt}));  // 0 is no pid
  // 2^31 is beyond a signed 32-bit pid, so no process can have it. It counts as dead, and the
  // number is still reported.
  EXPECT_EQ(claude_lock_is_stale(reason(2147483648u)), (LockStaleness{true, 2147483648u}));
  EXPECT_EQ(claude_lock_is_stale("not a claude lock (pid 1)"), (LockStaleness{false, std::nullopt}));
}

TEST(ClaudeLock, AliveForAnotherUserIsNotStale) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
  // The child becomes "nobody" and asks about init, which belongs to root: kill() says EPERM.
  std::string verdict = testkit::run_in_child([] {
    // The group has to change first: once the user id is no longer root, the process may not
    // change its groups.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) return std::string("setuid");
    // Confirms that the situation to be tested is really there; the distinct text keeps a failed
    // setup from looking like a wrong verdict.
    if (::kill(1, 0) == 0 || errno != EPERM) return std::string("no EPERM");
    return std::string(claude_lock_is_stale("claude agent a (pid 1)").stale ? "stale" : "alive");
  });
  EXPECT_EQ(verdict, "alive");
}

TEST_F(ClaudeTest, DesktopTranscriptFromHeadOrTail) {
  struct Case {
    std::string content;
    bool desktop;
  };
  // Longer than the 262,144 bytes read from the end, so whatever stands before the padding is out
  // of reach of the tail.
  std::string filler(300'000, ' ');
  // A desktop mark at either end is enough: the first case has it only in the last line, the
  // second only in the first. The names are matched exactly, including case.
  for (const Case& c : std::vector<Case>{
           {R"({"entrypoint":"cli"})" "\n" R"({"entrypoint":"claude-desktop"})" "\n", true},
           {R"({"entrypoint":"local-agent"})" "\n" R"({"entrypoint":"cli"})" "\n", true},
           {R"({"entrypoint":"cli"})" "\n" R"({"entrypoint":"cli"})" "\n", false},
           {R"({"entrypoint":"claude-desktop-3p"})" "\n", true},
           {R"({"entrypoint":"local_agent"})" "\n", true},
           {R"({"entrypoint":"Claude-Desktop"})" "\n", false},
           // The desktop mark beyond the last 262,144 bytes and past the head is not seen.
           {R"({"entrypoint":"cli"})" "\n" R"({"entrypoint":"claude-desktop"})" "\n" R"({"pad":")" + filler +
                R"("})" "\n",
            false},
           {"", false},
       }) {
    fs::path t = transcript("-p", "t.jsonl", c.content);
    EXPECT_EQ(ClaudeCode::is_desktop_transcript(t), c.desktop) << c.content.substr(0, 80);
  }
}

TEST_F(ClaudeTest, DesktopSessionNote) {
  // The session lookup goes through all projects by file name. The scratch folder's project,
  // "-w-app", has no transcript folder here, so matching by project name would find nothing.
  transcript("-a", "other.jsonl", "{}\n");
  transcript("-b", "sess-1.jsonl", R"({"entrypoint":"claude-desktop"})" "\n");
  transcript("-c", "sess-2.jsonl", R"({"entrypoint":"cli"})" "\n");
  // Never created on disk: the note is worked out from the path's names and the transcript alone.
  fs::path folder = scratch() / "-w-app" / "sess-1";
  const std::string kept =
      "its session ran in the Claude desktop app or Cowork; Claude Code keeps it at any age unless "
      "desktopSessionCleanupPeriodDays is set";
  EXPECT_EQ(ClaudeCode::desktop_session_note(context_, folder), kept);
  // Zero counts as "not set" for desktop sessions, so the text stays the same as without a
  // settings file.
  settings(R"({"desktopSessionCleanupPeriodDays": 0})");
  EXPECT_EQ(ClaudeCode::desktop_session_note(context_, folder), kept);
  settings(R"({"desktopSessionCleanupPeriodDays": 3})");
  EXPECT_EQ(ClaudeCode::desktop_session_note(context_, folder),
            "its session ran in the Claude desktop app or Cowork; Claude Code deletes it after 3 days "
            "(desktopSessionCleanupPeriodDays)");

  for (const fs::path& none : {scratch() / "-w-app" / "sess-2",              // a command-line session
                               scratch() / "-w-app" / "sess-9",              // no transcript
                               context_.tmp / "other" / "-w-app" / "sess-1",  // not in a claude- folder
                               scratch() / "-w-app" / "sess-1\xff"}) {
    EXPECT_EQ(ClaudeCode::desktop_session_note(context_, none), std::nullopt) << none;
  }
}

// On Linux the app's data lies in the configuration folder; the folders only the macOS app
// makes (its logs, its updater's cache, virtual machines beside it) are not read there.
TEST_F(ClaudeTest, LeftoversOfTheRemovedDesktopApp) {
  // This file marks the folder as the app's data. The two "Other" folders hold the same virtual
  // machine bundle, but not below a Claude folder, so they must not be reported.
  home_.file(".config/Claude/claude_desktop_config.json", "{}");
  home_.dir(".config/Claude/vm_bundles/claudevm.bundle");
  home_.dir(".config/Other/vm_bundles/claudevm.bundle");
  home_.file("Library/Application Support/Claude/claude_desktop_config.json", "{}");
  home_.dir("Library/Application Support/Other/vm_bundles/claudevm.bundle");
  home_.dir("Library/Logs/Claude");
  home_.dir("Library/Caches/com.anthropic.claudefordesktop.ShipIt");

  std::vector<Leftover> found = claude_.leftovers(context_);
  std::vector<fs::path> paths;
  for (const Leftover& l : found) {
    paths.push_back(l.path);
    EXPECT_EQ(l.looked_for, std::vector<std::string>{"Claude.app"});
    EXPECT_EQ(l.agent, AgentKind::other("Claude desktop app"));
  }
  EXPECT_EQ(paths, std::vector<fs::path>{home_ / ".config/Claude"});

  // The app found in the home's Applications folder means that the data is still in use, so
  // nothing is left over.
  home_.dir("Applications/Claude.app");
  EXPECT_TRUE(claude_.leftovers(context_).empty());
  // Taken away again so that the next check rests on the system-wide applications folder alone.
  fs::remove_all(home_ / "Applications/Claude.app");
  fs::create_directories(context_.applications / "Claude.app");
  EXPECT_TRUE(claude_.leftovers(context_).empty());
}

TEST_F(ClaudeTest, NoDesktopDataNoLeftovers) {
  home_.dir(".config/Claude/Cache");  // none of the three marks
  EXPECT_TRUE(claude_.leftovers(context_).empty());
  // One mark is enough, even as an empty folder; it turns the same directory from "not ours" into
  // a leftover.
  home_.dir(".config/Claude/Local Storage");
  EXPECT_EQ(claude_.leftovers(context_).size(), 1u);
}

TEST_F(ClaudeTest, AttributionFromPathAndBranch) {
  // An absolute value moves the scratch area to /scratch/claude-501, so the cases need nothing on
  // disk.
  context_.env["CLAUDE_CODE_TMPDIR"] = "/scratch";
  struct Case {
    fs::path path;
    std::optional<std::string> branch;
    std::optional<Confidence> confidence;
  };
  // Paths are compared by whole components after normalising. ".claude" must be directly followed
  // by "worktrees", "claude-5011" is not "claude-501", and "claude-501/../claude-502" leaves the
  // scratch area. A place gives likely and a branch name only possible; the branch must begin with
  // "worktree-", with or without more after it.
  for (const Case& c : std::vector<Case>{
           {"/w/app/.claude/worktrees/x", std::nullopt, Confidence::likely},
           {"/w/app/.claude/worktrees", std::nullopt, Confidence::likely},
           {"/w/app/.Claude/worktrees/x", std::nullopt, std::nullopt},
           {"/w/app/.claude/worktrees-old/x", std::nullopt, std::nullopt},
           {"/w/.claude/x/worktrees", std::nullopt, std::nullopt},
           {"/scratch/claude-501/p/wt", std::nullopt, Confidence::likely},
           {"/scratch/claude-501/../claude-502/wt", std::nullopt, std::nullopt},
           {"/scratch/claude-5011/wt", std::nullopt, std::nullopt},
           {"/w/plain", "worktree-", Confidence::possible},
           {"/w/plain", "worktree", std::nullopt},
           {"/w/plain", "feature/worktree-x", std::nullopt},
       }) {
    core::DiscoveredWorktree w;
    w.worktree.path = c.path;
    w.worktree.branch = c.branch;
    auto a = claude_.attribute(context_, w);
    EXPECT_EQ(a ? std::optional(a->confidence) : std::nullopt, c.confidence) << c.path << " " << c.branch.value_or("");
  }
}

// Worktrees made by git and found by discovery, as the scan sees them.
class ClaudeWorktreeTest : public ClaudeTest {
 protected:
  // Runs the real discovery over the home so that the branch, lock reason and git folder are
  // filled in from the repository, then asks the adapter about the one worktree wanted.
  std::optional<core::AgentAttribution> attribution(const fs::path& path) {
    core::ScanScope scope;
    EXPECT_TRUE(scope.add_root(home_.home()));
    auto found = core::git::discovery::discover({home_.home()}, scope, core::DiscoveryOptions::defaults(),
                                                core::CancellationToken());
    EXPECT_TRUE(found);
    for (const core::DiscoveredWorktree& w : found->worktrees) {
      // Compares the folders themselves, not their spelling, as discovery may report a path with
      // links resolved.
      if (fs::equivalent(w.worktree.path, path)) return claude_.attribute(context_, w);
    }
    // Fails the test outright, so that "not found" cannot pass for "no attribution" where a test
    // expects none.
    ADD_FAILURE() << "not discovered: " << path;
    return std::nullopt;
  }
  std::vector<std::string> reasons(const core::AgentAttribution& a) {
    std::vector<std::string> out;
    for (const core::Evidence& e : a.evidence) out.push_back(e.reason);
    return out;
  }
};

TEST_F(ClaudeWorktreeTest, MarkerFolderAndBranchGiveConfirmed) {
  testkit::GitRepo app = testkit::repo_with_commit(home_ / "src/app");
  fs::path wt = app.path() / ".claude/worktrees/feat";
  app.add_worktree(wt, "worktree-feat");
  // Lies in git's own folder for this worktree, not in the checkout, so it does not show up as an
  // untracked file.
  fs::path marker = testkit::admin_dir_of(wt) / "CLAUDE_BASE";
  write_file(marker, "main\n");
  auto a = attribution(wt);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->agent, AgentKind::claude_code());
  EXPECT_EQ(a->confidence, Confidence::confirmed);
  // Evidence is listed as marker, place, branch. The marker is what lifts the result to confirmed,
  // since the other two alone give likely and possible.
  EXPECT_EQ(reasons(*a), (std::vector<std::string>{"CLAUDE_BASE marker in git metadata", "inside .claude/worktrees",
                                                    "branch uses Claude Code's worktree- prefix"}));
  EXPECT_TRUE(fs::equivalent(*a->evidence[0].path, marker));
  // A branch name is not a file, so its evidence has no path to show.
  EXPECT_EQ(a->evidence[2].path, std::nullopt);
}

TEST_F(ClaudeWorktreeTest, ClaudeLockAndScratchFolder) {
  testkit::GitRepo app = testkit::repo_with_commit(home_ / "src/app");
  // The scratch area is below the test home, so scanning the home reaches this worktree although
  // it lies outside the repository.
  fs::path wt = scratch() / "-src-app" / "wt";
  app.add_worktree(wt, "feature");
  // The lock reason alone is enough for confirmed, as there is no marker here and the branch has
  // no prefix. Whether pid 4242 is running plays no part in attribution.
  app.git({"worktree", "lock", "--reason", "claude agent agent-1 (pid 4242)", wt.string()});
  auto a = attribution(wt);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->confidence, Confidence::confirmed);
  EXPECT_EQ(reasons(*a), (std::vector<std::string>{"locked by Claude Code: claude agent agent-1 (pid 4242)",
                                                    "inside a Claude Code scratchpad"}));
}

TEST_F(ClaudeWorktreeTest, NothingClaudeLikeGivesNone) {
  testkit::GitRepo app = testkit::repo_with_commit(home_ / "src/app");
  // Three near misses in one worktree: the folder is "app.worktrees" and not ".claude/worktrees",
  // the branch has "worktree-" in the middle, and the lock reason begins with a capital letter.
  fs::path sibling = home_ / "src/app.worktrees/feature";
  app.add_worktree(sibling, "feature-worktree-x");
  app.git({"worktree", "lock", "--reason", "Claude agent x (pid 1)", sibling.string()});
  EXPECT_EQ(attribution(sibling), std::nullopt);
  // A marker that is a folder is no marker.
  fs::create_directories(testkit::admin_dir_of(sibling) / "CLAUDE_BASE");
  EXPECT_EQ(attribution(sibling), std::nullopt);
}

}  // namespace
}  // namespace quorvel::adapters
