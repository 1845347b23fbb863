// An automatic rule run killed before each of its journal writes in turn: a second program on
// the same data folder and home runs the rules and SIGKILLs itself before its Nth commit, for
// every N the whole run makes. The next holder of the clean lock settles what it left: every
// folder is in place, or in the Trash under a record that put-back accepts, and nothing stays
// unfinished.
#include <signal.h>

#include <gtest/gtest.h>

#include <sstream>

#include "auto_home.h"
#include "mount_namespace.h"
#include "quorvel/executor/putback.h"

namespace quorvel::desktop::auto_ {
namespace auto_kill_test {
namespace {

namespace fs = std::filesystem;

struct Attempt {
  int status = 0;
  std::string said;
};

class AutoKill : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(tmp_.path() / "sysroot"); }

  fs::path home(long n) const { return tmp_.path() / ("home-" + std::to_string(n)); }
  static fs::path data(const fs::path& home) { return home / "Library/Application Support/Quorvel"; }

  // Runs the second program over a home of its own with two old projects, killing it before
  // its `n`th journal commit (0: never).
  Attempt attempt(long n, std::vector<fs::path>& modules) {
    const fs::path h = home(n);
    modules = auto_home::make_projects(h / "Code", 2);
    testkit::ScopedEnv home_env("HOME", h.c_str());
    testkit::ScopedEnv xdg_env("XDG_DATA_HOME", nullptr);
    const std::int64_t now = core::time::now_ms() + auto_home::kAhead;
    auto_home::Child child({"run", h.string(), data(h).string(), (h / "Code").string(),
                            (tmp_.path() / "sysroot").string(), std::to_string(now), std::to_string(n)});
    Attempt a;
    a.said = child.line();
    a.status = child.wait();
    return a;
  }

  // What the next holder of the clean lock finds after attempt `n`, each folder put back.
  void expect_settled(long n, const std::vector<fs::path>& modules) {
    const fs::path h = home(n);
    auto loaded = AppState::load(adapters::Context::for_home(h), data(h));
    ASSERT_TRUE(loaded) << loaded.error();
    auto checked = (*loaded)->with_lock([&](core::Store& store) {
      EXPECT_TRUE(store.unfinished_operations().value().empty()) << "kill " << n;
      const auto operations = store.recent_operations(1000).value();
      for (const auto& m : modules) {
        if (fs::exists(m)) continue;
        put_back(store, operations, m, n);
        EXPECT_TRUE(fs::is_regular_file(m / "left-pad/index.js")) << "kill " << n << ": " << m;
      }
    });
    EXPECT_TRUE(checked) << "kill " << n << ": " << (checked ? "" : checked.error());
  }

  // Puts back the folder `m` moved to the Trash: its operation must say so.
  void put_back(core::Store& store, const std::vector<core::OperationRecord>& operations, const fs::path& m,
                       long n) {
    for (const auto& op : operations) {
      const auto plan = core::parse_strict(op.plan_json).value();
      if (plan.value("target", "") != m.string() || op.status != core::OperationStatus::succeeded) continue;
      auto outcome = executor::run::restore_from_trash(store, op.id);
      ASSERT_TRUE(outcome) << "kill " << n << ": " << outcome.error();
      EXPECT_EQ(outcome->status, core::OperationStatus::succeeded) << "kill " << n << ": " << outcome->message;
      ++put_back_;
      return;
    }
    ADD_FAILURE() << "kill " << n << ": " << m << " is gone without a finished Trash move";
  }

  testkit::TempDir tmp_{"quorvel-auto-kill"};
  std::size_t put_back_ = 0;
};

TEST_F(AutoKill, KilledBeforeAnyJournalWriteLeavesEachFolderInPlaceOrPutBackable) {
  testkit::check_with_own_processes([&] {
    std::vector<fs::path> modules;
    const Attempt whole = attempt(0, modules);
    ASSERT_EQ(whole.status, 0) << whole.said;
    std::istringstream said(whole.said);
    std::string word;
    long commits = 0;
    std::uint64_t moved = 0;
    said >> word >> commits >> word >> moved;
    ASSERT_EQ(moved, 2u) << whole.said;
    ASSERT_GT(commits, 2) << whole.said;

    for (long n = 1; n <= commits; ++n) {
      const Attempt killed = attempt(n, modules);
      ASSERT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL)
          << "kill " << n << " of " << commits << ": status " << killed.status << ", said " << killed.said;
      expect_settled(n, modules);
    }
    // Some kills came after a folder had moved: those were found in the Trash and put back.
    EXPECT_GT(put_back_, 0u);
  });
}

}  // namespace
}  // namespace auto_kill_test
}  // namespace quorvel::desktop::auto_
