// Agent tool items over a temporary home: Codex rollout files and real OpenCode SQLite
// databases, sessions whose folders exist, are gone or can't be read, native stand-ins and
// script launchers as the agents' programs, and running stand-ins named after the agents.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "quorvel/core/state/sqlite.h"
#include "quorvel/tools/agents.h"
#include "quorvel/tools/runner.h"
#include "tools_fixture.h"

namespace quorvel::tools::agents {
namespace agents_test {

using test::find;
using test::ids;

namespace fs = std::filesystem;
using core::ReasonCode;
using test::ToolRoot;

// Passed to every discovery here instead of the real clock, so results that depend on the time
// stay the same from run to run.
constexpr std::int64_t kNowMs = 1'767'225'600'000;  // 2026-01-01

constexpr const char* kId1 = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a51";
constexpr const char* kId2 = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a52";
// Written with capitals on purpose: it shows that both cases are accepted as hex digits, and it
// sorts before the lower-case ids.
constexpr const char* kId3 = "0199A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A53";
constexpr const char* kId4 = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a54";

// The reasons' texts in the order they were given, so comparing with a list checks wording, number
// and order at once.
std::vector<std::string> texts(const ToolEntry& e) {
  std::vector<std::string> out;
  for (const auto& r : e.assessment.reasons) out.push_back(r.detail);
  return out;
}

// A stand-in copy named `name` that sleeps until killed, so the process table shows it.
class Running {
 public:
  // Forks and runs `program`, then returns once the process table shows it under its own path.
  // Until exec is done the child still looks like this test, and a discovery started too early
  // would miss the agent.
  Running(const fs::path& program) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("STANDIN_SLEEP_MS", "600000", 1);
      ::unsetenv("STANDIN_RULES");
      ::unsetenv("STANDIN_RECORD");
      // The copy's output goes to /dev/null, so it doesn't mix with the test's own.
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Wait until the kernel shows the copy's own executable rather than this test's.
    for (int i = 0; i < 500; ++i) {
      // Up to 500 tries 10 ms apart, about 5 seconds. Running out of tries raises no failure here;
      // the test's own expectations then fail instead. A link that can't be read gives an empty
      // path, which simply doesn't match.
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec) == program) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Killing alone would leave a zombie in the process table, so the child is waited for as well.
  ~Running() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

 private:
  pid_t pid_ = -1;
};

// Gives each test its own home folder under a temporary root, with helpers that fill it with
// sessions, databases and programs. discover_now() then runs the whole discovery over that home
// with the fixed time.
class AgentsTest : public ::testing::Test {
 protected:
  fs::path home() const { return tr_.dir() / "home"; }

  // A Codex rollout whose session meta names `id` and `cwd`.
  fs::path rollout(std::string_view id, const fs::path& cwd, std::string_view version = "0.120.0") {
    // The counter gives each rollout its own file name, so several calls with the same id or
    // folder never overwrite one another.
    auto file = home() / ".codex/sessions/2025/10/01" / ("rollout-" + std::to_string(++rollouts_) + ".jsonl");
    // One line of JSON put together without escaping, so ids and paths used here must hold no
    // quotes or backslashes.
    testkit::write_file(file, "{\"type\":\"session_meta\",\"payload\":{\"id\":\"" + std::string(id) + "\",\"cwd\":\"" +
                                  cwd.native() + "\",\"cli_version\":\"" + std::string(version) + "\"}}\n");
    return file;
  }

  // An OpenCode database with the session table OpenCode 2 writes.
  fs::path opencode_db(std::string_view name = "opencode.db") {
    auto file = home() / ".local/share/opencode" / name;
    // SQLite creates the database file but not the folders above it.
    fs::create_directories(file.parent_path());
    // IF NOT EXISTS lets a test ask for the same database twice without losing its sessions.
    sql(file,
        "CREATE TABLE IF NOT EXISTS session_v2 (id TEXT PRIMARY KEY, directory TEXT, parent_id TEXT, "
        "version TEXT, time_created INTEGER)");
    return file;
  }
  void opencode_session(const fs::path& db, std::string_view id, const fs::path& dir,
                        std::optional<std::string> parent = std::nullopt) {
    // The values are pasted into the statement, so they must hold no single quote. A session
    // without a parent gets a real NULL, not an empty text.
    sql(db, "INSERT INTO session_v2 VALUES ('" + std::string(id) + "', '" + dir.native() + "', " +
                (parent ? "'" + *parent + "'" : std::string("NULL")) + ", '2.0.30', 1)");
  }
  // Returns void because ASSERT_TRUE needs that. A failed assertion ends only this helper, and the
  // calling test goes on with the failure recorded.
  static void sql(const fs::path& db, const std::string& text) {
    auto c = core::sqlite::Connection::open(db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->exec(text).has_value()) << text;
  }

  // A native program (a stand-in copy) at `rel` in the home folder.
  fs::path native_at(const fs::path& at) const {
    fs::create_directories(at.parent_path());
    fs::copy_file(testkit::standin_program(), at, fs::copy_options::overwrite_existing);
    return at;
  }
  fs::path script_at(const fs::path& at) const {
    // The file is made executable below, so nothing but its content tells it from a native
    // program.
    testkit::write_file(at, "#!/usr/bin/env node\nrequire('../lib/cli.js')\n");
    ::chmod(at.c_str(), 0755);
    return at;
  }
  // Names a folder that is never created, which is what makes a session's folder count as
  // vanished. kept() is its opposite and creates the folder.
  fs::path gone(std::string_view name) const { return tr_.dir() / "gone" / name; }
  fs::path kept(std::string_view name) const { return tr_.dir().dir(fs::path("kept") / name); }

  std::vector<ToolEntry> discover_now() const { return discover(home(), token_, kNowMs); }

  ToolRoot tr_;
  core::CancellationToken token_;
  int rollouts_ = 0;
};

// Ten rollouts, of which five must survive: three for folder a, one for b and one for a path below
// a plain file. The others fail on the id, on a folder that still exists or on a relative path.
TEST_F(AgentsTest, CodexGroupsSessionsOfVanishedFoldersOnly) {
  auto codex = native_at(home() / ".local/bin/codex");
  rollout(kId1, gone("a"));
  rollout(kId2, gone("a") / "");  // the same folder written with a final slash
  rollout(kId3, gone("a"));
  rollout(kId4, gone("b"));
  rollout("not-a-uuid", gone("b"));                                // id of the wrong form
  rollout("0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5g", gone("b"));      // "g" is no hex digit
  rollout("0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a55", kept("here"));   // folder still exists
  rollout("0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a56", "relative/dir");  // not absolute
  testkit::write_file(tr_.dir() / "afile", "");
  rollout("0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a57", tr_.dir() / "afile/sub");  // ENOTDIR: gone

  auto items = discover_now();
  std::string a = "codex:gone:" + gone("a").native(), b = "codex:gone:" + gone("b").native(),
              f = "codex:gone:" + (tr_.dir() / "afile/sub").native();
  std::vector<std::string> want = {f, a, b};
  // The items come in byte order of their ids, so the expected ones are sorted too instead of
  // being written down in a fixed order.
  std::sort(want.begin(), want.end());
  ASSERT_EQ(ids(items), want);

  const ToolEntry& item = *find(items, a);
  EXPECT_EQ(item.tool, "codex");
  EXPECT_EQ(item.label, gone("a").native());  // outside the home folder: the whole path
  EXPECT_EQ(item.path, gone("a"));
  ASSERT_TRUE(item.action.has_value());
  const auto& del = std::get<CodexDelete>(item.action->value);
  EXPECT_EQ(del.codex, codex);
  auto listed = del.ids;  // in the adapter's order, which is the folder listing's
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{kId3, kId1, kId2}));
  EXPECT_EQ(item.fingerprint, std::string(kId3) + "," + kId1 + "," + kId2);  // byte order: capitals first
  EXPECT_EQ(item.assessment.risk, core::RiskClass::review);
  EXPECT_EQ(texts(item),
            (std::vector<std::string>{"3 sessions deleted with `codex delete`, one at a time; nothing puts them back",
                                      "the folder they worked in is gone; if it moved, its sessions go too"}));
  EXPECT_GT(item.bytes, 0u);
  // Three rollouts name folder b, but two have ids of the wrong form, so the text speaks of one
  // session, in the singular.
  EXPECT_EQ(texts(*find(items, b))[0],
            "1 session deleted with `codex delete`, one at a time; nothing puts them back");
  auto cmds = item.commands();
  ASSERT_TRUE(cmds.has_value());
  // One command for each of the three sessions, matching "one at a time" in the text.
  EXPECT_EQ(cmds->size(), 3u);
}

// The fault this guards against: a folder that merely can't be read was taken for a vanished
// one, and its sessions were offered to a delete nothing undoes.
TEST_F(AgentsTest, UnreadableFolderKeepsItsSessionsOutOfEveryItem) {
  // Root may read the locked folder despite its mode, so the test must be able to give up that
  // power; where it can't, it is skipped.
  if (!testkit::can_bypass_permissions()) GTEST_SKIP() << "needs root to drop the bypass";
  native_at(home() / ".local/bin/codex");
  auto locked = tr_.dir().dir("locked");
  fs::create_directories(locked / "proj");
  // Each agent gets one session in the unreadable folder and one in a vanished folder. The
  // vanished ones prove that discovery ran and found sessions, so the missing locked ones were
  // left out on purpose.
  rollout(kId1, locked / "proj");
  rollout(kId2, gone("x"));
  auto db = opencode_db();
  opencode_session(db, "ses_locked", locked / "proj");
  opencode_session(db, "ses_gone", gone("y"));
  ::chmod(locked.c_str(), 0);
  // The discovery runs inside the helper with the bypass dropped, and hands back its item ids as
  // one text, which the last line compares. The folder's mode is put back afterwards.
  auto seen = testkit::run_without_dac_override([&] {
    std::string out;
    for (const auto& e : discover_now()) out += e.id + "\n";
    return out;
  });
  ::chmod(locked.c_str(), 0755);
  EXPECT_EQ(seen, "codex:gone:" + gone("x").native() + "\nopencode:gone:" + gone("y").native() + "\n");
}

TEST_F(AgentsTest, LabelsInsideHomeStartWithTilde) {
  native_at(home() / ".local/bin/codex");
  // The folder is never created, so it counts as vanished although it lies inside the home.
  rollout(kId1, home() / "work/old-app");
  auto items = discover_now();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "~/work/old-app");
  // Only the label is shortened; the id keeps the whole path.
  EXPECT_EQ(items[0].id, "codex:gone:" + (home() / "work/old-app").native());
}

// Both places hold a launcher that needs node, so no program is found. The item still appears,
// blocked and with the command to run by hand, rather than vanishing from the list.
TEST_F(AgentsTest, ScriptLauncherIsNoProgram) {
  script_at(home() / ".local/bin/codex");
  script_at(tr_.root() / "opt/homebrew/lib/node_modules/@openai/codex/bin/codex.js");
  rollout(kId1, gone("a"));
  EXPECT_EQ(codex_program(home()), std::nullopt);
  auto items = discover_now();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].action.has_value());
  EXPECT_EQ(items[0].assessment.risk, core::RiskClass::blocked);
  EXPECT_EQ(texts(items[0]),
            std::vector<std::string>{"delete them with `codex delete`; Quorvel could not find Codex's program"});
}

TEST_F(AgentsTest, CodexProgramIsTheNativeCandidateModifiedLast) {
  const std::string arm =
      "@openai/codex/node_modules/@openai/codex-darwin-arm64/vendor/aarch64-apple-darwin/bin/codex";
  const std::string x64 = "@openai/codex/node_modules/@openai/codex-darwin-x64/vendor/x86_64-apple-darwin/bin/codex";
  auto local = native_at(home() / ".local/bin/codex");
  auto brew = native_at(tr_.root() / "opt/homebrew/lib/node_modules" / arm);
  auto nvm = native_at(home() / ".nvm/versions/node/v22.1.0/lib/node_modules" / x64);
  // Gets the latest time of all below, so picking it would show that the time was compared before
  // the content was checked.
  auto usr = script_at(tr_.root() / "usr/local/lib/node_modules" / arm);  // newest, but a script
  // First round: local 300, brew 200 and nvm 100 past the same base, so local wins. Raising nvm to
  // 400 then makes it the newest.
  testkit::set_mtime(local, 1'700'000'300);
  testkit::set_mtime(brew, 1'700'000'200);
  testkit::set_mtime(nvm, 1'700'000'100);
  testkit::set_mtime(usr, 1'700'000'900);
  EXPECT_EQ(codex_program(home()), local);
  testkit::set_mtime(nvm, 1'700'000'400);
  EXPECT_EQ(codex_program(home()), nvm);
  // Equal times: the later candidate in the list wins (the nvm roots come last).
  testkit::set_mtime(local, 1'700'000'400);
  EXPECT_EQ(codex_program(home()), nvm);
  testkit::set_mtime(brew, 1'700'000'400);
  EXPECT_EQ(codex_program(home()), nvm);
  // Takes nvm out of the tie. Local and brew now share the time ending in 400, and brew wins as
  // the later one in the list.
  testkit::set_mtime(nvm, 1'700'000'000);
  EXPECT_EQ(codex_program(home()), brew);
  // The one from the program folders comes first in the list.
  auto bin = tr_.standin("codex");
  // Ties with brew as well, and being first in the list it loses, so adding it changes nothing.
  testkit::set_mtime(bin, 1'700'000'400);
  EXPECT_EQ(codex_program(home()), brew);
}

TEST_F(AgentsTest, IsNativeReadsTheMagic) {
  auto dir = tr_.dir().dir("magic");
  const struct {
    const char* name;
    // The binary cases give their length explicitly, which keeps the count of bytes exact. In the
    // ELF case the literal is split after \x7F, because the E that follows is a hex digit and
    // would be read as part of the escape.
    std::string bytes;
    bool native;
  } cases[] = {
      {"universal", std::string("\xCA\xFE\xBA\xBE rest", 9), true},
      {"macho64", std::string("\xCF\xFA\xED\xFE", 4), true},
      {"macho64-be", std::string("\xFE\xED\xFA\xCF", 4), true},
      {"elf", std::string("\x7F" "ELF\x02\x01", 6), true},
      {"macho32", std::string("\xCE\xFA\xED\xFE", 4), false},
      {"short", std::string("\x7F" "EL", 3), false},
      {"empty", "", false},
      {"script", "#!/bin/sh\nexec node cli.js\n", false},
  };
  for (const auto& c : cases) {
    auto p = dir / c.name;
    testkit::write_file(p, c.bytes);
    EXPECT_EQ(is_native(p), c.native) << c.name;
  }
  EXPECT_TRUE(is_native(testkit::standin_program()));
  EXPECT_FALSE(is_native(dir / "missing"));
  EXPECT_FALSE(is_native(dir));
  // A device that can be opened and read without end, but holds no magic.
  EXPECT_FALSE(is_native("/dev/zero"));
  auto fifo = dir / "fifo";
  // Nobody ever opens the other end, so a plain blocking open of this FIFO would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_FALSE(is_native(fifo));  // returns at once rather than waiting for a writer
}

// Everything else needed for an action is in place for both agents: a native program, a session in
// a vanished folder and, for OpenCode, a help text with the right option. The running copies are
// thus the only cause of the missing actions.
TEST_F(AgentsTest, RunningAgentsMakeTheirItemsShownOnly) {
  native_at(home() / ".local/bin/codex");
  rollout(kId1, gone("a"));
  auto db = opencode_db();
  opencode_session(db, "ses_a", gone("b"));
  auto opencode = native_at(home() / ".opencode/bin/opencode");
  tr_.rule({"opencode", "session delete --help", "0", "Usage: opencode session delete <id>\\n  --standalone\\n"});
  // These copies are different files from the installed programs, so the agents are noticed even
  // when they run from another place.
  auto codex_copy = native_at(tr_.dir() / "procs/codex");
  auto opencode_copy = native_at(tr_.dir() / "procs/opencode");
  // Both objects live until the end of the test, so the copies are still running while
  // discover_now() looks for them.
  Running codex(codex_copy), oc(opencode_copy);

  auto items = discover_now();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_FALSE(items[0].action.has_value());
  EXPECT_EQ(texts(items[0]),
            std::vector<std::string>{"Codex (" + std::to_string(codex.pid()) + ") is running; quit it first"});
  EXPECT_EQ(texts(items[1]),
            std::vector<std::string>{"OpenCode (" + std::to_string(oc.pid()) + ") is running; quit it first"});
  EXPECT_EQ(items[1].assessment.risk, core::RiskClass::blocked);
  (void)opencode;
}

// Three vanished folders with three outcomes: one in another channel's database, one whose
// sub-session lives on elsewhere, and one that can be deleted whole. Only the last gets an action.
TEST_F(AgentsTest, OpenCodeItems) {
  auto db = opencode_db();
  // A parent with all its sub-sessions in one vanished folder: one id, the parent.
  opencode_session(db, "ses_parent", gone("whole"));
  opencode_session(db, "ses_child1", gone("whole"), "ses_parent");
  // A child of the first child, so the walk has to go down two levels to see that the whole family
  // is in the vanished folder.
  opencode_session(db, "ses_child2", gone("whole"), "ses_child1");
  // A parent whose sub-session ran in a folder that still exists.
  opencode_session(db, "ses_p2", gone("split"));
  // Deleting ses_p2 would take this session along although its folder exists, which is why the
  // "split" item must have no action.
  opencode_session(db, "ses_c2", kept("living"), "ses_p2");
  // Another channel's database.
  auto beta = opencode_db("opencode-beta.db");
  opencode_session(beta, "ses_beta", gone("beta"));
  opencode_session(db, "bad-id!", gone("odd"));  // not of OpenCode's form
  auto opencode = native_at(home() / ".opencode/bin/opencode");
  tr_.rule({"opencode", "session delete --help", "0", "  --standalone  run without the server\\n"});

  auto items = discover_now();
  ASSERT_EQ(ids(items), (std::vector<std::string>{"opencode:gone:" + gone("beta").native(),
                                                  "opencode:gone:" + gone("split").native(),
                                                  "opencode:gone:" + gone("whole").native()}));
  EXPECT_EQ(texts(items[0]), std::vector<std::string>{"kept in the database of another OpenCode channel, "
                                                      "opencode-beta.db; delete them with that channel's OpenCode"});
  EXPECT_FALSE(items[0].action.has_value());
  EXPECT_EQ(texts(items[1]), std::vector<std::string>{"OpenCode would also delete sub-sessions of these that belong "
                                                      "to folders that still exist"});
  EXPECT_FALSE(items[1].action.has_value());
  const ToolEntry& whole = items[2];
  ASSERT_TRUE(whole.action.has_value());
  const auto& del = std::get<OpenCodeDelete>(whole.action->value);
  EXPECT_EQ(del.opencode, opencode);
  // Only the top session is named, since OpenCode deletes its sub-sessions with it. The text and
  // the fingerprint still cover all three.
  EXPECT_EQ(del.ids, std::vector<std::string>{"ses_parent"});
  EXPECT_EQ(whole.fingerprint, "ses_child1,ses_child2,ses_parent");
  EXPECT_EQ(texts(whole), (std::vector<std::string>{
                              "3 sessions deleted with `opencode session delete`, one at a time; nothing puts them back",
                              "the folder they worked in is gone; if it moved, its sessions go too",
                              "OpenCode keeps sessions in one database file, which doesn't get smaller; OpenCode "
                              "reuses the space for new sessions"}));
  auto cmds = whole.commands();
  ASSERT_TRUE(cmds.has_value());
  EXPECT_EQ(*cmds, (ToolEntry::Commands{{opencode.native(), "session", "delete", "--standalone", "ses_parent"}}));
}

// Here the program exists and answers, but its help lacks the option the delete command relies on.
// It is treated like a missing program, with the same text.
TEST_F(AgentsTest, OpenCodeHelpWithoutStandaloneGivesNoAction) {
  auto db = opencode_db();
  opencode_session(db, "ses_a", gone("a"));
  native_at(home() / ".opencode/bin/opencode");
  tr_.rule({"opencode", "session delete --help", "0", "Usage: opencode session delete <id>\\n"});
  auto items = discover_now();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].action.has_value());
  EXPECT_EQ(texts(items[0]), std::vector<std::string>{
                                 "delete them with `opencode session delete`; Quorvel could not find OpenCode's program"});
  // A help that fails is no better.
  tr_.rule({"opencode", "*", "1", "--standalone"});
  // The output does name --standalone this time, so only the exit status of 1 can be what rules
  // the program out.
  testkit::write_file(tr_.dir() / "rules.tsv", "opencode\t*\t1\t--standalone\n");
  EXPECT_FALSE(discover_now()[0].action.has_value());
}

TEST_F(AgentsTest, UnverifiedFormatOutranksEveryOtherReason) {
  auto db = opencode_db();
  opencode_session(db, "ses_p", gone("a"));
  opencode_session(db, "ses_c", kept("b"), "ses_p");  // would give the sub-sessions item
  // One unreadable database beside a good one is enough to put the whole format in doubt, and the
  // item from the good database loses its action too.
  testkit::write_file(home() / ".local/share/opencode/opencode-broken.db", "not a database");
  native_at(home() / ".opencode/bin/opencode");
  tr_.rule({"opencode", "session delete --help", "0", "--standalone"});
  auto items = discover_now();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].action.has_value());
  EXPECT_EQ(texts(items[0]), std::vector<std::string>{
                                 "OpenCode's data format isn't verified for this version; Quorvel only reads it"});
  // The program is never asked once the format is in doubt.
  for (const auto& r : tr_.runs()) EXPECT_NE(r.name, "opencode");
}

// Each row gives the parent links, the sessions chosen for deletion and the ids to pass on. Only
// chosen sessions whose parent isn't chosen are passed on. There is no result when a descendant
// isn't chosen, when a cycle leaves no top session, or when nothing is chosen.
TEST(OpenCodeDeletion, Table) {
  const struct {
    const char* name;
    // Maps each session to its parent, so {"g", "c1"} makes g a child of c1. Sessions without a
    // parent are absent.
    adapters::SessionParents parents;
    std::set<std::string, std::less<>> chosen;
    std::optional<std::vector<std::string>> ids;
  } cases[] = {
      {"lone sessions", {}, {"b", "a"}, std::vector<std::string>{"a", "b"}},
      {"parent with all children", {{"c1", "p"}, {"c2", "p"}, {"g", "c1"}}, {"p", "c1", "c2", "g"},
       std::vector<std::string>{"p"}},
      {"child in a living folder", {{"c1", "p"}, {"c2", "p"}}, {"p", "c1"}, std::nullopt},
      {"grandchild in a living folder", {{"c", "p"}, {"g", "c"}}, {"p", "c"}, std::nullopt},
      {"child whose parent stays", {{"c", "p"}}, {"c"}, std::vector<std::string>{"c"}},
      {"cycle", {{"a", "b"}, {"b", "a"}}, {"a", "b"}, std::nullopt},
      {"self parent", {{"a", "a"}}, {"a"}, std::nullopt},
      {"nothing chosen", {{"c", "p"}}, {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(opencode_deletion(c.parents, c.chosen), c.ids) << c.name;
}

TEST(OpenCodeDeletion, PopCapEndsPromptly) {
  // A chain of 100,000 sessions is exactly the cap; one more session is past it.
  adapters::SessionParents parents;
  std::set<std::string, std::less<>> chosen;
  auto name = [](int i) { return "s" + std::to_string(i); };
  for (int i = 0; i < 100'000; ++i) {
    chosen.insert(name(i));
    // Links each session to the one before it: s0 is the top of the chain and s99999 the last. The
    // first has no parent entry.
    if (i > 0) parents[name(i)] = name(i - 1);
  }
  // Walks from every chosen id: the first alone pops the whole chain.
  EXPECT_EQ(opencode_deletion(parents, {name(0)}), std::nullopt);  // s1 is not chosen
  // The walk from one chosen id pops all 100,000 sessions and uses up the cap, so the next walk
  // goes past it and the answer is none, although every session is chosen.
  EXPECT_EQ(opencode_deletion(parents, chosen), std::nullopt);     // later walks pass the cap
  // The walks of all chosen ids share the cap: a chosen chain of n sessions pops n(n+1)/2.
  auto chain = [&](int n) {
    adapters::SessionParents p;
    std::set<std::string, std::less<>> c;
    for (int i = 0; i < n; ++i) {
      c.insert(name(i));
      if (i > 0) p[name(i)] = name(i - 1);
    }
    // The walk from session i pops itself and all below it, n - i in total. Summed over the chain,
    // that gives n(n+1)/2: 446 * 447 / 2 = 99,681 stays under the cap, 447 * 448 / 2 = 100,128
    // doesn't.
    return opencode_deletion(p, c);
  };
  EXPECT_EQ(chain(446), std::vector<std::string>{name(0)});  // 99,681 pops
  EXPECT_EQ(chain(447), std::nullopt);                       // 100,128 pops
  std::set<std::string, std::less<>> root_only = {name(99'999)};
  // The last session has no children, so its walk is a single pop; the cap counts visited
  // sessions, not the size of the parent map. Its own parent isn't chosen, so it is passed on
  // itself.
  EXPECT_EQ(opencode_deletion(parents, root_only), std::vector<std::string>{name(99'999)});
}

// Only real folders with plain, readable names count as runtimes. The hidden folder, the loose
// file, the link and the name that isn't valid UTF-8 must all be left out.
TEST_F(AgentsTest, CodexRuntimesAreShownWithTheirLastChange) {
  auto base = home() / ".cache/codex-runtimes";
  auto node = tr_.dir().file_of_size(base / "node-22/bin/node", 40'000);
  tr_.dir().file(base / "python-3.12/lib/x.py", "print()");
  tr_.dir().dir(base / ".partial");
  tr_.dir().file(base / "loose-file", "x");
  tr_.dir().symlink(base / "linked", tr_.dir().dir("elsewhere"));
  tr_.dir().dir(base / std::string("bad-\xff"));
  // Set after all files are written, because adding a file changes its folder's time. The two
  // folders above get older times, so the expected last use can only come from the file itself.
  testkit::set_mtime(node, 1'750'000'000);
  testkit::set_mtime(node.parent_path(), 1'740'000'000);
  testkit::set_mtime(base / "node-22", 1'730'000'000);

  auto items = codex_runtimes(home(), core::CancellationToken(), kNowMs);
  ASSERT_EQ(ids(items), (std::vector<std::string>{"codex:runtime:" + (base / "node-22").native(),
                                                  "codex:runtime:" + (base / "python-3.12").native()}));
  const ToolEntry& n = items[0];
  EXPECT_EQ(n.tool, "codex-runtime");
  EXPECT_EQ(n.label, "node-22");
  EXPECT_FALSE(n.action.has_value());
  // At least the file's size, as the exact total depends on how the file system counts space.
  EXPECT_GE(n.bytes, 40'000u);
  // File times are in seconds and the item's in milliseconds, hence the three extra zeros.
  EXPECT_EQ(n.last_used_ms, std::int64_t{1'750'000'000'000});  // depth 2 reaches bin/node
  EXPECT_EQ(n.assessment.risk, core::RiskClass::blocked);
  EXPECT_EQ(n.assessment.reasons[0].code, ReasonCode::protected_);
  // Listed even without Codex installed, first in the inventory.
  EXPECT_EQ(ids(discover_now()), ids(items));
}

}  // namespace
}  // namespace quorvel::tools::agents
