// Crashes at every journal write: a child process carries out a plan of every folder-changing
// method (an emulator with its definition file to the Trash, a deletion, a worktree removal, an
// archiving, a second folder to the Trash), then a put-back, an emptying and an archive restore,
// and is killed with SIGKILL just before its Nth journal write. A trigger on the journal's tables
// calls a function that only the child counts with. After recovery nothing is unfinished and
// every file is in place, in the Trash under a record put-back accepts, in a verified archive,
// or deleted as asked.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "actions_fixture.h"
#include "git_fixture.h"
#include "quorvel/core/json.h"
#include "quorvel/core/state/sqlite.h"
#include "quorvel/core/state/store.h"
#include "quorvel/executor/archive_restore.h"
#include "quorvel/executor/archive_write.h"
#include "quorvel/executor/putback.h"
#include "quorvel/executor/recovery.h"
#include "quorvel/executor/remove_folder.h"
#include "quorvel/executor/worktree_ops.h"
#include "testkit.h"
#include "worktree_fixture.h"

namespace quorvel::executor::run {
namespace {

namespace fs = std::filesystem;
using core::Json;
using core::OperationKind;
using core::OperationStatus;
using plan::Disposal;
using plan::Method;
using plan::Target;
using testing::id_of;
using testing::planned;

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

class CrashTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(register_crash_point)); }

  struct Tree {
    testkit::TempDir tmp{"quorvel-crash"};
    fs::path db = tmp / "state.sqlite";
    fs::path trash = tmp / "home/.local/share/Trash/files";
    fs::path avd = tmp / "home/.android/avd/Pixel.avd";
    fs::path ini = tmp / "home/.android/avd/Pixel.ini";
    fs::path build = tmp / "code/app/target";
    fs::path old = tmp / "code/app/old-build";
    fs::path wt = tmp / "code/wt";
    fs::path project = tmp / "code/app";
    fs::path history = tmp / "home/.claude/projects/-code-app";
    fs::path archives = tmp / "home/archives";
    std::optional<testkit::GitRepo> repo;
    std::string wt_head;
  };

  static void seed(Tree& t) {
    testkit::write_file(t.avd / "config.ini", "hw.ramSize=2048\n");
    testkit::write_file(t.avd / "userdata.img", std::string(4096, 'u'));
    testkit::write_file(t.ini, "path=Pixel.avd\n");
    for (int i = 0; i < 5; ++i) testkit::write_file(t.build / ("obj/" + std::to_string(i) + ".o"), "object");
    testkit::write_file(t.old / "a.bin", "old");
    testkit::write_file(t.history / "s1.jsonl", "{\"m\":1}\n");
    testkit::write_file(t.history / "s2.jsonl", "{\"m\":2}\n");
    testkit::write_file(t.history / "memory/keep.md", "memory");
    fs::create_directories(t.trash);
    t.repo.emplace(testkit::repo_with_commit(t.tmp / "code/repo"));
    const testkit::GitRepo wt = t.repo->add_worktree(t.wt, "feature");
    t.wt_head = wt.commit_file("f.txt", "work", "unpushed work");
    auto store = core::Store::open(t.db);
    ASSERT_TRUE(store) << store.error().message();
    auto raw = core::sqlite::Connection::open(t.db, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(raw);
    for (const char* sql : {"CREATE TRIGGER crash_a BEFORE INSERT ON operations BEGIN SELECT quorvel_crash_point(); END",
                            "CREATE TRIGGER crash_b BEFORE UPDATE ON operations BEGIN SELECT quorvel_crash_point(); END",
                            "CREATE TRIGGER crash_c BEFORE INSERT ON operation_events BEGIN SELECT quorvel_crash_point(); END"}) {
      ASSERT_TRUE(raw->exec(sql)) << sql;
    }
  }

  static std::vector<plan::PlannedAction> actions(const Tree& t) {
    std::vector<plan::PlannedAction> out;
    out.push_back(planned(Target{Target::Emulator{t.avd, t.ini}}, Method{Method::RemoveFolder{Disposal::trash}},
                          OperationKind::clean_artifact, id_of(t.avd), 4096));
    out.push_back(planned(Target{Target::Artifact{t.build, std::nullopt}}, Method{Method::RemoveFolder{Disposal::delete_}},
                          OperationKind::clean_artifact, id_of(t.build), 30));
    core::DiscoveredWorktree wt;
    wt.worktree.path = t.wt;
    wt.worktree.repository = t.repo->path();
    wt.worktree.head = t.wt_head;
    out.push_back(planned(Target{Target::Worktree{wt}}, Method{Method::GitWorktreeRemove{t.repo->path(), std::nullopt}},
                          OperationKind::remove_worktree, std::nullopt, 100));
    out.push_back(planned(Target{Target::ClaudeArchive{t.project, t.history}}, Method{Method::ArchiveSessions{t.archives}},
                          OperationKind::archive_sessions, id_of(t.history), 16));
    out.push_back(planned(Target{Target::Artifact{t.old, std::nullopt}}, Method{Method::RemoveFolder{Disposal::trash}},
                          OperationKind::clean_artifact, id_of(t.old), 3));
    return out;
  }

  // What a clean-up run does, in the child: the plan journalled first, each action moved to
  // `running` before its runner acts (nothing is done when that fails), then settled with its
  // outcome; then the undo operations. Ends the process.
  [[noreturn]] static void child(Tree& t, long kill_at) {
    g_kill_at = kill_at;
    auto opened = core::Store::open(t.db);
    if (!opened) ::_exit(3);
    core::Store& store = *opened;
    const auto plan = actions(t);
    std::vector<std::pair<OperationKind, Json>> items;
    for (const auto& a : plan) items.emplace_back(a.assessment.operation, a.journal_record().value());
    auto ids = store.create_operations_in(items, std::nullopt);
    if (!ids) ::_exit(0);
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const auto& a = plan[i];
      const JournalEntry entry{JournalEntry::Journalled{(*ids)[i]}};
      auto outcome = ActionOutcome::start(a, entry);
      if (!store.set_operation_status((*ids)[i], OperationStatus::running, std::nullopt)) continue;
      if (const auto* m = a.method.as<Method::RemoveFolder>()) {
        run_remove_folder(a, m->disposal == Disposal::delete_, t.trash, core::CancellationToken(), outcome, entry, store);
      } else if (const auto* w = a.method.as<Method::GitWorktreeRemove>()) {
        run_worktree_remove(a, w->repository, w->unlock, entry, outcome, store);
      } else if (const auto* s = a.method.as<Method::ArchiveSessions>()) {
        ArchiveHooks hooks;
        hooks.free_bytes = [](const fs::path&) { return std::optional<std::uint64_t>(UINT64_MAX); };
        run_archive(a, s->archive_dir, (*ids)[i], t.trash, core::CancellationToken(), outcome,
                    JournalHandle{(*ids)[i], &store}, hooks);
      }
      auto text = core::to_json_text(outcome);
      (void)store.set_operation_status((*ids)[i], outcome.status,
                                       text ? core::parse_strict(*text).value_or(Json()) : Json());
    }
    (void)restore_from_trash(store, (*ids)[0]);
    (void)empty_from_trash(store, (*ids)[4], t.trash, core::CancellationToken());
    (void)restore_archive(store, (*ids)[3], t.trash);
    ::_exit(0);
  }

  // Runs the child killed before write `n`; true when it was killed, false when it finished.
  static bool run_child(Tree& t, long n) {
    const pid_t pid = ::fork();
    if (pid == 0) child(t, n);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
      return true;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return false;
  }
};

// Where a Trash move of `original` stands after recovery: at home whole, or in the Trash under
// a record that put-back accepts, or (when `emptied_ok`) deleted by an emptying.
void expect_in_place_or_trashed(core::Store& store, std::int64_t id, const fs::path& original,
                                const std::map<std::string, std::string>& contents, bool emptied_ok,
                                const fs::path& companion = {}) {
  const std::string marker(kCompanionMarker);
  if (present(original)) {
    auto at_home = files_below(original);
    at_home.erase(marker);
    EXPECT_EQ(at_home, contents) << original;
    EXPECT_FALSE(present(original / marker)) << "a stray companion marker";
    if (!companion.empty()) {
      EXPECT_EQ(testkit::read_file(companion), "path=Pixel.avd\n");
    }
    return;
  }
  auto record = trashed_record(store, id);
  if (record) {
    const auto touched = emptying_touched(store, id);
    ASSERT_TRUE(touched) << touched.error();
    if (!*touched) {
      auto in_trash = files_below(record->trashed_to);
      if (!companion.empty()) {
        EXPECT_EQ(in_trash[marker], "path=Pixel.avd\n");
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

TEST_F(CrashTest, EveryJournalWriteSurvivesAKillBeforeIt) {
  long n = 1;
  for (; n < 400; ++n) {
    SCOPED_TRACE("killed before journal write " + std::to_string(n));
    Tree t;
    seed(t);
    if (HasFatalFailure()) return;
    const auto avd_files = files_below(t.avd);
    const auto old_files = files_below(t.old);
    const auto history_files = files_below(t.history);
    const auto build_files = files_below(t.build);
    const bool killed = run_child(t, n);

    auto opened = core::Store::open(t.db);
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

    auto plan_ops = store.recent_operations(100);
    ASSERT_TRUE(plan_ops);
    std::map<int, std::int64_t> id;  // plan index (1 based: ids begin at 1) to operation id
    for (const auto& op : *plan_ops) {
      if (op.id <= 5) id[static_cast<int>(op.id)] = op.id;
    }
    if (id.empty()) {  // the plan never reached the journal: nothing may have changed
      EXPECT_EQ(files_below(t.avd), avd_files);
      EXPECT_EQ(files_below(t.build), build_files);
      EXPECT_EQ(files_below(t.history), history_files);
      EXPECT_TRUE(present(t.wt));
      continue;
    }
    ASSERT_EQ(id.size(), 5u);

    // The emulator: home with its definition file beside it, or in the Trash carrying it.
    expect_in_place_or_trashed(store, id[1], t.avd, avd_files, false, t.ini);
    // The deletion: whatever is left is unchanged.
    for (const auto& [name, content] : files_below(t.build)) EXPECT_EQ(content, build_files.at(name)) << name;
    // The worktree: in place, or gone with its commit kept under a recovery ref.
    if (!present(t.wt)) {
      const std::string refs = t.repo->git({"for-each-ref", "--format=%(objectname)", "refs/quorvel/removed/"});
      EXPECT_NE(refs.find(t.wt_head), std::string::npos) << "the removed worktree's commit is kept";
    }
    // The archived conversations: each in the history folder, or in a verified, recorded archive.
    // (a restore moves the archive on once every file is back, so it is read only when needed)
    const auto archived = [&]() -> std::optional<archive::Sums> {
      auto archiving = store.operation(id[4]);
      if (!archiving || !*archiving || !(*archiving)->result_json) return std::nullopt;
      const Json result = Json::parse(*(*archiving)->result_json);
      if (!result.is_object() || !result.contains("archive") || !result["archive"].is_string()) return std::nullopt;
      auto sums = archive::read_back(result["archive"].get<std::string>());
      EXPECT_TRUE(sums) << sums.error();
      if (!sums) return std::nullopt;
      return *sums;
    };
    const auto history_now = files_below(t.history);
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
    // The second Trash move: home, in the Trash under a usable record, or emptied as asked.
    expect_in_place_or_trashed(store, id[5], t.old, old_files, true);
    if (!killed) break;
  }
  RecordProperty("journal_writes", static_cast<int>(n - 1));
  EXPECT_GT(n, 20) << "the run should take many journal writes";
  EXPECT_LT(n, 400) << "the child never finished";
}

}  // namespace
}  // namespace quorvel::executor::run
