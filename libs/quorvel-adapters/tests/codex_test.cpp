/*
 * Exercises the Codex adapter on real files, FIFOs, child processes and git worktrees laid out
 * under a temporary home. A fixture owns that home and a Context built from it; a test writes
 * rollouts with chosen contents and modification times, calls the adapter with the Context and
 * compares complete results, often including their order. Two string helpers build a rollout's
 * first line and compress it, so plain and zstd rollouts go through the same checks. The
 * attribution tests extend the fixture with repositories and feed worktrees found by discovery to
 * the adapter.
 */
#include "quorvel/adapters/codex.h"
#include "quorvel/adapters/util.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "git_fixture.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/scope.h"
#include "quorvel/core/time.h"
#include "testkit.h"
#include "worktree_fixture.h"

namespace quorvel::adapters::codex {
namespace codex_test {

namespace fs = std::filesystem;
using core::AgentKind;
using core::Confidence;
using testkit::TempHome;

// Returns the text as one zstd frame. The buffer starts at the worst-case size so compression has
// room, then is cut to the bytes written; without the cut, NUL padding would follow the frame.
std::string zstd_frame(std::string_view text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  // One return value carries either the compressed size or an error code, so it is tested with
  // ZSTD_isError before it is used as a length.
  std::size_t n = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

// Builds the first line of a rollout, newline included. For example ("p1", "/w", "0.1") gives
// {"type":"session_meta","payload":{"id":"p1","cwd":"/w","cli_version":"0.1"}}. Values are pasted
// in without escaping, so pass text that needs none inside a JSON string.
std::string meta_line(std::string_view id, std::string_view cwd, std::string_view version,
                      std::string_view extra = "") {
  std::string payload = "{\"id\":\"" + std::string(id) + "\"";
  // An empty cwd or version leaves the key out altogether instead of writing an empty string,
  // which lets a test make a payload that lacks the field.
  if (!cwd.empty()) payload += ",\"cwd\":\"" + std::string(cwd) + "\"";
  if (!version.empty()) payload += ",\"cli_version\":\"" + std::string(version) + "\"";
  // The extra text goes in after the last field, so it must bring its own leading comma, as in
  // ,"timestamp":"...".
  payload += extra;
  payload += "}";
  return "{\"type\":\"session_meta\",\"payload\":" + payload + "}\n";
}

class CodexTest : public ::testing::Test {
 protected:
  // context_ is built from home_, and members are initialised in declaration order, so home_ has
  // to stay declared above context_.
  CodexTest() : context_(Context::for_home(home_.home())) {}

  fs::path codex(const fs::path& rel = {}) const {
    return rel.empty() ? home_.home() / ".codex" : home_.home() / ".codex" / rel;
  }
  // Writes a file below ~/.codex and returns its full path. The time is in seconds and is set
  // after the write, because writing would replace it with the current time. Tests about age or
  // last activity pass their own value; the others share the default.
  fs::path rollout(const fs::path& rel, std::string_view content, std::int64_t mtime = 1'700'000'000) const {
    fs::path p = codex(rel);
    testkit::write_file(p, content);
    testkit::set_mtime(p, mtime);
    return p;
  }
  // Sorts by path so that a comparison does not depend on the order in which the file system lists
  // a folder. Archived rollouts then come first, since "archived_sessions" sorts before
  // "sessions", although the adapter itself returns them last.
  std::vector<Rollout> sorted_rollouts() const {
    std::vector<Rollout> r = Codex::rollouts(context_);
    std::sort(r.begin(), r.end(), [](const Rollout& a, const Rollout& b) { return a.path < b.path; });
    return r;
  }

  TempHome home_;
  Context context_;
  Codex adapter_;
};

// A relative or empty CODEX_HOME counts as unset and falls back to ~/.codex. The variable is set
// in a copy of the Context, so neither the fixture nor the test process's own environment changes.
TEST_F(CodexTest, HomeComesFromAnAbsoluteCodexHome) {
  EXPECT_EQ(Codex::home(context_), home_.home() / ".codex");
  Context c = context_;
  c.env["CODEX_HOME"] = "relative/codex";
  EXPECT_EQ(Codex::home(c), home_.home() / ".codex");
  c.env["CODEX_HOME"] = "";
  EXPECT_EQ(Codex::home(c), home_.home() / ".codex");
  c.env["CODEX_HOME"] = "/elsewhere/codex";
  EXPECT_EQ(Codex::home(c), fs::path("/elsewhere/codex"));
}

TEST_F(CodexTest, RolloutsAreDayFilesAndArchivedFilesByName) {
  rollout("sessions/2025/01/02/rollout-a.jsonl", "");
  rollout("sessions/2025/01/02/rollout-b.jsonl.zst", "");
  rollout("sessions/2025/01/02/rollout-x.json", "");  // not a rollout
  rollout("sessions/2025/01/02/x.jsonl", "");          // not a rollout
  rollout("sessions/2025/01/rollout-month.jsonl", "");  // not in a day folder
  // The three levels below sessions need not be numbers: any/name/here is accepted at the same
  // depth as 2025/01/02. Depth decides, which is also why the file in the month folder above is
  // left out.
  rollout("sessions/any/name/here/rollout-c.jsonl", "");
  home_.dir(".codex/sessions/2025/01/03/rollout-folder.jsonl");  // a folder is no rollout
  rollout("archived_sessions/rollout-old.jsonl", "");
  rollout("archived_sessions/2025/01/02/rollout-nested.jsonl", "");  // archived is flat
  // A link to a day folder is no day folder.
  home_.dir(".codex/sessions/2025/02");
  // The link sits at the depth of a day folder, so following it would list rollout-a and rollout-b
  // a second time under 2025/02/linked.
  fs::create_directory_symlink(codex("sessions/2025/01/02"), codex("sessions/2025/02/linked"));
  // The byte 0xff cannot occur in UTF-8. The file has the right prefix, suffix and depth, so its
  // absence from the expected list shows that a name that is not valid UTF-8 is passed over.
  std::string bad_utf8 = std::string("rollout-\xff") + ".jsonl";
  rollout(fs::path("sessions/2025/01/02") / bad_utf8, "");

  // Written in path order to match sorted_rollouts; the flag is true for the archived file. The
  // front entry is reused below to check the adapter's own, unsorted order.
  std::vector<Rollout> expected = {
      {codex("archived_sessions/rollout-old.jsonl"), true},
      {codex("sessions/2025/01/02/rollout-a.jsonl"), false},
      {codex("sessions/2025/01/02/rollout-b.jsonl.zst"), false},
      {codex("sessions/any/name/here/rollout-c.jsonl"), false},
  };
  EXPECT_EQ(sorted_rollouts(), expected);
  // The archived folder comes after every day folder.
  EXPECT_EQ(Codex::rollouts(context_).back(), expected.front());
}

TEST_F(CodexTest, SessionMetaIsThePayloadOfTheFirstLineOnly) {
  struct Case {
    std::string name;
    std::string content;
    std::optional<std::string> id;  // "payload.id", or none for no meta
  };
  // A valid meta line in second place does not count, whether the first line is other JSON or no
  // JSON at all. The type is compared with case, so Session_Meta gives no meta, and neither does a
  // matching type without a payload.
  const std::vector<Case> cases = {
      {"rollout-plain.jsonl", meta_line("p1", "/w", "0.1") + "{\"type\":\"other\"}\n", "p1"},
      {"rollout-zst.jsonl.zst", zstd_frame(meta_line("z1", "/w", "0.1")), "z1"},
      {"rollout-second.jsonl", "{\"type\":\"other\"}\n" + meta_line("late", "/w", "0.1"), std::nullopt},
      {"rollout-nopayload.jsonl", "{\"type\":\"session_meta\"}\n", std::nullopt},
      {"rollout-case.jsonl", "{\"type\":\"Session_Meta\",\"payload\":{\"id\":\"x\"}}\n", std::nullopt},
      {"rollout-garbage.jsonl", "not json\n" + meta_line("late", "/w", "0.1"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto meta = Codex::session_meta(rollout(c.name, c.content));
    // Stops here when presence differs, so the id is compared only where a payload was both
    // expected and found.
    ASSERT_EQ(meta.has_value(), c.id.has_value());
    if (meta) {
      EXPECT_EQ(util::str_field(*meta, "id"), c.id);
    }
  }
  // A payload of another JSON type is copied as it is.
  auto number = Codex::session_meta(rollout("rollout-n.jsonl", "{\"type\":\"session_meta\",\"payload\":7}\n"));
  ASSERT_TRUE(number);
  EXPECT_EQ(*number, core::Json(7));
}

// The protected paths are listed by location and not by existence: none of the four is on disk
// here. Stores are the opposite and need the folder to be there.
TEST_F(CodexTest, NoCodexHomeIsNoInstallationButStillProtects) {
  EXPECT_FALSE(adapter_.detect(context_));
  EXPECT_TRUE(adapter_.stores(context_).empty());
  auto paths = adapter_.protected_paths(context_);
  std::vector<ProtectedPath> expected = {
      {codex("auth.json"), "Codex credentials"},
      {codex("config.toml"), "Codex settings"},
      {codex("history.jsonl"), "Prompt history"},
      {codex("sqlite"), "Desktop database"},
  };
  EXPECT_EQ(paths, expected);
  // A file where the Codex home should be is no installation either.
  home_.file(".codex", "x");
  EXPECT_FALSE(adapter_.detect(context_));
}

// An existing but empty Codex home is already an installation, with no version and not verified.
// Rollouts then add the version and the verification, read from the newest files by modification
// time.
TEST_F(CodexTest, DetectReadsTheFiveNewestRollouts) {
  home_.dir(".codex");
  auto found = adapter_.detect(context_);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (core::AgentInstallation{codex(), std::nullopt, AgentKind::codex(), false}));

  // The oldest rollout has cwd and a version; the five newer ones have no meta line.
  rollout("sessions/2025/01/01/rollout-old.jsonl", meta_line("old", "/w", "0.9.0"), 1'000);
  // The times run from 2'000 to 2'004, all later than the old file's 1'000, so these five fill the
  // limit and the old rollout's version 0.9.0 stays unread.
  for (int i = 0; i < 5; ++i) {
    rollout("sessions/2025/01/02/rollout-new" + std::to_string(i) + ".jsonl", "{\"type\":\"x\"}\n", 2'000 + i);
  }
  found = adapter_.detect(context_);
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->verified);
  EXPECT_FALSE(found->version);

  // Once it is among the five newest it counts; the newest payload with a version gives it.
  testkit::set_mtime(codex("sessions/2025/01/02/rollout-new0.jsonl"), 500);
  testkit::set_mtime(codex("sessions/2025/01/02/rollout-new1.jsonl"), 500);
  // By age the order is now 9'000, 2'004, 2'003, 2'002, 1'000, which makes the old file the fifth.
  // Both it and this one carry a version, and the newer 1.2.3 wins over 0.9.0. The compressed file
  // has no cwd, since an empty one is left out.
  rollout("archived_sessions/rollout-newest.jsonl.zst", zstd_frame(meta_line("n", "", "1.2.3")), 9'000);
  found = adapter_.detect(context_);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->verified);
  EXPECT_EQ(found->version, "1.2.3");
}

// A FIFO, a link to /dev/zero and a folder named like rollouts each gave a session.
TEST_F(CodexTest, OnlyRegularFilesAreRollouts) {
  home_.dir(".codex/sessions/2025/01/02");
  fs::path fifo = codex("sessions/2025/01/02/rollout-fifo.jsonl");
  // Opening a FIFO for reading blocks until a writer appears, so an adapter that opened it would
  // hang this test. The file type has to be checked before any read.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // /dev/zero has no newline and no end, so looking for its first line would not finish. The type
  // that counts is that of the link's target.
  fs::create_symlink("/dev/zero", codex("sessions/2025/01/02/rollout-zero.jsonl"));
  home_.dir(".codex/sessions/2025/01/02/rollout-dir.jsonl");
  rollout("sessions/2025/01/02/rollout-good.jsonl", meta_line("g", "/w", "2.0.0"), 1);
  auto found = adapter_.detect(context_);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->verified);
  EXPECT_EQ(found->version, "2.0.0");
  auto sessions = adapter_.sessions(context_, core::CancellationToken());
  ASSERT_TRUE(sessions);
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ(sessions->front().id, "g");
  // Without the good file nothing is left to verify the format by.
  fs::remove(codex("sessions/2025/01/02/rollout-good.jsonl"));
  // The Codex home itself still exists, so detect still returns an installation and only the
  // verification is lost. The session list comes back empty, not as an error.
  EXPECT_FALSE(adapter_.detect(context_)->verified);
  EXPECT_TRUE(adapter_.sessions(context_, core::CancellationToken())->empty());
}

// The order is part of the result: the folders in a fixed sequence, then the desktop app's data,
// then the databases. The checks below use the index, so a new store in the middle shifts them.
TEST_F(CodexTest, StoresExistingCandidatesThenDatabases) {
  for (const char* rel : {"sessions", "archived_sessions", "worktrees", ".tmp", "plugins/cache", "cache",
                          "shell_snapshots", "log"}) {
    home_.dir(fs::path(".codex") / rel);
  }
  home_.dir("Library/Logs/com.openai.codex");  // the macOS app's logs: not read on Linux
  home_.dir(".config/Codex");
  home_.file(".codex/state.sqlite");
  // The write-ahead file's extension is .sqlite-wal, not .sqlite, so it makes no store and no
  // protected path of its own.
  home_.file(".codex/state.sqlite-wal");
  home_.file(".codex/.sqlite");  // a dot file has no extension

  auto stores = adapter_.stores(context_);
  // Ten is the eight folders made in the loop, .config/Codex and state.sqlite. The macOS log
  // folder, the write-ahead file and the dot file add nothing.
  ASSERT_EQ(stores.size(), 10u);
  // Both rollout folders must carry this policy: cleaning goes through Codex's own delete command,
  // because removing the files alone would leave database rows that point at nothing.
  const auto sessions_policy = CleanupPolicy::official_only(
      {"codex", "delete"}, "Use `codex delete <id>`; deleting rollouts leaves stale database rows");
  EXPECT_EQ(stores[0], (StoreLocation{codex("sessions"), "Session rollouts", sessions_policy, AgentKind::codex(),
                                      StoreCategory::transcripts}));
  EXPECT_EQ(stores[1].policy, sessions_policy);
  std::vector<std::pair<std::string, StoreCategory>> labels;
  for (const auto& s : stores) labels.emplace_back(s.label, s.category);
  std::vector<std::pair<std::string, StoreCategory>> expected = {
      {"Session rollouts", StoreCategory::transcripts},
      {"Archived rollouts", StoreCategory::transcripts},
      {"Codex worktrees", StoreCategory::worktrees},
      {"Temporary git repositories", StoreCategory::unknown},
      {"Plugin cache", StoreCategory::plugin_cache},
      {"Cache", StoreCategory::cache},
      {"Shell snapshots", StoreCategory::cache},
      {"CLI logs", StoreCategory::logs},
      {"Desktop app data", StoreCategory::app_data},
      {"Database state.sqlite", StoreCategory::database},
  };
  EXPECT_EQ(labels, expected);
  EXPECT_EQ(stores[2].policy,
            CleanupPolicy::agent_managed("The desktop app keeps the 15 most recent and snapshots before deleting"));
  EXPECT_EQ(stores[3].policy, CleanupPolicy::candidate(
                                  "Leftover git-* temp repos; purpose not documented, review before cleaning"));
  EXPECT_EQ(stores[8].path, home_.home() / ".config/Codex");
  EXPECT_EQ(stores[9], (StoreLocation{codex("state.sqlite"), "Database state.sqlite",
                                       CleanupPolicy::never("Internal database; never edited or deleted directly"),
                                       AgentKind::codex(), StoreCategory::database}));

  auto protect = adapter_.protected_paths(context_);
  ASSERT_EQ(protect.size(), 5u);
  // Databases follow the four fixed entries, so the first one found lands at index 4. The same
  // file is thus both a store with a "never" policy and a protected path.
  EXPECT_EQ(protect[4], (ProtectedPath{codex("state.sqlite"), "Codex state database"}));
}

// CODEX_HOME moves the command-line folders and the protected paths, while the desktop app's
// folder is still looked up from the user's home. Of the two log folders the one under CODEX_HOME
// is listed, which leaves two stores.
TEST_F(CodexTest, DesktopStoresStayInTheHomeWhateverCodexHomeSays) {
  testkit::TempDir elsewhere;
  elsewhere.dir("log");
  home_.dir(".codex/log");  // not the Codex home any more
  home_.dir(".config/Codex");
  Context c = context_;
  c.env["CODEX_HOME"] = elsewhere.path().string();
  auto stores = adapter_.stores(c);
  ASSERT_EQ(stores.size(), 2u);
  EXPECT_EQ(stores[0].path, elsewhere / "log");
  EXPECT_EQ(stores[1].path, home_.home() / ".config/Codex");
  EXPECT_EQ(adapter_.protected_paths(c)[0].path, elsewhere / "auth.json");
}

TEST_F(CodexTest, SessionsOnePerRolloutInRolloutOrder) {
  std::string extra = ",\"timestamp\":\"2024-01-02T03:04:05.678Z\",\"git\":{\"branch\":\"codex/fix\"}";
  // The start comes from the payload and the last activity from the file's time.
  // 2024-01-02T03:04:05.678Z is 1'704'164'645'678 ms; the modification time, 1'704'164'700 s, is
  // 03:05:00 and becomes 1'704'164'700'000 ms.
  fs::path full = rollout("sessions/2024/01/02/rollout-full.jsonl", meta_line("s1", "/work/app", "0.5.0", extra), 1'704'164'700);
  fs::path bare = rollout("sessions/2024/01/02/rollout-bare.jsonl", "hello\n");
  // Each field here has a wrong form: a number as id, a date without a time, a string for git and
  // an array for cwd. Each is dropped by itself, and the session is still listed.
  fs::path odd = rollout("archived_sessions/rollout-odd.jsonl.zst",
                         zstd_frame("{\"type\":\"session_meta\",\"payload\":{\"id\":5,\"timestamp\":\"2024-01-02\","
                                    "\"git\":\"main\",\"cwd\":[\"/\"]}}\n"));

  auto sessions = adapter_.sessions(context_, core::CancellationToken());
  ASSERT_TRUE(sessions);
  ASSERT_EQ(sessions->size(), 3u);
  // Keyed by file name because the order of the two files in the day folder is not fixed; only the
  // archived one has a known place, at the end.
  std::map<std::string, core::Session> by_file;
  for (const auto& s : *sessions) by_file[s.file.filename().string()] = s;
  EXPECT_TRUE(sessions->back().archived);

  const core::Session& s = by_file["rollout-full.jsonl"];
  EXPECT_EQ(s.id, "s1");
  EXPECT_EQ(s.started_at_ms, 1'704'164'645'678);
  EXPECT_EQ(s.last_activity_ms, 1'704'164'700'000);
  EXPECT_EQ(s.cwd, fs::path("/work/app"));
  EXPECT_EQ(s.branch, "codex/fix");
  EXPECT_EQ(s.agent_version, "0.5.0");
  EXPECT_EQ(s.agent, AgentKind::codex());
  EXPECT_EQ(s.file, full);
  EXPECT_GT(s.bytes, 0u);
  EXPECT_FALSE(s.archived);

  // Without a meta line (or with fields of other types) the file's name is the id.
  const core::Session& b = by_file["rollout-bare.jsonl"];
  EXPECT_EQ(b.id, "rollout-bare.jsonl");
  EXPECT_EQ(b.file, bare);
  EXPECT_FALSE(b.cwd || b.branch || b.agent_version || b.started_at_ms);
  const core::Session& o = by_file["rollout-odd.jsonl.zst"];
  EXPECT_EQ(o.id, "rollout-odd.jsonl.zst");
  EXPECT_EQ(o.file, odd);
  EXPECT_FALSE(o.cwd || o.branch || o.started_at_ms);
  EXPECT_TRUE(o.archived);
}

TEST_F(CodexTest, CancelledSessionsGiveTheErrorNotAPartialList) {
  // Two hundred files give the reading enough work for a cancel to land in the middle. All share
  // the id "s", so a complete list of 200 also means that equal ids are not merged.
  for (int i = 0; i < 200; ++i) {
    rollout("sessions/2024/01/02/rollout-" + std::to_string(i) + ".jsonl", meta_line("s", "/w", "1.0"));
  }
  core::CancellationToken before;
  before.cancel();
  auto r = adapter_.sessions(context_, before);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), core::Error::cancelled().message());

  // Cancelled from another thread while reading: the error or the whole list, nothing between.
  for (int round = 0; round < 5; ++round) {
    core::CancellationToken token;
    // The thread holds the token by reference, so it is joined before the round ends and the token
    // goes away. Destroying a thread that was not joined would end the whole test program.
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

// Codex installed by its own installer, in ~/.local/bin or by cargo ran unseen: only npm's,
// the bundle's and the extension's folders were recognised.
TEST(CodexBinary, RecognisedWhereverItIsInstalled) {
  // The last path component must be exactly "codex", with case. So codex-linux, Codex and codexx
  // fail even inside a Codex folder, and a trailing slash leaves an empty last component. Bytes
  // that are not UTF-8 elsewhere in the path do no harm.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/usr/local/lib/node_modules/@openai/codex/bin/codex", true},
      {"/Applications/Codex.app/Contents/Resources/codex-cli/codex", true},
      {"/Users/x/.vscode/extensions/openai.chatgpt-1.2.3/bin/macos-aarch64/codex", true},
      {"/usr/local/bin/codex", true},
      {"/home/u/.local/bin/codex", true},
      {"/home/u/.cargo/bin/codex", true},
      {"/opt/homebrew/Caskroom/codex/0.1/codex", true},
      {"/usr/local/lib/node_modules/@openai/codex/bin/codex-linux", false},
      {"/usr/local/lib/node_modules/@openai/codex/bin/Codex", false},
      {"/usr/local/lib/node_modules/@openai/codex/bin/codex/", false},
      {"/home/u/.local/bin/codexx", false},
      {std::string("/\xff/bin/codex"), true},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_codex_binary(path), expected) << path;
}

// Makes a process record without starting anything. The start time is 1'000 plus the pid, so pid
// 20 must show up as 1'020. An empty executable or cwd stands for a value that could not be read.
core::Process proc(std::uint32_t pid, std::uint32_t ppid, std::optional<fs::path> exe,
                   std::optional<fs::path> cwd = fs::path("/work")) {
  core::Process p;
  p.pid = pid;
  p.ppid = ppid;
  p.executable = std::move(exe);
  p.cwd = std::move(cwd);
  p.started_at_ms = 1'000 + pid;
  return p;
}

// Codex may start itself again as a child, and counting both would show one session twice. Only
// the direct parent is looked at: 51 is kept although its grandparent 20 is Codex, because the
// shell 50 stands between them.
TEST_F(CodexTest, LiveSessionsSkipACodexChildOfCodex) {
  const fs::path npm = "/usr/lib/node_modules/@openai/codex/bin/codex";
  const fs::path app = "/Applications/Codex.app/Contents/Resources/codex-cli/codex";
  std::map<std::uint32_t, core::Process> m;
  for (auto p : {proc(10, 1, "/bin/zsh"), proc(20, 10, npm), proc(21, 20, npm), proc(22, 21, app),
                 proc(30, 10, app, fs::path("/")), proc(40, 999, npm, std::nullopt), proc(50, 20, "/bin/sh"),
                 proc(51, 50, npm), proc(60, 10, "/usr/local/bin/codeximus"), proc(70, 10, std::nullopt)}) {
    m.emplace(p.pid, p);
  }
  auto table = core::ProcessTable::from_processes(std::move(m), 5'000);
  auto live = adapter_.live_sessions_from_processes(context_, table);
  std::vector<std::uint32_t> pids;
  for (const auto& l : live) pids.push_back(l.pid);
  // 21 and 22 run under Codex; 51's parent is a shell; 40's parent is not in the table.
  EXPECT_EQ(pids, (std::vector<std::uint32_t>{20, 30, 40, 51}));
  // The results are in pid order, so index 0 is pid 20, 1 is pid 30 and 2 is pid 40. The process
  // table gives no session id, hence the empty third field.
  EXPECT_EQ(live[0], (LiveSession{AgentKind::codex(), 20, std::nullopt, fs::path("/work"), 1'020, true}));
  EXPECT_FALSE(live[1].cwd);  // the root folder is no working folder
  EXPECT_FALSE(live[2].cwd);
}

// One real stand-in per installation place, each seen as a running Codex session.
TEST_F(CodexTest, LiveSessionOfARealCodexProcess) {
  fs::path work = home_.dir("work");
  for (const fs::path& program : {home_.root().path() / "lib/node_modules/@openai/codex/bin/codex",
                                  home_ / ".local/bin/codex", home_ / ".cargo/bin/codex"}) {
    fs::create_directories(program.parent_path());
    fs::copy_file(testkit::standin_program(), program);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Set before the exec, so the new program starts in the work folder that the cwd check
      // expects. The child leaves with _exit on failure, so it does not run the test program's
      // exit handlers or flush its buffers twice.
      if (::chdir(work.c_str()) != 0) ::_exit(126);
      int null = ::open("/dev/null", O_RDWR);
      // Input, output and errors go to /dev/null so the child neither writes into the test's
      // output nor holds its streams open.
      for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
      ::setenv("STANDIN_SLEEP_MS", "60000", 1);
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::optional<core::Process> process;
    // Between fork and exec the child still runs the test program, so a successful read is not
    // enough; the loop waits until the executable is the copied file. It gives up after 500 tries
    // of 10 ms, about five seconds plus the reads.
    for (int i = 0; i < 500; ++i) {
      process = core::process::read(pid);
      if (process && process->executable == program) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Checked after the child is killed and reaped, so a failure that leaves the test here leaves
    // no process behind.
    ASSERT_TRUE(process && process->executable == program) << program;
    auto table = core::ProcessTable::from_processes({{process->pid, *process}}, core::time::now_ms());
    // The child is already gone, so the session, including its alive flag, has to come from the
    // record in the table and not from a new look at the system.
    auto live = adapter_.live_sessions_from_processes(context_, table);
    ASSERT_EQ(live.size(), 1u) << program;
    EXPECT_EQ(live[0].pid, static_cast<std::uint32_t>(pid));
    EXPECT_EQ(live[0].cwd, work);
    EXPECT_EQ(live[0].started_at_ms, process->started_at_ms);
    EXPECT_TRUE(live[0].alive);
  }
}

// Real worktrees of one repository, found by discovery.
class CodexAttributeTest : public CodexTest {
 protected:
  // Sets up one worktree per kind of evidence: wt/fix has just the branch prefix, wt/plain a
  // branch name that merely resembles it, and worktrees/abcd/app lies in Codex's folder on an
  // ordinary branch.
  void SetUp() override {
    repo_ = testkit::repo_with_commit(home_.home() / "src/app");
    repo_.add_worktree(home_.home() / "wt/fix", "codex/fix");
    // "codex" and "codex/fix" can't both be branches of one repository.
    testkit::repo_with_commit(home_.home() / "src/other").add_worktree(home_.home() / "wt/plain", "codex");
    repo_.add_worktree(codex("worktrees/abcd/app"), "feature");
  }
  // Runs discovery over the whole home and picks the worktree whose path is exactly the one given.
  // A miss is recorded as a failure and returns an empty worktree, since gtest's ASSERT macros
  // cannot be used in a function that returns a value.
  core::DiscoveredWorktree find(const fs::path& path) {
    core::ScanScope scope;
    EXPECT_TRUE(scope.add_root(home_.home()));
    auto d = core::git::discovery::discover({home_.home()}, scope, core::DiscoveryOptions::defaults(),
                                            core::CancellationToken());
    EXPECT_TRUE(d);
    for (const auto& w : d->worktrees) {
      if (w.worktree.path == path) return w;
    }
    ADD_FAILURE() << "no worktree at " << path;
    return {};
  }
  // Keeps the order of the evidence, so comparing the result also checks that the stronger
  // evidence comes first.
  static std::vector<std::string> reasons(const core::AgentAttribution& a) {
    std::vector<std::string> r;
    for (const auto& e : a.evidence) r.push_back(e.reason);
    return r;
  }

  testkit::GitRepo repo_{fs::path()};
};

TEST_F(CodexAttributeTest, ThreadMarkCodexRootAndBranch) {
  fs::path fix = home_.home() / "wt/fix";
  // Found once and reused for every step. The mark file changes between the calls while this value
  // does not, so attribute has to read the mark anew each time.
  core::DiscoveredWorktree w = find(fix);
  ASSERT_TRUE(w.admin_dir);
  fs::path mark = *w.admin_dir / "codex-thread.json";

  // Only the branch: possible.
  auto a = adapter_.attribute(context_, w);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->confidence, Confidence::possible);
  EXPECT_EQ(reasons(*a), (std::vector<std::string>{"branch uses the codex/ prefix"}));
  EXPECT_FALSE(a->evidence[0].path);

  testkit::write_file(mark, "{\"ownerThreadId\":\"T\"}");
  a = adapter_.attribute(context_, w);
  ASSERT_TRUE(a);
  // The strongest evidence sets the confidence: the mark lifts it from possible to confirmed, and
  // the branch remains as a second, weaker reason.
  EXPECT_EQ(a->confidence, Confidence::confirmed);
  EXPECT_EQ(a->agent, AgentKind::codex());
  EXPECT_EQ(reasons(*a), (std::vector<std::string>{"codex-thread.json owned by thread T", "branch uses the codex/ prefix"}));
  EXPECT_EQ(a->evidence[0].path, mark);

  // A mark that is not JSON, or has no owner, is still Codex's mark.
  for (std::string_view content : {"not json", "{\"ownerThreadId\":7}", "", "\xff\xfe"}) {
    testkit::write_file(mark, content);
    a = adapter_.attribute(context_, w);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->confidence, Confidence::confirmed);
    EXPECT_EQ(a->evidence[0].reason, "codex-thread.json in git metadata") << content;
  }

  // A mark that is not a regular file is not read (and never blocks).
  fs::remove(mark);
  // mkfifo fails on an existing name, so the old mark is removed first. With the mark ignored, the
  // branch alone is left and the confidence falls back to possible.
  ASSERT_EQ(::mkfifo(mark.c_str(), 0600), 0);
  a = adapter_.attribute(context_, w);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->confidence, Confidence::possible);
}

TEST_F(CodexAttributeTest, WorktreeRootAndBranchWithoutSlash) {
  core::DiscoveredWorktree in_root = find(codex("worktrees/abcd/app"));
  auto a = adapter_.attribute(context_, in_root);
  ASSERT_TRUE(a);
  // Lying in Codex's worktree folder ranks between the other two kinds of evidence: more than a
  // branch name, less than a mark.
  EXPECT_EQ(a->confidence, Confidence::likely);
  EXPECT_EQ(reasons(*a), (std::vector<std::string>{"inside the Codex worktree root"}));
  EXPECT_EQ(a->evidence[0].path, codex("worktrees/abcd/app"));

  // A branch named codex without the slash adds nothing; nor does the main worktree.
  EXPECT_FALSE(adapter_.attribute(context_, find(home_.home() / "wt/plain")));
  EXPECT_FALSE(adapter_.attribute(context_, find(home_.home() / "src/app")));
  // A worktree discovery could not tie to an admin folder still gets the path and branch tests.
  core::DiscoveredWorktree loose;
  // Neither x nor y exists on disk, so the folder test works from the path alone. The branch
  // "codex/" has nothing after the slash and still counts as prefixed, which makes two pieces of
  // evidence without an admin folder.
  loose.worktree.path = codex("worktrees/x/../y");
  loose.worktree.branch = "codex/";
  a = adapter_.attribute(context_, loose);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->evidence.size(), 2u);
}

}  // namespace
}  // namespace quorvel::adapters::codex
