// Crashes at every journal write: a child process plans a home's requests with the verifier,
// and carries the plan out with `execute_plan`, as both programs do (an emulator with its
// definition file to the Trash, a deletion, a worktree removal, an archiving, a cache to the
// Trash), then puts the emulator back, empties the cache's Trash entry and restores the archive,
// and is killed with SIGKILL just before its Nth journal write. A trigger on the journal's tables
// calls a function that only the child counts with. After recovery nothing is unfinished and
// every file is in place, in the Trash under a record put-back accepts, in a verified archive,
// or deleted as asked. The same run also meets a Trash or archive folder that is no folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "git_fixture.h"
#include "quorvel/adapters/context.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/json.h"
#include "quorvel/core/par.h"
#include "quorvel/core/result.h"
#include "quorvel/core/state/sqlite.h"
#include "quorvel/core/state/store.h"
#include "quorvel/executor/archive_restore.h"
#include "quorvel/executor/archive_write.h"
#include "quorvel/executor/execute.h"
#include "quorvel/executor/planning.h"
#include "quorvel/executor/putback.h"
#include "quorvel/executor/recovery.h"
#include "quorvel/executor/remove_folder.h"
#include "testkit.h"

namespace quorvel::executor::run {
namespace crash_test {

namespace fs = std::filesystem;
using core::Json;
using core::OperationStatus;
using plan::Disposal;
using plan::Target;

// The write the child dies before; 0 in the parent (never).
long g_kill_at = 0;
long g_writes = 0;

void crash_point(sqlite3_context* ctx, int, sqlite3_value**) {
  if (g_kill_at > 0 && ++g_writes == g_kill_at) ::raise(SIGKILL);
  sqlite3_result_null(ctx);
}

int register_crash_point(sqlite3* db, const char**, const sqlite3_api_routines*) {
  return sqlite3_create_function(db, "quorvel_crash_point", 0, SQLITE_UTF8, nullptr, crash_point, nullptr, nullptr);
}

bool present(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Every regular file below `dir` with its content, by relative path.
std::map<std::string, std::string> files_below(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!present(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = testkit::read_file(e.path());
  }
  return out;
}

// A home with something for every folder-changing method: a cache for the Trash (emptied later),
// a project's node_modules to delete, an emulator whose definition file travels with it (put
// back later), a linked worktree with a commit of its own, and a project's conversations to
// archive (restored later). The journal file carries triggers before every write.
struct Home {
  testkit::TempHome home;
  fs::path db = home.root() / "state.sqlite";
  fs::path trash = home / ".local/share/Trash/files";
  fs::path archives = home / "archives";
  fs::path pip = home / ".cache/pip";
  fs::path project = home / "code/app";
  fs::path modules = project / "node_modules";
  fs::path wt = home / "code/app-wt";
  fs::path avd = home / ".android/avd/Pixel.avd";
  fs::path ini = home / ".android/avd/Pixel.ini";
  fs::path history = home / ".claude/projects/-code-app";
  std::optional<testkit::GitRepo> repo;
  std::string wt_head;
  std::string ini_text;

  Home() { seed(); }

  // The same home as `model`, copied instead of made again: the kill-point attempts each need a
  // fresh one, and making the repository, its commits and its worktree costs a dozen git runs.
  // The copy's commits are the model's (their dates and authors are fixed); the few files that
  // name the home's own path are rewritten for the copy's.
  explicit Home(const Home& model) : wt_head(model.wt_head), ini_text(model.ini_text) {
    fs::copy(model.home.home(), home.home(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const std::string from = model.home.home().native();
    const std::string to = home.home().native();
    const auto rebase = [&](const fs::path& file) {
      std::string text = testkit::read_file(file);
      for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
      }
      testkit::write_file(file, text);
    };
    ini_text.replace(ini_text.find(from), from.size(), to);
    // The emulator's definition file, the conversations' working folder, and both ends of the
    // link between the repository and its linked worktree.
    for (const fs::path& file : {ini, history / "s1.jsonl", history / "s2.jsonl", wt / ".git"}) rebase(file);
    for (const auto& admin : fs::directory_iterator(project / ".git/worktrees")) rebase(admin.path() / "gitdir");
    repo.emplace(project);
  }

  void seed() {
    fs::create_directories(home / ".local/bin");
    fs::copy_file(testkit::standin_program(), home / ".local/bin/claude");
    home.dir(".local/share/claude/versions/2.1.5");
    for (int n = 0; n < 3; ++n) home.file(".cache/pip/f" + std::to_string(n), std::string(5000, 'c'));
    repo.emplace(testkit::GitRepo::init(project));
    repo->commit_file(".gitignore", "node_modules/\n", "ignore");
    repo->commit_file("package.json", "{}\n", "package");
    for (int i = 0; i < 5; ++i) testkit::write_file(modules / ("dep" + std::to_string(i) + "/index.js"), "module");
    const testkit::GitRepo linked = repo->add_worktree(wt, "feature");
    wt_head = linked.commit_file("f.txt", "work", "work of its own");
    home.file(".android/avd/Pixel.avd/config.ini", "hw.ramSize=2048\n");
    home.file(".android/avd/Pixel.avd/userdata.img", std::string(4096, 'u'));
    ini_text = "path=" + avd.native() + "\n";
    home.file(".android/avd/Pixel.ini", ini_text);
    const std::string cwd = "{\"cwd\":\"" + project.native() + "\",\"sessionId\":\"";
    home.file(".claude/projects/-code-app/s1.jsonl", cwd + "s1\"}\n");
    home.file(".claude/projects/-code-app/s2.jsonl", cwd + "s2\"}\n");
    home.file(".claude/projects/-code-app/memory/keep.md", "memory");
    fs::create_directories(trash);
  }

  // The journal with a crash point before every row written to its operation tables.
  void journal_with_crash_points() const {
    auto store = core::Store::open(db);
    ASSERT_TRUE(store) << store.error().message();
    auto raw = core::sqlite::Connection::open(db, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(raw);
    for (const char* sql : {"CREATE TRIGGER crash_a BEFORE INSERT ON operations BEGIN SELECT quorvel_crash_point(); END",
                            "CREATE TRIGGER crash_b BEFORE UPDATE ON operations BEGIN SELECT quorvel_crash_point(); END",
                            "CREATE TRIGGER crash_c BEFORE INSERT ON operation_events BEGIN SELECT quorvel_crash_point(); END"}) {
      ASSERT_TRUE(raw->exec(sql)) << sql;
    }
  }

  plan::Verifier verifier() const {
    adapters::Context context = adapters::Context::for_home(home.home());
    context.uid = ::getuid();
    core::ScanScope scope;
    (void)scope.add_root(home.home());
    return plan::Verifier(std::move(context), std::move(scope), {project / ".git"}).with_archive_dir(archives);
  }

  // The requests, in the order of the plan's operations: ids 1 to 5 in a new journal.
  std::vector<plan::Request> requests() const {
    core::ScanScope scope;
    (void)scope.add_root(home.home());
    core::CancellationToken token;
    core::DiscoveredWorktree main_wt, linked_wt;
    if (auto found = core::git::discovery::discover({home / "code"}, scope, core::DiscoveryOptions::defaults(), token)) {
      for (const auto& w : found->worktrees) {
        if (w.worktree.path == project) main_wt = w;
        if (w.worktree.path == wt) linked_wt = w;
      }
    }
    return {
        plan::Request{Target{Target::Emulator{avd, ini}}, true, Disposal::trash},
        plan::Request{Target{Target::Artifact{modules, main_wt}}, true, Disposal::delete_},
        plan::Request{Target{Target::Worktree{linked_wt}}, true, Disposal::trash},
        plan::Request{Target{Target::ClaudeArchive{project, history}}, true, Disposal::trash},
        plan::Request{Target{Target::Cache{pip}}, true, Disposal::trash},
    };
  }
};

// Operation ids of the plan's actions in a new journal, in request order.
enum PlanId : std::int64_t { kEmulator = 1, kDeletion, kWorktree, kArchiving, kCache, kPlanSize = kCache };

// Exit codes of a child that finished without being killed.
enum ChildExit : int { kFinished = 0, kNoJournal = 3, kWrongPlan = 4 };

// What one clean-up run gave: the plan's outcomes in request order, then the put-back's, the
// emptying's and the restore's outcome or refusal.
struct Run {
  std::vector<ActionOutcome> actions;
  std::optional<ActionOutcome> putback, emptying, restore;
  std::vector<std::string> refusals;
};

// What a clean-up run does: the requests planned by the verifier, the plan journalled and carried
// out by `execute_plan`; then a put-back of the emulator,
// an emptying of the cache's Trash entry and a restore of the archive. Fails when the plan is
// not the five actions in request order under ids 1 to 5.
struct Between {
  std::function<void()> after_plan;   // before the plan is journalled
  std::function<void()> before_undo;  // before the put-back
};

quorvel::Result<Run, std::string> carry_out(const Home& h, core::Store& store, const Between& between = {}) {
  const plan::Verifier verifier = h.verifier();
  const plan::Plan plan = plan::build_plan(verifier, h.requests());
  if (plan.actions.size() != static_cast<std::size_t>(kPlanSize)) {
    std::string why = "planned " + std::to_string(plan.actions.size()) + " actions";
    for (const auto& e : plan.excluded) why += "; excluded " + e.target.path().native() + ": " + e.reason;
    return why;
  }
  if (between.after_plan) between.after_plan();
  ExecuteOptions options;
  options.trash_dir = h.trash;
  Run run;
  run.actions = execute_plan(plan.actions, verifier, store, options);
  for (std::size_t i = 0; i < run.actions.size(); ++i) {
    const auto& id = run.actions[i].operation_id;
    if (id && *id != static_cast<std::int64_t>(i + 1)) {
      return std::string("the plan's operations are not numbered 1 to 5");
    }
  }
  if (between.before_undo) between.before_undo();
  const auto keep = [&run](auto result, std::optional<ActionOutcome>& into) {
    if (result) into = std::move(*result);
    else run.refusals.push_back(std::move(result.error()));
  };
  keep(restore_from_trash(store, kEmulator), run.putback);
  keep(empty_from_trash(store, kCache, h.trash, core::CancellationToken()), run.emptying);
  keep(restore_archive(store, kArchiving, h.trash), run.restore);
  return run;
}

using Clock = std::chrono::steady_clock;

// How long one attempt of a kill point may take: its home seeded, its child run to the kill and
// the recovery checked. An attempt takes seconds, several times that beside a full build on two
// processors; only a stuck one comes near this. The case that tries every kill point has no fixed
// length, as it grows with the journal writes a run makes: each attempt is bounded, not their sum.
constexpr std::chrono::seconds kAttemptBudget{120};

// A hang guard: a run that never returns ends the test program with a line naming it, rather
// than holding the test run until its own limit. Not a time measurement: the limit is far above
// any normal run, even on a slow machine busy with other builds.
class HangGuard {
 public:
  explicit HangGuard(const std::string& what, std::chrono::seconds limit = std::chrono::seconds(300)) {
    std::snprintf(what_, sizeof what_, "%s", what.c_str());
    ::signal(SIGALRM, [](int) {
      const char head[] = "hung: ";
      (void)!::write(2, head, sizeof head - 1);
      (void)!::write(2, what_, std::strlen(what_));
      (void)!::write(2, "\n", 1);
      ::_exit(1);
    });
    ::alarm(static_cast<unsigned>(limit.count()));
  }
  ~HangGuard() { ::alarm(0); }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  static inline char what_[256] = "";
};

class CrashTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(register_crash_point)); }

  // The run in a child that is killed before its journal write `kill_at`. Ends the process.
  [[noreturn]] static void child(const Home& h, long kill_at) {
    g_kill_at = kill_at;
    auto opened = core::Store::open(h.db);
    if (!opened) ::_exit(kNoJournal);
    auto run = carry_out(h, *opened);
    if (!run) {
      std::fprintf(stderr, "%s\n", run.error().c_str());
      ::_exit(kWrongPlan);
    }
    ::_exit(kFinished);
  }

  // Starts the child that is killed before write `n`.
  static pid_t start_child(const Home& h, long n) {
    const pid_t pid = ::fork();
    if (pid == 0) child(h, n);
    return pid;
  }

  // Waits for a child: true when it was killed, false when it finished. One still running at
  // `deadline` is stuck: it is killed and the case fails.
  static bool wait_child(pid_t pid, Clock::time_point deadline = Clock::time_point::max()) {
    int status = 0;
    pid_t got = 0;
    while ((got = ::waitpid(pid, &status, WNOHANG)) == 0) {
      if (Clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        (void)::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the child was still running after " << kAttemptBudget.count() << " s";
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(got, pid);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
      return true;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kFinished) << "child status " << status;
    return false;
  }
};

// Where a Trash move of `original` stands after recovery: at home whole, or in the Trash under
// a record that put-back accepts, or (when `emptied_ok`) deleted by an emptying. An emulator's
// definition file (`companion`, holding `companion_text`) is beside its folder or inside it.
void expect_in_place_or_trashed(core::Store& store, std::int64_t id, const fs::path& original,
                                const std::map<std::string, std::string>& contents, bool emptied_ok,
                                const fs::path& companion = {}, const std::string& companion_text = {}) {
  const std::string marker(kCompanionMarker);
  if (present(original)) {
    EXPECT_EQ(files_below(original), contents) << original;
    EXPECT_FALSE(present(original / marker)) << "a stray companion marker";
    if (!companion.empty()) {
      EXPECT_EQ(testkit::read_file(companion), companion_text);
    }
    return;
  }
  auto record = trashed_record(store, id);
  if (record) {
    const auto touched = emptying_touched(store, id);
    ASSERT_TRUE(touched) << touched.error();
    if (*touched == Emptied::nothing) {
      auto in_trash = files_below(record->trashed_to);
      if (!companion.empty()) {
        EXPECT_EQ(in_trash[marker], companion_text);
        in_trash.erase(marker);
        EXPECT_FALSE(present(companion));
      }
      EXPECT_EQ(in_trash, contents) << record->trashed_to;
      return;
    }
  }
  ASSERT_TRUE(emptied_ok) << original << " is neither in place nor in the Trash under a usable record: "
                          << (record ? "emptied" : record.error());
}

// A seeded home (a copy of the case's model), what it held, and the child running in it. A
// child not waited for when the case stops early is ended before its home goes.
struct Attempt {
  long n = 0;
  std::unique_ptr<Home> home;
  std::map<std::string, std::string> avd, pip, history, modules;
  pid_t child = -1;

  Attempt() = default;
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;
  ~Attempt() {
    if (child > 0 && ::kill(child, SIGKILL) == 0) (void)::waitpid(child, nullptr, 0);
  }
};

// After recovery: nothing unfinished, and every file where the run may have left it.
void expect_recovered(const Home& h, const Attempt& before, bool killed) {
  const auto& avd_files = before.avd;
  const auto& pip_files = before.pip;
  const auto& history_files = before.history;
  const auto& module_files = before.modules;
  auto opened = core::Store::open(h.db);
  ASSERT_TRUE(opened) << opened.error().message();
  core::Store& store = *opened;
  auto settled = recover_interrupted(store);
  ASSERT_TRUE(settled) << settled.error().message();
  if (!killed) {
    EXPECT_TRUE(settled->empty());
  }
  auto left = store.unfinished_operations();
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());

  auto ops = store.recent_operations(100);
  ASSERT_TRUE(ops);
  if (ops->empty()) {  // the plan never reached the journal: nothing may have changed
    EXPECT_EQ(files_below(h.avd), avd_files);
    EXPECT_EQ(files_below(h.pip), pip_files);
    EXPECT_EQ(files_below(h.modules), module_files);
    EXPECT_EQ(files_below(h.history), history_files);
    EXPECT_EQ(testkit::read_file(h.ini), h.ini_text);
    EXPECT_TRUE(present(h.wt));
    return;
  }
  ASSERT_GE(ops->size(), static_cast<std::size_t>(kPlanSize));

  // The emulator: home with its definition file beside it, or in the Trash carrying it.
  expect_in_place_or_trashed(store, kEmulator, h.avd, avd_files, false, h.ini, h.ini_text);
  // The deletion: whatever is left is unchanged.
  for (const auto& [name, content] : files_below(h.modules)) EXPECT_EQ(content, module_files.at(name)) << name;
  // The worktree: in place, or gone with its commit kept under a recovery ref.
  if (!present(h.wt)) {
    const std::string refs = h.repo->git({"for-each-ref", "--format=%(objectname)", "refs/quorvel/removed/"});
    EXPECT_NE(refs.find(h.wt_head), std::string::npos) << "the removed worktree's commit is kept";
  }
  // The archived conversations: each in the history folder, or in a verified, recorded archive.
  // (a restore moves the archive on once every file is back, so it is read only when needed)
  const auto archived = [&]() -> std::optional<archive::Sums> {
    auto archiving = store.operation(kArchiving);
    if (!archiving || !*archiving || !(*archiving)->result_json) return std::nullopt;
    const Json result = Json::parse(*(*archiving)->result_json);
    if (!result.is_object() || !result.contains("archive") || !result["archive"].is_string()) return std::nullopt;
    auto sums = archive::read_back(result["archive"].get<std::string>());
    EXPECT_TRUE(sums) << sums.error();
    if (!sums) return std::nullopt;
    return *sums;
  };
  const auto history_now = files_below(h.history);
  for (const auto& [name, content] : history_files) {
    auto here = history_now.find(name);
    if (here != history_now.end()) {
      EXPECT_EQ(here->second, content) << name;
    } else {
      const auto sums = archived();
      ASSERT_TRUE(sums) << name << " left the history folder without a recorded archive";
      EXPECT_TRUE(sums->count(name)) << name;
    }
  }
  // The cache: home, in the Trash under a usable record, or emptied as asked.
  expect_in_place_or_trashed(store, kCache, h.pip, pip_files, true);

  if (!killed) {
    // The whole run: the emulator put back, the cache emptied, the conversations restored,
    // node_modules and the worktree gone.
    EXPECT_EQ(files_below(h.avd), avd_files);
    EXPECT_FALSE(present(h.pip));
    EXPECT_EQ(files_below(h.history), history_files);
    EXPECT_FALSE(present(h.modules));
    EXPECT_FALSE(present(h.wt));
    for (const auto& op : *ops) EXPECT_EQ(op.status, OperationStatus::succeeded) << op.id;
    EXPECT_EQ(ops->size(), static_cast<std::size_t>(kPlanSize) + 3);
  }
}

TEST_F(CrashTest, EveryJournalWriteSurvivesAKillBeforeIt) {
  // The children of a few kill points run side by side, each in its own home.
  const long side_by_side = std::min<long>(4, static_cast<long>(core::par::workers()));
  const Home model;
  long n = 1;
  bool finished = false;
  for (; !finished && n < 400; n += side_by_side) {
    const HangGuard guard("the attempts killed before journal writes " + std::to_string(n) + " to " +
                              std::to_string(n + side_by_side - 1),
                          kAttemptBudget * (side_by_side + 1));
    std::vector<Attempt> batch(static_cast<std::size_t>(side_by_side));
    for (long k = 0; k < side_by_side; ++k) {
      Attempt& a = batch[static_cast<std::size_t>(k)];
      a.n = n + k;
      a.home = std::make_unique<Home>(model);
      a.home->journal_with_crash_points();
      if (HasFatalFailure()) return;
      a.avd = files_below(a.home->avd);
      a.pip = files_below(a.home->pip);
      a.history = files_below(a.home->history);
      a.modules = files_below(a.home->modules);
      a.child = start_child(*a.home, a.n);
    }
    const Clock::time_point deadline = Clock::now() + kAttemptBudget;
    for (Attempt& a : batch) {
      SCOPED_TRACE("killed before journal write " + std::to_string(a.n));
      const bool killed = wait_child(a.child, deadline);
      a.child = -1;
      if (HasFailure()) return;
      if (finished) continue;  // a later kill point of a run that already finished
      expect_recovered(*a.home, a, killed);
      if (HasFatalFailure()) return;
      if (!killed) {
        finished = true;
        n = a.n;
      }
    }
  }
  RecordProperty("journal_writes", static_cast<int>(n - 1));
  EXPECT_TRUE(finished) << "the child never finished";
  EXPECT_GT(n, 20) << "the run should take many journal writes";
}

// An emptying killed after it was journalled and before the journal showed it running deleted
// nothing, yet after recovery its Trash entry could be neither put back nor emptied: the journal
// read as if part of it might be gone. Killed once it ran, it may have deleted part of the entry,
// and the refusals say so rather than that it did.
TEST_F(CrashTest, AnEmptyingKilledBeforeItRanLeavesTheEntryToPutBackOrEmpty) {
  constexpr const char* kBeforeRunning =
      "CREATE TRIGGER kill_emptying BEFORE UPDATE ON operations "
      "WHEN NEW.kind = 'empty_from_trash' AND NEW.status = 'running' BEGIN SELECT quorvel_crash_point(); END";
  constexpr const char* kBeforeDeleting =
      "CREATE TRIGGER kill_emptying BEFORE INSERT ON operation_events "
      "WHEN NEW.step = 'empty:delete' BEGIN SELECT quorvel_crash_point(); END";
  enum class Then { put_back, empty };
  struct Case {
    const char* name;
    const char* trigger;
    Then then;
    OperationStatus settled;
    std::string refusal;  // empty: the next run succeeds
  };
  const std::vector<Case> cases = {
      {"journalled, then put back", kBeforeRunning, Then::put_back, OperationStatus::aborted, ""},
      {"journalled, then emptied", kBeforeRunning, Then::empty, OperationStatus::aborted, ""},
      {"running, then put back", kBeforeDeleting, Then::put_back, OperationStatus::failed,
       "an emptying of it was interrupted, so it may have been partly deleted from the Trash and cannot be put back"},
      {"running, then emptied", kBeforeDeleting, Then::empty, OperationStatus::failed,
       "an emptying of it was interrupted, so it may have been partly deleted from the Trash already"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    const auto pip_files = files_below(h.pip);
    std::int64_t moved = 0;
    fs::path entry;
    {
      auto store = core::Store::open(h.db);
      ASSERT_TRUE(store) << store.error().message();
      const plan::Verifier verifier = h.verifier();
      const plan::Plan plan =
          plan::build_plan(verifier, {plan::Request{Target{Target::Cache{h.pip}}, true, Disposal::trash}});
      ASSERT_EQ(plan.actions.size(), 1u);
      ExecuteOptions options;
      options.trash_dir = h.trash;
      const auto entries = journal_plan(plan.actions, *store, options);
      const auto outcome = execute_action(plan.actions[0], entries.at(0), verifier, *store, options);
      ASSERT_EQ(outcome.status, OperationStatus::succeeded) << outcome.message;
      moved = *outcome.operation_id;
      entry = *outcome.trashed_to;
    }
    auto raw = core::sqlite::Connection::open(h.db, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(raw && raw->exec(c.trigger));

    const pid_t pid = ::fork();
    if (pid == 0) {
      g_kill_at = 1;
      auto store = core::Store::open(h.db);
      if (!store) ::_exit(kNoJournal);
      (void)empty_from_trash(*store, moved, h.trash, core::CancellationToken());
      ::_exit(kFinished);
    }
    ASSERT_TRUE(wait_child(pid)) << "the emptying was not killed";
    EXPECT_EQ(files_below(entry), pip_files) << "the kill came before anything was deleted";

    // The next run settles what the killed one left, then acts on the entry.
    auto store = core::Store::open(h.db);
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE(recover_interrupted(*store));
    auto emptyings = store->operations_referring_to(core::OperationKind::empty_from_trash, "empties", moved);
    ASSERT_TRUE(emptyings);
    ASSERT_EQ(emptyings->size(), 1u);
    EXPECT_EQ(emptyings->at(0).status, c.settled);
    const Json settled = Json::parse(emptyings->at(0).result_json.value_or("null"));
    EXPECT_EQ(settled.value("touched", Json()), c.settled == OperationStatus::aborted ? Json(false) : Json());

    auto then = c.then == Then::put_back ? restore_from_trash(*store, moved)
                                         : empty_from_trash(*store, moved, h.trash, core::CancellationToken());
    if (!c.refusal.empty()) {
      ASSERT_FALSE(then) << then->message;
      EXPECT_EQ(then.error(), c.refusal);
      EXPECT_EQ(files_below(entry), pip_files);
      continue;
    }
    ASSERT_TRUE(then) << then.error();
    EXPECT_EQ(then->status, OperationStatus::succeeded) << then->message;
    EXPECT_FALSE(present(entry));
    const std::map<std::string, std::string> none;
    EXPECT_EQ(files_below(h.pip), c.then == Then::put_back ? pip_files : none);
  }
}

// Where a folder is expected, something else: a FIFO (which an open without O_NONBLOCK would wait
// on forever) or a link to /dev/zero (endless bytes).
enum class Planted { fifo, dev_zero };

void plant(const fs::path& at, Planted what) {
  std::error_code ec;
  fs::remove_all(at, ec);
  fs::create_directories(at.parent_path());
  if (what == Planted::fifo) ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
  else fs::create_symlink("/dev/zero", at);
}

bool still_planted(const fs::path& at, Planted what) {
  struct stat st {};
  if (::lstat(at.c_str(), &st) != 0) return false;
  if (what == Planted::fifo) return S_ISFIFO(st.st_mode);
  return S_ISLNK(st.st_mode) && fs::read_symlink(at) == "/dev/zero";
}

const char* name_of(Planted what) { return what == Planted::fifo ? "a FIFO" : "a link to /dev/zero"; }

// An action that could not be done: refused or failed, with a reason for the user, and its
// operation closed with that status.
void expect_not_done(core::Store& store, const ActionOutcome& outcome) {
  EXPECT_TRUE(outcome.status == OperationStatus::failed || outcome.status == OperationStatus::aborted)
      << outcome.target << ": " << core::json_name(outcome.status) << " " << outcome.message;
  EXPECT_FALSE(outcome.message.empty()) << outcome.target;
  ASSERT_TRUE(outcome.operation_id);
  auto op = store.operation(*outcome.operation_id);
  ASSERT_TRUE(op && *op);
  EXPECT_EQ((*op)->status, outcome.status) << outcome.target;
}

TEST_F(CrashTest, TrashThatIsNoFolderTakesNothingAndNothingWaits) {
  // Put there before planning, or swapped in between planning and carrying out.
  struct Case {
    Planted what;
    bool after_plan;
  };
  for (const Case c : {Case{Planted::fifo, false}, Case{Planted::fifo, true}, Case{Planted::dev_zero, true}}) {
    SCOPED_TRACE(std::string("the Trash's files folder is ") + name_of(c.what) +
                 (c.after_plan ? " since planning" : ""));
    Home h;
    if (!c.after_plan) plant(h.trash, c.what);
    if (HasFatalFailure()) return;
    const auto avd_files = files_below(h.avd);
    const auto pip_files = files_below(h.pip);
    const auto history_files = files_below(h.history);

    auto store = core::Store::open(h.db);
    ASSERT_TRUE(store) << store.error().message();
    const HangGuard guard("a clean-up run with a Trash that is no folder");
    Between between;
    if (c.after_plan) between.after_plan = [&] { plant(h.trash, c.what); };
    auto run = carry_out(h, *store, between);
    ASSERT_TRUE(run) << run.error();

    // The Trash moves and the archiving (whose conversations go to the Trash) are not done, and
    // everything they would have moved is where it was.
    expect_not_done(*store, run->actions[kEmulator - 1]);
    expect_not_done(*store, run->actions[kCache - 1]);
    expect_not_done(*store, run->actions[kArchiving - 1]);
    EXPECT_EQ(files_below(h.avd), avd_files);
    EXPECT_EQ(testkit::read_file(h.ini), h.ini_text);
    EXPECT_FALSE(present(h.avd / std::string(kCompanionMarker)));
    EXPECT_EQ(files_below(h.pip), pip_files);
    EXPECT_EQ(files_below(h.history), history_files);
    // Actions that need no Trash still run.
    EXPECT_EQ(run->actions[kDeletion - 1].status, OperationStatus::succeeded) << run->actions[kDeletion - 1].message;
    EXPECT_EQ(run->actions[kWorktree - 1].status, OperationStatus::succeeded) << run->actions[kWorktree - 1].message;
    // Nothing to put back, empty or restore: each is refused with a reason.
    EXPECT_FALSE(run->putback || run->emptying || run->restore);
    EXPECT_EQ(run->refusals.size(), 3u);
    EXPECT_TRUE(still_planted(h.trash, c.what));
    auto left = store->unfinished_operations();
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty());
  }

  // Seen while planning, a Trash on another device is no place for a move: planning leaves the
  // folders out with the reason, and nothing is touched.
  Home h;
  plant(h.trash, Planted::dev_zero);
  const plan::Plan p = plan::build_plan(h.verifier(), h.requests());
  std::set<fs::path> left_out;
  for (const auto& e : p.excluded) {
    EXPECT_EQ(e.reason, plan::kOtherVolume) << e.target.path();
    left_out.insert(e.target.path());
  }
  EXPECT_EQ(left_out, (std::set<fs::path>{h.avd, h.pip}));
}

TEST_F(CrashTest, ArchiveFolderOrArchiveThatIsNoFileLosesNoConversation) {
  for (const Planted what : {Planted::fifo, Planted::dev_zero}) {
    SCOPED_TRACE(std::string("the archive folder is ") + name_of(what));
    Home h;
    plant(h.archives, what);
    if (HasFatalFailure()) return;
    const auto history_files = files_below(h.history);
    auto store = core::Store::open(h.db);
    ASSERT_TRUE(store) << store.error().message();
    const HangGuard guard("a clean-up run with an archive folder that is no folder");
    auto run = carry_out(h, *store);
    ASSERT_TRUE(run) << run.error();

    expect_not_done(*store, run->actions[kArchiving - 1]);
    EXPECT_FALSE(run->actions[kArchiving - 1].archive);
    EXPECT_EQ(files_below(h.history), history_files);
    EXPECT_TRUE(still_planted(h.archives, what));
    EXPECT_FALSE(run->restore);
    // The Trash still works: the emulator went and came back, the cache went and was emptied.
    ASSERT_TRUE(run->putback);
    EXPECT_EQ(run->putback->status, OperationStatus::succeeded) << run->putback->message;
    ASSERT_TRUE(run->emptying);
    EXPECT_EQ(run->emptying->status, OperationStatus::succeeded) << run->emptying->message;
  }

  // The archive itself swapped for something that is no file before it is restored: the restore
  // neither waits nor unpacks, and the conversations stay recoverable from the real archive.
  for (const Planted what : {Planted::fifo, Planted::dev_zero}) {
    SCOPED_TRACE(std::string("the archive is ") + name_of(what));
    Home h;
    const auto history_files = files_below(h.history);
    auto store = core::Store::open(h.db);
    ASSERT_TRUE(store) << store.error().message();
    fs::path archive, aside;
    const HangGuard guard("a restore of an archive that is no file");
    auto run = carry_out(h, *store, {{}, [&] {
      auto op = store->operation(kArchiving);
      ASSERT_TRUE(op && *op && (*op)->result_json);
      archive = Json::parse(*(*op)->result_json).at("archive").get<std::string>();
      aside = archive;
      aside += ".real";
      fs::rename(archive, aside);
      plant(archive, what);
    }});
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->actions[kArchiving - 1].status, OperationStatus::succeeded);
    // Refused before anything was journalled, or journalled and not done: either way nothing
    // came back from the planted thing and the real archive still holds every conversation.
    if (run->restore) {
      EXPECT_NE(run->restore->status, OperationStatus::succeeded) << run->restore->message;
    }
    EXPECT_TRUE(still_planted(archive, what));
    for (const auto& [name, content] : files_below(h.history)) {
      EXPECT_FALSE(name.ends_with(".jsonl")) << name << " came back from " << name_of(what);
    }
    auto sums = archive::read_back(aside);
    ASSERT_TRUE(sums) << sums.error();
    for (const auto& [name, content] : history_files) {
      if (name.ends_with(".jsonl")) {
        EXPECT_TRUE(sums->count(name)) << name;
      }
    }
    auto left = store->unfinished_operations();
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty());
  }
}

}  // namespace
}  // namespace quorvel::executor::run
