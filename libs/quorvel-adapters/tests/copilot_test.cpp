/*
 * Exercises the Copilot adapter against a temporary home that each fixture test fills with session
 * folders, lock files, caches and an index. `record` reads one session folder, the workspace file
 * first and then the start event for what is still absent; detection, session listing and live
 * sessions are checked on top of such folders. Folder modification times decide the order, so
 * tests set them after the last write. Lock file names give process ids and lock times tell a
 * running process from a reused id. The last tests cover worktree attribution and the adapter's
 * place in the default list.
 */
#include "quorvel/adapters/copilot.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "git_fixture.h"
#include "quorvel/adapters/adapter_list.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/process.h"
#include "quorvel/core/time.h"
#include "quorvel/core/scope.h"
#include "testkit.h"
#include "worktree_fixture.h"

namespace quorvel::adapters::copilot {
namespace copilot_test {

namespace fs = std::filesystem;
using core::AgentKind;
using testkit::TempHome;

// Agent value expected in the comparisons below: an `other` kind that carries a name, where Codex
// has a kind of its own.
const AgentKind kCopilot = AgentKind::other("Copilot CLI");

// GoogleTest builds a new fixture for each test, so no session folder or cache carries over from
// one test to the next.
class CopilotTest : public ::testing::Test {
 protected:
  CopilotTest() : context_(Context::for_home(home_.home())) {}

  // The empty case is separate because joining an empty path adds a trailing slash, and
  // ".copilot/" does not compare equal to ".copilot".
  fs::path copilot(const fs::path& rel = {}) const {
    return rel.empty() ? home_.home() / ".copilot" : home_.home() / ".copilot" / rel;
  }
  // A session folder with the given files ("" leaves a file out) and modification time.
  fs::path session(std::string_view name, std::string_view workspace, std::string_view events = "",
                   std::int64_t mtime = 1'700'000'000) const {
    fs::path dir = home_.dir(fs::path(".copilot/session-state") / name);
    if (!workspace.empty()) testkit::write_file(dir / "workspace.yaml", workspace);
    if (!events.empty()) testkit::write_file(dir / "events.jsonl", events);
    // Set last: creating a file in the folder updates the folder's own time. A test that adds
    // files later, such as locks, has to set it again if order matters.
    testkit::set_mtime(dir, mtime);
    return dir;
  }

  // Declared before `context_`, whose initializer reads it; members are initialized in declaration
  // order, not in the order of the constructor's list.
  TempHome home_;
  Context context_;
  CopilotCli adapter_;
};

// `data` goes in as raw JSON, so the caller passes a complete value. The closing line feed lets
// events be joined into a JSONL file with plain `+`.
std::string start_event(std::string_view data) {
  return "{\"type\":\"session.start\",\"data\":" + std::string(data) + "}\n";
}

TEST_F(CopilotTest, HomeAndCacheFromAbsoluteVariables) {
  EXPECT_EQ(CopilotCli::home(context_), home_.home() / ".copilot");
  EXPECT_EQ(CopilotCli::cache(context_), home_.home() / ".cache/copilot");
  // Relative values count as unset, so all three variables fall through to the folders under the
  // home.
  Context c = context_;
  c.env["COPILOT_HOME"] = "rel/copilot";
  c.env["COPILOT_CACHE_HOME"] = "rel/cache";
  c.env["XDG_CACHE_HOME"] = "rel/xdg";
  EXPECT_EQ(CopilotCli::home(c), home_.home() / ".copilot");
  EXPECT_EQ(CopilotCli::cache(c), home_.home() / ".cache/copilot");
  c.env["XDG_CACHE_HOME"] = "/x/xdg";
  // The general cache folder gets "copilot" appended, while COPILOT_CACHE_HOME below is used as it
  // stands.
  EXPECT_EQ(CopilotCli::cache(c), fs::path("/x/xdg/copilot"));
  c.env["COPILOT_HOME"] = "/x/copilot";
  c.env["COPILOT_CACHE_HOME"] = "/x/cache";
  EXPECT_EQ(CopilotCli::home(c), fs::path("/x/copilot"));
  // XDG_CACHE_HOME is still set here, so this also shows that COPILOT_CACHE_HOME goes before it.
  EXPECT_EQ(CopilotCli::cache(c), fs::path("/x/cache"));
}

TEST_F(CopilotTest, WorkspaceYamlLines) {
  struct Case {
    std::string yaml;
    std::optional<std::string> id;
  };
  // The rows describe a line reader, not a full YAML parser. A line is split at its first colon
  // and both sides are trimmed, so "id  :  x:y  " gives "x:y". One matching pair of quotes is then
  // removed, and an empty or "null" result means absent. A later line replaces an earlier one even
  // when it is null, which is why "id: a" followed by "id: null" gives nothing.
  const std::vector<Case> cases = {
      {"id: abc\n", "abc"},
      {"id: null\n", std::nullopt},
      {"id:\n", std::nullopt},
      {"id:    \n", std::nullopt},
      {"id: ''\n", std::nullopt},          // empty once the quotes go
      {"id: 'a b'\n", "a b"},
      {"id: \"a b\"\n", "a b"},
      {"id: \"\n", "\""},                  // a lone double quote stays
      {"id: \"a'\n", "\"a'"},              // unmatched quotes stay
      {"id: \"null\"\n", std::nullopt},    // "null" once unquoted
      {"id: a\r\nbranch: b\r\n", "a"},
      {"id: a\nid: b\n", "b"},             // the last line wins
      {"id: a\nid: null\n", std::nullopt},
      {"  id: a\n", std::nullopt},         // indented: part of a nested value
      {"#id: a\n", std::nullopt},
      {"id a\n", std::nullopt},
      {"\tid: a\n", "a"},                  // only a space counts as indentation
      {"  id  :  x:y  \n", std::nullopt},
      {"id  :  x:y  \n", "x:y"},
      {"id: last", "last"},                // no final line feed
      {"parent:\n  id: nested\nid: top\n", "top"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    fs::path dir = session("s", c.yaml);
    EXPECT_EQ(record(dir).id, c.id);
    // Rows share one folder name and `session` only adds files, so the folder goes before the next
    // row.
    fs::remove_all(dir);
  }
}

TEST_F(CopilotTest, WorkspaceYamlFields) {
  fs::path dir = session("s",
                         "id: s1\ncwd: /work/app\nbranch: feature\ncreated_at: 2024-01-02T03:04:05.678Z\n"
                         "updated_at: 2024-01-02T03:04:06Z\n");
  // Times are milliseconds since the Unix epoch: 03:04:05.678 ends in 645'678, and 03:04:06
  // without a fraction ends in 646'000.
  EXPECT_EQ(record(dir), (Record{"s1", fs::path("/work/app"), "feature", 1'704'164'645'678, 1'704'164'646'000,
                                 std::nullopt}));
  // A relative cwd or a time in another form is absent.
  dir = session("t", "id: s2\ncwd: work/app\ncreated_at: 2024-01-02 03:04:05\nupdated_at: null\n");
  // `created_at` has a space where the accepted form has "T". One bad field does not spoil the
  // others: the id is still read.
  EXPECT_EQ(record(dir), (Record{"s2", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  // Not UTF-8: nothing from the file at all.
  dir = session("u", "id: s3\nbranch: \xff\n");
  EXPECT_EQ(record(dir), Record{});
  // Not a regular file: nothing, at once.
  fs::path fifo_dir = session("v", "");
  // Opening a FIFO for reading normally blocks until a writer appears. With no writer here, a
  // plain open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((fifo_dir / "workspace.yaml").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((fifo_dir / "events.jsonl").c_str(), 0600), 0);
  EXPECT_EQ(record(fifo_dir), Record{});
  fs::path zero_dir = session("w", "");
  // /dev/zero opens at once but has no end, so a reader that waits for end of file or for a line
  // feed would not finish. The link also shows that the type of the target counts.
  fs::create_symlink("/dev/zero", zero_dir / "workspace.yaml");
  fs::create_symlink("/dev/zero", zero_dir / "events.jsonl");
  EXPECT_EQ(record(zero_dir), Record{});
  // A missing folder gives the empty record, the same as a folder without usable files.
  EXPECT_EQ(record(copilot("session-state/missing")), Record{});
}

TEST_F(CopilotTest, StartEventFillsWhatTheWorkspaceLeaves) {
  std::string data =
      "{\"copilotVersion\":\"0.0.340\",\"sessionId\":\"ev\",\"context\":{\"cwd\":\"rel/dir\"},"
      "\"startTime\":\"2024-01-02T03:04:05Z\"}";
  // The workspace's relative cwd leaves it to the event, whose relative value is taken as it is.
  fs::path dir = session("s", "cwd: relative\n", "{\"type\":\"other\"}\n" + start_event(data));
  EXPECT_EQ(record(dir), (Record{"ev", fs::path("rel/dir"), std::nullopt, 1'704'164'645'000, std::nullopt,
                                 "0.0.340"}));
  // Fields the workspace gives win; the version comes only from the event.
  dir = session("t", "id: ws\ncwd: /ws\ncreated_at: 2025-01-01T00:00:00Z\n", start_event(data));
  // The event also carries an id, a cwd and a start time, and all three lose: 1'735'689'600'000 is
  // the workspace's 2025-01-01, not the event's 2024 time.
  EXPECT_EQ(record(dir), (Record{"ws", fs::path("/ws"), std::nullopt, 1'735'689'600'000, std::nullopt, "0.0.340"}));
  // Values of other types leave the fields absent; so does a start event without data.
  dir = session("u", "", start_event("{\"copilotVersion\":1,\"sessionId\":[],\"context\":\"/x\"}"));
  // `context` is a string where an object is expected, so no cwd can be taken from it; the number
  // and the array are not turned into text either.
  EXPECT_EQ(record(dir), Record{});
  dir = session("v", "", "{\"type\":\"session.start\"}\n" + start_event(data));
  // The first start event ends the search even though it has no data; the complete one on the next
  // line is not used.
  EXPECT_EQ(record(dir), Record{});
}

// Each row puts the start event behind something that may stop the search, and the id tells
// whether it was reached. Text that is not JSON is passed over, but a line that is not UTF-8 ends
// the search.
TEST_F(CopilotTest, StartEventSearchLimits) {
  std::string event = start_event("{\"sessionId\":\"found\"}");
  auto lines = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "{\"type\":\"x\"}\n";
    return s;
  };
  struct Case {
    std::string name;
    std::string events;
    std::optional<std::string> id;
  };
  const std::vector<Case> cases = {
      {"line 50", lines(49) + event, "found"},
      {"line 51", lines(50) + event, std::nullopt},
      {"bad utf8 line 3", lines(2) + "{\"type\":\"\xff\"}\n" + event, std::nullopt},
      {"bad utf8 past the event", event + "\xff\n", "found"},
      {"not json is skipped", "garbage\n\n[1,2]\n" + event, "found"},
      {"over-long line is skipped", "{\"pad\":\"" + std::string(300'000, 'x') + "\"}\n" + event, "found"},
      {"over-long start event", start_event("{\"sessionId\":\"big\",\"pad\":\"" + std::string(262'144, 'x') + "\"}"),
       std::nullopt},
      {"over-long line counts", "{\"pad\":\"" + std::string(300'000, 'x') + "\"}\n" + lines(48) + event, "found"},
      {"over-long line counts once", "{\"pad\":\"" + std::string(300'000, 'x') + "\"}\n" + lines(49) + event,
       std::nullopt},
      {"first start event wins", start_event("{}") + event, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = session("s", "", c.events);
    EXPECT_EQ(record(dir).id, c.id);
    fs::remove_all(dir);
  }
}

TEST_F(CopilotTest, SessionDirsNewestFirstFoldersOnly) {
  session("old", "", "", 1'000);
  session("new", "", "", 3'000);
  session("tie-a", "", "", 2'000);
  session("tie-b", "", "", 2'000);
  home_.file(".copilot/session-state/file", "x");
  // The link leads to a real session folder; following it would list "new" twice.
  fs::create_directory_symlink(copilot("session-state/new"), copilot("session-state/link"));
  auto dirs = CopilotCli::session_dirs(context_);
  // Old, new and the two ties: the plain file and the link are left out.
  ASSERT_EQ(dirs.size(), 4u);
  EXPECT_EQ(dirs[0], copilot("session-state/new"));
  EXPECT_EQ(dirs[3], copilot("session-state/old"));
  // Equal times keep the listing's order.
  std::vector<fs::path> listed;
  // The order of a directory listing is unspecified, so the expected order of the ties is read
  // from the folder itself rather than assumed to be a before b.
  for (const auto& e : fs::directory_iterator(copilot("session-state"))) {
    if (e.path().filename().string().starts_with("tie")) listed.push_back(e.path());
  }
  EXPECT_EQ((std::vector<fs::path>{dirs[1], dirs[2]}), listed);
}

TEST_F(CopilotTest, DetectNeedsSessionsOrTheIndex) {
  EXPECT_FALSE(adapter_.detect(context_));
  home_.dir(".copilot/session-store.db");  // a folder is not the index
  EXPECT_FALSE(adapter_.detect(context_));
  fs::remove(copilot("session-store.db"));
  // An empty file is enough: detection asks whether the index exists as a regular file, not what
  // it holds.
  home_.file(".copilot/session-store.db", "");
  auto found = adapter_.detect(context_);
  ASSERT_TRUE(found);
  // With no session to read, the version is absent and the format stays unverified.
  EXPECT_EQ(*found, (core::AgentInstallation{copilot(), std::nullopt, kCopilot, false}));
}

TEST_F(CopilotTest, DetectVersionAndFormatFromTheFiveNewest) {
  session("s0", "id: a\ncwd: /w\n", start_event("{\"copilotVersion\":\"0.0.1\"}"), 1'000);
  // These take times 1'001 to 1'005 and push s0, at 1'000, to sixth place. s0 is the one folder
  // with a version and with both an id and a cwd, so neither result can come from it.
  for (int i = 1; i <= 5; ++i) session("s" + std::to_string(i), "id: x\n", "", 1'000 + i);
  auto found = adapter_.detect(context_);
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->verified);
  EXPECT_FALSE(found->version);

  // At time 500 this is the oldest folder. Its cwd comes from the workspace and its id from the
  // event, so it can verify the format once it counts.
  session("s6", "cwd: /w\n", start_event("{\"copilotVersion\":\"0.0.9\",\"sessionId\":\"e\"}"), 500);
  session("s7", "", start_event("{\"copilotVersion\":\"0.0.8\"}"), 1'003);
  found = adapter_.detect(context_);
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->verified);  // s6 is not among the five newest
  // s7 shares time 1'003 with s3, which puts it among the five newest: s5, s4, s3 and s7, s2. The
  // newer ones carry no version, so the search goes on to s7.
  EXPECT_EQ(found->version, "0.0.8");
  // Now the newest, s6 brings both results: its id and cwd verify the format, and its version goes
  // before the one from s7.
  testkit::set_mtime(copilot("session-state/s6"), 9'000);
  found = adapter_.detect(context_);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->verified);
  EXPECT_EQ(found->version, "0.0.9");
}

TEST_F(CopilotTest, CachedVersionsOrderByNumbers) {
  // The sessions folder alone makes detection succeed; without it `version` below would give
  // nothing for that reason and hide what the cache does.
  home_.dir(".copilot/session-state");
  auto version = [&] {
    auto found = adapter_.detect(context_);
    return found ? found->version : std::nullopt;
  };
  EXPECT_FALSE(version());
  fs::path pkg = home_.home() / ".cache/copilot/pkg";
  home_.file(".cache/copilot/pkg/darwin-arm64/1.0.9/index.js");
  home_.file(".cache/copilot/pkg/darwin-arm64/1.0.10/index.js");
  // This one is a valid candidate, since it has its index.js, but a name without numbers ranks
  // below the numbered versions.
  home_.file(".cache/copilot/pkg/linux-x64/latest/index.js");
  home_.dir(".cache/copilot/pkg/linux-x64/2.0.0");  // no index.js
  home_.dir(".cache/copilot/pkg/linux-x64/3.0.0/index.js");  // not a file
  // Candidates from the platform folders are compared together. By bytes "1.0.9" would beat
  // "1.0.10"; by numbers 10 is greater than 9. 2.0.0 and 3.0.0 don't count, as neither holds
  // index.js as a file.
  EXPECT_EQ(version(), "1.0.10");

  // The newest version of the newest session comes first.
  session("s", "", start_event("{\"copilotVersion\":\"0.9\"}"));
  // A version recorded by a session goes before the cache even when it is lower, here 0.9 against
  // 1.0.10.
  EXPECT_EQ(version(), "0.9");

  EXPECT_EQ(newest_version({}), std::nullopt);
  EXPECT_EQ(newest_version({"1.0.9", "1.0.10"}), "1.0.10");
  EXPECT_EQ(newest_version({"zeta", "1.0.0", "latest"}), "1.0.0");
  // "2" does not count as a version here, so all three names are compared as plain bytes and
  // "latest" is the greatest.
  EXPECT_EQ(newest_version({"latest", "beta", "2"}), "latest");  // no version: greatest by bytes
  EXPECT_EQ(newest_version({"1.2.3", "1.2.3-beta", "1.2"}), "1.2.3-beta");
  // The second numbers decide, 10 against 9, before the extra ".99" is looked at.
  EXPECT_EQ(newest_version({"0.10", "0.9.99"}), "0.10");
}

TEST_F(CopilotTest, StoresThatExist) {
  // Nothing exists yet, so nothing is listed; a store appears once its own file or folder is
  // there.
  EXPECT_TRUE(adapter_.stores(context_).empty());
  home_.dir(".copilot/session-state");
  home_.file(".copilot/session-store.db");
  home_.dir(".copilot/logs");
  home_.dir(".copilot/installed-plugins");
  home_.dir(".cache/copilot");
  auto stores = adapter_.stores(context_);
  std::vector<StoreLocation> expected = {
      {copilot("session-state"), "Sessions",
       CleanupPolicy::official_only({}, "Delete them in Copilot: `/session prune --older-than <days>` or "
                                        "`/session delete <id> --yes`; copies synced to GitHub stay"),
       kCopilot, StoreCategory::transcripts},
      {copilot("session-store.db"), "Session index",
       CleanupPolicy::never("Search across sessions; Copilot keeps it in step with the sessions"), kCopilot,
       StoreCategory::database},
      {copilot("logs"), "Logs", CleanupPolicy::candidate("Logs only; Copilot keeps the newest 50 for 7 days"),
       kCopilot, StoreCategory::logs},
      {copilot("installed-plugins"), "Installed plugins",
       CleanupPolicy::official_only({"copilot", "plugin", "uninstall"},
                                    "Use `copilot plugin uninstall`, so its settings stay right"),
       kCopilot, StoreCategory::plugin_cache},
      {home_.home() / ".cache/copilot", "Versions and caches",
       CleanupPolicy::agent_managed("Copilot keeps its 5 newest versions and the one in use"), kCopilot,
       StoreCategory::binaries},
  };
  // Whole vectors are compared, so the order of the stores and the exact cleanup wording count
  // too. A change to either in the adapter has to be made here as well.
  EXPECT_EQ(stores, expected);
  fs::remove_all(copilot("logs"));
  EXPECT_EQ(adapter_.stores(context_).size(), 4u);
}

TEST_F(CopilotTest, ProtectedPathsListedWhetherOrNotTheyExist) {
  auto paths = adapter_.protected_paths(context_);
  // The home is empty at this point, so these come from a fixed list and not from a look at the
  // disk. The checks below go by position: a path inserted before one of them shifts its index
  // along with the total.
  ASSERT_EQ(paths.size(), 26u);
  EXPECT_EQ(paths.front(), (ProtectedPath{copilot("config.json"), "Copilot CLI settings and sign-in"}));
  EXPECT_EQ(paths[18], (ProtectedPath{copilot("ide"), "Copilot's link to your editor"}));
  EXPECT_EQ(paths[23], (ProtectedPath{copilot("session-store.db-shm"), "Copilot session index"}));
  EXPECT_EQ(paths.back(), (ProtectedPath{copilot("plugin-data"), "Plugin data"}));
}

TEST(CopilotLockName, Table) {
  // The number must fill the whole space between "inuse." and ".lock" and fit 32 unsigned bits:
  // 4294967295 is the largest, and one more gives nothing instead of wrapping to 0. A single
  // leading plus and leading zeros are accepted. Prefix and suffix match exactly, case included.
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"inuse.123.lock", 123u},
      {"inuse.+123.lock", 123u},
      {"inuse.007.lock", 7u},
      {"inuse.4294967295.lock", 4294967295u},
      {"inuse.4294967296.lock", std::nullopt},
      {"inuse..lock", std::nullopt},
      {"inuse.lock", std::nullopt},
      {"inuse.-1.lock", std::nullopt},
      {"inuse.12a.lock", std::nullopt},
      {"inuse.+.lock", std::nullopt},
      {"inuse.++1.lock", std::nullopt},
      {"inuse. 1.lock", std::nullopt},
      {"inuse.1.lock.tmp", std::nullopt},
      {"Inuse.1.lock", std::nullopt},
      {std::string("inuse.1\xff.lock"), std::nullopt},
  };
  for (const auto& [name, pid] : cases) EXPECT_EQ(lock_pid(name), pid) << name;
}

TEST_F(CopilotTest, LiveSessionsFromLockFiles) {
  // A child that has exited and been reaped: its id names no process.
  pid_t dead = ::fork();
  // `_exit` leaves at once, without running the test program's exit handlers or writing out its
  // buffered output a second time.
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  fs::path dir = session("s", "id: s1\ncwd: /w\ncreated_at: 2024-01-02T03:04:05Z\n", "", 2'000);
  testkit::write_file(dir / ("inuse." + std::to_string(::getpid()) + ".lock"), "");
  testkit::write_file(dir / ("inuse." + std::to_string(dead) + ".lock"), "");
  // As a signed 32-bit number this id is -1, which `kill` takes as "all processes the caller may
  // signal", so a probe with the converted value could report it alive.
  testkit::write_file(dir / "inuse.4294967295.lock", "");
  session("no-locks", "id: s2\n", "", 3'000);
  fs::path anonymous = session("anon", "", "", 1'000);
  // Parses to process id 0. `kill` takes 0 as the caller's own process group, so a plain probe
  // would succeed although the id names no single process.
  testkit::write_file(anonymous / "inuse.+0.lock", "");
  // The last argument is in nanoseconds: 5'000'000 of them are the 5 ms at the end of
  // 1'800'000'000'005 below.
  testkit::set_mtime(dir / ("inuse." + std::to_string(::getpid()) + ".lock"), 1'800'000'000, 5'000'000);
  testkit::set_mtime(dir, 2'000);  // writing the locks touched the folders
  testkit::set_mtime(anonymous, 1'000);

  auto live = adapter_.live_sessions(context_);
  // One entry for each lock file, dead holders included: three from "s" and one from "anon". The
  // folder without locks adds none, though it is the newest.
  ASSERT_EQ(live.size(), 4u);
  // Keyed by process id because the three locks of "s" come from one folder, and their order
  // within it is not what this test is about.
  std::map<std::uint32_t, LiveSession> by_pid;
  for (const auto& l : live) by_pid[l.pid] = l;
  // The recorded start is the lock's time, not the session's `created_at`.
  EXPECT_EQ(by_pid[::getpid()], (LiveSession{kCopilot, static_cast<std::uint32_t>(::getpid()), "s1", fs::path("/w"),
                                             1'800'000'000'005, true}));
  EXPECT_FALSE(by_pid[dead].alive);
  EXPECT_EQ(by_pid[dead].session_id, "s1");
  EXPECT_FALSE(by_pid[4294967295u].alive);  // above the signed range: no process
  EXPECT_FALSE(by_pid[0].alive);
  EXPECT_FALSE(by_pid[0].session_id);
  // Newest session folder first.
  EXPECT_EQ(live.back().pid, 0u);
}

// A session created an hour before its current process (resumed later) was judged dead: its
// `created_at` was compared with the process's start.
TEST_F(CopilotTest, ResumedSessionIsRunningByItsLockTime) {
  // The process's true start time is needed, since the check compares it with the time of the
  // lock.
  std::optional<core::Process> self = core::process::read(::getpid());
  ASSERT_TRUE(self);
  // Created long before this process started, then resumed by it.
  fs::path dir = session("s", "id: s1\ncwd: /w\ncreated_at: 2020-01-01T00:00:00Z\n");
  fs::path lock = dir / ("inuse." + std::to_string(::getpid()) + ".lock");
  // Written now, after this process started, so the lock can belong to it.
  testkit::write_file(lock, "");
  // The table holds this process alone, which keeps the result free of whatever else is running.
  std::map<std::uint32_t, core::Process> processes{{self->pid, *self}};
  core::ProcessTable table = core::ProcessTable::from_processes(processes, core::time::now_ms());
  AdapterList adapters;
  adapters.push_back(std::make_unique<CopilotCli>());

  auto checked = checked_live_sessions(context_, adapters, table);
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0].second, PidCheck::running);

  // A lock written before the process started names an earlier holder of the same id.
  testkit::set_mtime(lock, (self->started_at_ms - 3'600'000) / 1000);
  checked = checked_live_sessions(context_, adapters, table);
  ASSERT_EQ(checked.size(), 1u);
  // The id is in use, but its process began after the lock was written, so it cannot be the one
  // that wrote it.
  EXPECT_EQ(checked[0].second, PidCheck::reused);
}

TEST_F(CopilotTest, LockOfAnotherUsersProcessIsAlive) {
  // Root is needed both to change user ids and to make the case real: the child then asks about a
  // process it has no permission to signal, which must still count as alive.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
  fs::path dir = session("s", "id: s1\n");
  testkit::write_file(dir / "inuse.1.lock", "");  // pid 1 belongs to root
  // Open the temporary tree (made 0700) to the other user, up to and including its root.
  for (fs::path p = dir;; p = p.parent_path()) {
    ::chmod(p.c_str(), 0755);
    // Stops at the temporary root, so the folders above it keep their permissions.
    if (p == home_.root().path()) break;
  }
  pid_t child = ::fork();
  if (child == 0) {
    // The group goes first: once the user id is no longer root's, the process may not change its
    // group. Exit code 2 marks a failed switch, 1 a wrong answer from the adapter and 0 success.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    auto live = CopilotCli().live_sessions(context_);
    ::_exit(live.size() == 1 && live[0].pid == 1 && live[0].alive ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal has no exit code, so this is checked before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(CopilotTest, SessionPathsOnlyForAPlainName) {
  session("abc", "id: abc\n");
  home_.file(".copilot/session-state/file-id", "x");
  auto paths_for = [&](std::optional<std::string> id) {
    LiveSession s{kCopilot, 1, std::move(id), std::nullopt, std::nullopt, true};
    return adapter_.session_paths(context_, s);
  };
  EXPECT_EQ(paths_for("abc"), (std::vector<fs::path>{copilot("session-state/abc")}));
  // Some of these do lead to the real "abc" folder, such as "abc/" and "../session-state/abc", and
  // are refused because they are not a bare name. The others would lead elsewhere: ".." to the
  // Copilot home, and an absolute path would replace the sessions folder when joined. The id with
  // a NUL inside would be cut to "abc" by a system call. "file-id" is a plain name but not a
  // folder.
  for (std::optional<std::string> id : std::vector<std::optional<std::string>>{
           std::nullopt, "", "/", ".", "..", "../..", "abc/", "abc/.", "../session-state/abc", "missing", "file-id",
           std::string("abc\0x", 5), home_.home().string()}) {
    EXPECT_TRUE(paths_for(id).empty()) << id.value_or("<none>");
  }
}

TEST_F(CopilotTest, SessionPathIdFromTheWorkspaceNeverOwnsTheHome) {
  // A running session whose workspace names ".." as its id keeps the id but owns no folder.
  fs::path dir = session("s", "id: ..\ncwd: /w\n");
  testkit::write_file(dir / ("inuse." + std::to_string(::getpid()) + ".lock"), "");
  auto live = adapter_.live_sessions(context_);
  ASSERT_EQ(live.size(), 1u);
  // The id is reported as recorded; the refusal belongs to `session_paths`, so its callers need
  // not check the id themselves.
  EXPECT_EQ(live[0].session_id, "..");
  EXPECT_TRUE(adapter_.session_paths(context_, live[0]).empty());
}

TEST_F(CopilotTest, SessionsFromRecordsWithAnId) {
  session("a", "id: s1\ncwd: /w\nbranch: b\ncreated_at: 2024-01-02T03:04:05Z\nupdated_at: 2024-01-02T03:04:06Z\n",
          start_event("{\"copilotVersion\":\"0.0.3\"}"), 2'000);
  session("b", "cwd: /w\n", "", 3'000);  // no id: not a session
  session("c", "", start_event("{\"sessionId\":\"s3\"}"), 1'000);
  auto sessions = adapter_.sessions(context_, core::CancellationToken());
  ASSERT_TRUE(sessions);
  // "b" is the newest but has no id in either file, so "a" comes first and then "c", by folder
  // time.
  ASSERT_EQ(sessions->size(), 2u);
  core::Session expected;
  expected.started_at_ms = 1'704'164'645'000;
  expected.last_activity_ms = 1'704'164'646'000;
  expected.id = "s1";
  // The session's file is its folder, not one of the files inside it.
  expected.file = copilot("session-state/a");
  expected.cwd = fs::path("/w");
  expected.branch = "b";
  expected.agent_version = "0.0.3";
  expected.agent = kCopilot;
  EXPECT_EQ((*sessions)[0], expected);
  EXPECT_EQ((*sessions)[1].id, "s3");
  // "c" has a non-empty events.jsonl, so 0 shows that the listing does not measure sizes.
  EXPECT_EQ((*sessions)[1].bytes, 0u);
}

TEST_F(CopilotTest, CancelledSessionsGiveTheErrorNotAPartialList) {
  // Enough folders to give the second thread a chance to cancel while they are being read.
  for (int i = 0; i < 200; ++i) session("s" + std::to_string(i), "id: x" + std::to_string(i) + "\n");
  core::CancellationToken before;
  before.cancel();
  auto r = adapter_.sessions(context_, before);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), core::Error::cancelled().message());
  for (int round = 0; round < 5; ++round) {
    core::CancellationToken token;
    // When the cancel arrives is left to chance, so both outcomes are accepted: the full 200 or
    // the cancelled error. A shorter list fails the test, as a caller could not tell it from a
    // complete one.
    std::thread canceller([&] { token.cancel(); });
    auto during = adapter_.sessions(context_, token);
    canceller.join();
    if (during) {
      EXPECT_EQ(during->size(), 200u);
    } else {
      EXPECT_EQ(during.error().message(), core::Error::cancelled().message());
    }
  }
}

TEST_F(CopilotTest, AttributeWorktreesInTheRepositorysSibling) {
  fs::path w = home_.dir("w");
  testkit::GitRepo repo = testkit::repo_with_commit(w / "app");
  // Three layouts for one repository: directly in app.worktrees, one level deeper, and in a folder
  // named after another repository. Only the first fits `<repository>.worktrees/<name>`.
  repo.add_worktree(w / "app.worktrees/feature", "feature");
  repo.add_worktree(w / "app.worktrees/x/feature", "nested");
  repo.add_worktree(w / "other.worktrees/feature", "other");
  core::ScanScope scope;
  ASSERT_TRUE(scope.add_root(w));
  auto d = core::git::discovery::discover({w}, scope, core::DiscoveryOptions::defaults(), core::CancellationToken());
  ASSERT_TRUE(d);
  std::map<fs::path, std::optional<core::AgentAttribution>> found;
  for (const auto& wt : d->worktrees) found[wt.worktree.path] = adapter_.attribute(context_, wt);
  // The main checkout and the three worktrees. The total is checked first because `found[...]`
  // adds an empty entry for a missing path, which would let the `EXPECT_FALSE` checks below pass
  // for a worktree that was not discovered.
  ASSERT_EQ(found.size(), 4u);
  auto& a = found[w / "app.worktrees/feature"];
  ASSERT_TRUE(a);
  EXPECT_EQ(a->agent, kCopilot);
  // The location alone is the evidence, and the result is rated likely.
  EXPECT_EQ(a->confidence, core::Confidence::likely);
  ASSERT_EQ(a->evidence.size(), 1u);
  EXPECT_EQ(a->evidence[0].reason, "inside the repository's .worktrees folder, where Copilot keeps its worktrees");
  EXPECT_EQ(a->evidence[0].path, w / "app.worktrees/feature");
  EXPECT_FALSE(found[w / "app.worktrees/x/feature"]);
  EXPECT_FALSE(found[w / "other.worktrees/feature"]);
  EXPECT_FALSE(found[w / "app"]);

  // By hand: the repository elsewhere, none at all, the root as a worktree.
  core::DiscoveredWorktree loose;
  loose.worktree.path = "/w/app.worktrees/feature";
  loose.worktree.repository = "/v/app";
  // The folder name fits "app", but the repository lies in another parent folder, so it is no
  // sibling.
  EXPECT_FALSE(adapter_.attribute(context_, loose));
  loose.worktree.repository = "/w/app/";
  // The trailing slash leaves the last path component empty; the repository must still be read as
  // /w/app.
  EXPECT_TRUE(adapter_.attribute(context_, loose));
  loose.worktree.repository.reset();
  EXPECT_FALSE(adapter_.attribute(context_, loose));
  loose.worktree.path = "/";
  loose.worktree.repository = "/";
  // "/" has no name and is its own parent, so there is nothing to build a sibling folder from.
  EXPECT_FALSE(adapter_.attribute(context_, loose));
  // The repository is still "/". Adding ".worktrees" to its empty name would give exactly this
  // parent folder, so a repository without a name has to be refused.
  loose.worktree.path = "/.worktrees/x";
  EXPECT_FALSE(adapter_.attribute(context_, loose));
}

TEST(DefaultAdapters, CodexAndCopilotCliAtTheirPlaces) {
  AdapterList list = default_adapters();
  using Kind = AgentKind::Kind;
  // Gives the position in the list, or the list's size when the agent is missing.
  auto at = [&](const AgentKind& kind) {
    return std::find_if(list.begin(), list.end(), [&](const auto& a) { return a->agent() == kind; }) - list.begin();
  };
  auto codex = at(AgentKind::codex());
  auto copilot = at(kCopilot);
  // Together these two also prove that both agents are present: a missing one would sit at the
  // list's size and break one of the comparisons.
  ASSERT_LT(codex, copilot);
  ASSERT_LT(copilot, static_cast<std::ptrdiff_t>(list.size()));
  // Only Claude Code stands before Codex; only Cursor, OpenCode and Orca between the two.
  for (std::ptrdiff_t i = 0; i < codex; ++i) EXPECT_EQ(list[i]->agent().kind(), Kind::claude_code);
  for (std::ptrdiff_t i = codex + 1; i < copilot; ++i) {
    Kind k = list[i]->agent().kind();
    EXPECT_TRUE(k == Kind::cursor || k == Kind::open_code || k == Kind::orca) << i;
  }
}

}  // namespace
}  // namespace quorvel::adapters::copilot
