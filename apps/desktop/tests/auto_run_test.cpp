// Automatic rule runs over a temporary home with the real unattended scan and a real journal:
// what lands in the Trash and in the journal, put-back, the matches never moved, rules paused
// and folders touched while the run goes on, the job slot and the clean lock held by others,
// a replaced report, a run whose every action failed, and the one notification.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "auto_home.h"
#include "mount_namespace.h"
#include "quorvel/core/path.h"
#include "quorvel/desktop/texts.h"
#include "quorvel/executor/putback.h"

namespace quorvel::desktop::auto_ {
namespace auto_run_test {
namespace {

using auto_home::Desk;
using auto_home::kRuleName;
namespace fs = std::filesystem;

class AutoRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.path() / "sysroot");
    fs::create_directories(tmp_.path() / "tmpdir");
    fs::create_directories(home());
  }

  fs::path home() const { return tmp_.path() / "home"; }
  fs::path code() const { return home() / "Code"; }
  fs::path data() const { return home() / "Library/Application Support/Quorvel"; }
  fs::path trash_files() const { return home() / ".local/share/Trash/files"; }

  // Runs `body` in a child seeing only its own processes, with HOME the temporary home and an
  // empty system root, on a desk whose settings hold `rules`.
  void in_home(std::vector<Rule> rules, const std::function<void(Desk&)>& body) {
    testkit::check_with_own_processes([&] {
      testkit::ScopedEnv home_env("HOME", home().c_str());
      testkit::ScopedEnv xdg_env("XDG_DATA_HOME", nullptr);
      testkit::ScopedEnv tmp_env("TMPDIR", (tmp_.path() / "tmpdir").c_str());
      const fs::path system_root = core::path::system_root();
      core::path::set_system_root(tmp_.path() / "sysroot");
      {
        Desk desk(home(), data(), {code()}, std::move(rules));
        body(desk);
      }
      core::path::set_system_root(system_root);
    });
  }

  // The entries of the Trash's `files` folder.
  std::set<fs::path> trashed() const {
    std::set<fs::path> out;
    if (!fs::exists(trash_files())) return out;
    for (const auto& e : fs::directory_iterator(trash_files())) out.insert(e.path());
    return out;
  }

  testkit::TempDir tmp_{"quorvel-auto-run"};
};

// What the system's `trash-list` prints for this process's HOME.
std::string trash_list() {
  std::string out;
  if (FILE* p = ::popen("trash-list 2>/dev/null", "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

TEST_F(AutoRun, MovesSafeMatchesToTheTrashAsOneBatchThatPutsBack) {
  const auto modules = auto_home::make_projects(code(), 3);
  in_home({auto_home::auto_rule()}, [&](Desk& d) {
    const auto report = d.scan();
    const auto runs = d.run(report);
    ASSERT_EQ(runs.size(), 1u);
    const RuleRun& ran = runs[0];
    EXPECT_EQ(ran.rule_name, kRuleName);
    EXPECT_EQ(ran.moved, 3u);
    ASSERT_TRUE(ran.batch);
    for (const auto& m : modules) EXPECT_FALSE(fs::exists(m)) << m;
    EXPECT_EQ(trashed().size(), 3u);
    // The system's Trash tools list them under their original places.
    const std::string listed = trash_list();
    for (const auto& m : modules) EXPECT_NE(listed.find(m.string()), std::string::npos) << m << " in " << listed;
    // The report no longer matches the disk.
    EXPECT_FALSE(d.has_scan());

    // One batch "rule:old-builds", every operation succeeded, its estimates the moved bytes.
    const auto operations = d.with_store([&](core::Store& s) {
      EXPECT_EQ(s.batch_info(*ran.batch).value()->source, "rule:old-builds");
      return s.batch_operations(*ran.batch).value();
    });
    ASSERT_EQ(operations.size(), 3u);
    std::uint64_t estimated = 0;
    for (const auto& op : operations) {
      EXPECT_EQ(op.status, core::OperationStatus::succeeded);
      estimated += core::parse_strict(op.plan_json).value()["estimated_bytes"].get<std::uint64_t>();
    }
    EXPECT_EQ(ran.bytes_moved, estimated);
    EXPECT_GT(estimated, 3u * 64 * 1024 - 1);

    notify_runs(d.app, runs, "en");
    const auto sent = d.app.notifications();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].title, "Quorvel");
    EXPECT_EQ(sent[0].body, texts::size("en", estimated) +
                                " moved to the Trash\nRule: Old builds · click to see or put back");

    // Put back through the executor, under the clean lock as the history does.
    auto back = d.state->with_lock([&](core::Store& store) {
      std::vector<core::OperationStatus> statuses;
      for (const auto& op : operations) {
        auto outcome = executor::run::restore_from_trash(store, op.id);
        EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error());
        if (outcome) statuses.push_back(outcome->status);
      }
      return statuses;
    });
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, std::vector<core::OperationStatus>(3, core::OperationStatus::succeeded));
    for (const auto& m : modules) EXPECT_TRUE(fs::is_regular_file(m / "left-pad/index.js")) << m;
  });
}

// The journal's operations of `batch`, oldest first.
std::vector<core::OperationRecord> operations_of(Desk& d, std::int64_t batch) {
  return d.with_store([&](core::Store& s) { return s.batch_operations(batch).value(); });
}

std::size_t batch_count(Desk& d) {
  return d.with_store([](core::Store& s) { return s.batches_seen().value().size(); });
}

// An aborted operation whose result gives `why` as both reason and message.
void expect_aborted_with(const core::OperationRecord& op, std::string_view why) {
  EXPECT_EQ(op.status, core::OperationStatus::aborted);
  ASSERT_TRUE(op.result_json);
  const auto result = core::parse_strict(*op.result_json).value();
  EXPECT_EQ(result.value("reason", ""), why) << *op.result_json;
  EXPECT_EQ(result.value("message", ""), why) << *op.result_json;
}

TEST_F(AutoRun, NeverMovesWhatItMayNotMoveUnattended) {
  const auto modules = auto_home::make_projects(code(), 3);
  // Without the project file that proves what it is, the scan judges it "review".
  fs::remove(code() / "app0/package.json");
  in_home({}, [&](Desk& d) {
    const auto report = d.scan();
    const auto found = rules::matches(auto_home::auto_rule(), report, core::time::now_ms() + auto_home::kAhead);
    ASSERT_EQ(found.size(), 3u);
    for (const auto& m : found) {
      EXPECT_EQ(m.risk, m.path == modules[0] ? core::RiskClass::review : core::RiskClass::safe) << m.path;
    }
    struct Case {
      const char* name;
      std::function<void(Settings&)> change;
    };
    const Case cases[] = {
        {"disabled", [](Settings& s) { s.rules[0].enabled = false; }},
        {"asks first", [](Settings& s) { s.rules[0].mode = RuleMode::ask; }},
        {"automatic without auto_since", [](Settings& s) { s.rules[0].auto_since.reset(); }},
        {"gone sessions", [](Settings& s) { s.rules[0].target = RuleTarget::gone_sessions(); }},
        {"rules paused", [](Settings& s) { s.rules_paused = true; }},
    };
    for (const auto& c : cases) {
      d.change_settings([&](Settings& s) {
        s.rules = {auto_home::auto_rule()};
        s.rules_paused = false;
        c.change(s);
      });
      EXPECT_TRUE(d.run(report).empty()) << c.name;
      for (const auto& m : modules) EXPECT_TRUE(fs::exists(m)) << c.name << ": " << m;
      EXPECT_EQ(batch_count(d), 0u) << c.name;
    }

    // The rule itself moves the safe matches only.
    d.change_settings([&](Settings& s) {
      s.rules = {auto_home::auto_rule()};
      s.rules_paused = false;
    });
    const auto runs = d.run(report);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].moved, 2u);
    EXPECT_TRUE(fs::exists(modules[0]));
    EXPECT_FALSE(fs::exists(modules[1]));
    EXPECT_FALSE(fs::exists(modules[2]));
    EXPECT_EQ(operations_of(d, *runs[0].batch).size(), 2u);
  });
}

TEST_F(AutoRun, RulesPausedOrChangedMidRunStopEveryLaterAction) {
  const auto modules = auto_home::make_projects(code(), 4);
  in_home({auto_home::auto_rule()}, [&](Desk& d) {
    // Paused after the first action.
    d.seams.before_action = [&](std::size_t index, const executor::plan::PlannedAction&) {
      if (index == 1) d.change_settings([](Settings& s) { s.rules_paused = true; });
    };
    auto runs = d.run(d.scan());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].moved, 1u);
    auto ops = operations_of(d, *runs[0].batch);
    ASSERT_EQ(ops.size(), 4u);
    EXPECT_EQ(ops[0].status, core::OperationStatus::succeeded);
    for (std::size_t i = 1; i < ops.size(); ++i) expect_aborted_with(ops[i], kPausedText);
    EXPECT_EQ(trashed().size(), 1u);

    // Switched to asking first before the first action: nothing of the run moves.
    d.change_settings([](Settings& s) { s.rules_paused = false; });
    d.seams.before_action = [&](std::size_t index, const executor::plan::PlannedAction&) {
      if (index == 0) d.change_settings([](Settings& s) { s.rules[0].mode = RuleMode::ask; });
    };
    runs = d.run(d.scan());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].moved, 0u);
    ops = operations_of(d, *runs[0].batch);
    ASSERT_EQ(ops.size(), 3u);
    for (const auto& op : ops) expect_aborted_with(op, kPausedText);
    EXPECT_EQ(trashed().size(), 1u);
    std::size_t in_place = 0;
    for (const auto& m : modules) in_place += fs::exists(m) ? 1 : 0;
    EXPECT_EQ(in_place, 3u);
  });
}

// What happens to the second folder of the plan between the scan and its turn.
enum class Change { touched, removed, swapped_for_link };

class AutoRunChanged : public AutoRun, public ::testing::WithParamInterface<Change> {};

TEST_P(AutoRunChanged, AFolderChangedAfterTheScanIsLeftTheRestMoves) {
  const auto modules = auto_home::make_projects(code(), 3);
  const fs::path bait = home() / "kept";
  in_home({auto_home::auto_rule()}, [&](Desk& d) {
    fs::path changed;
    d.seams.before_action = [&](std::size_t index, const executor::plan::PlannedAction& action) {
      if (index != 1) return;
      changed = action.target.path();
      switch (GetParam()) {
        case Change::touched:
          // Written a day before the run's present: younger than the rule's 30 days.
          testkit::write_file(changed / "new.js", "x");
          testkit::set_mtime(changed / "new.js",
                             (core::time::now_ms() + auto_home::kAhead - auto_home::kDayMs) / 1000);
          break;
        case Change::removed:
          fs::remove_all(changed);
          break;
        case Change::swapped_for_link:
          fs::rename(changed, bait);
          fs::create_directory_symlink(bait, changed);
          break;
      }
    };
    const auto runs = d.run(d.scan());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].moved, 2u);
    const auto ops = operations_of(d, *runs[0].batch);
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0].status, core::OperationStatus::succeeded);
    if (GetParam() == Change::swapped_for_link) {
      EXPECT_NE(ops[1].status, core::OperationStatus::succeeded);
      EXPECT_TRUE(fs::is_symlink(changed));
      EXPECT_TRUE(fs::is_regular_file(bait / "left-pad/index.js"));
    } else {
      expect_aborted_with(ops[1], kChangedText);
    }
    if (GetParam() == Change::touched) {
      EXPECT_TRUE(fs::is_regular_file(changed / "new.js"));
    }
    EXPECT_EQ(ops[2].status, core::OperationStatus::succeeded);
    EXPECT_EQ(trashed().size(), 2u);
  });
}

INSTANTIATE_TEST_SUITE_P(Changes, AutoRunChanged,
                         ::testing::Values(Change::touched, Change::removed, Change::swapped_for_link));

TEST_F(AutoRun, SkippedWhileTheSlotOrTheCleanLockIsTakenTheReportReplacedOrSettingsUnread) {
  const auto modules = auto_home::make_projects(code(), 2);
  in_home({auto_home::auto_rule()}, [&](Desk& d) {
    const auto first = d.scan();
    const auto report = d.scan();
    ASSERT_NE(first.generated_at_ms, report.generated_at_ms);
    EXPECT_TRUE(d.run(first).empty()) << "a replaced report";

    auto user_job = d.state->begin(Job::Other);
    ASSERT_TRUE(user_job);
    EXPECT_TRUE(d.run(report).empty()) << "a user job in the slot";
    d.state->end();

    d.state->settings_error.with([](std::optional<std::string>& e) { e = "expected value at line 1"; });
    EXPECT_TRUE(d.run(report).empty()) << "settings that can't be read";
    d.state->settings_error.with([](std::optional<std::string>& e) { e.reset(); });

    {
      // Another program holds the clean lock, as the command line does while it cleans.
      auto_home::Child holder({"hold", data().string()});
      ASSERT_EQ(holder.line(), "held");
      EXPECT_TRUE(d.run(report).empty()) << "the clean lock held";
      holder.close_input();
      EXPECT_EQ(holder.wait(), 0);
    }
    // The run let go of the slot it had taken.
    auto after = d.state->begin(Job::Other);
    EXPECT_TRUE(after) << "the slot stayed taken";
    if (after) d.state->end();

    for (const auto& m : modules) EXPECT_TRUE(fs::exists(m)) << m;
    EXPECT_EQ(batch_count(d), 0u);
    EXPECT_TRUE(d.has_scan());
    EXPECT_TRUE(trashed().empty());
  });
}

TEST_F(AutoRun, ARunWhoseEveryActionFailedIsRecordedWithNothingMoved) {
  const auto modules = auto_home::make_projects(code(), 2);
  // A file where the Trash folder belongs.
  testkit::write_file(home() / ".local/share/Trash", "not a folder");
  in_home({auto_home::auto_rule()}, [&](Desk& d) {
    const auto runs = d.run(d.scan());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].moved, 0u);
    EXPECT_EQ(runs[0].bytes_moved, 0u);
    ASSERT_TRUE(runs[0].batch);
    for (const auto& op : operations_of(d, *runs[0].batch)) {
      EXPECT_NE(op.status, core::OperationStatus::succeeded);
    }
    for (const auto& m : modules) EXPECT_TRUE(fs::exists(m)) << m;
    EXPECT_TRUE(d.has_scan()) << "nothing moved, so the report still holds";
    notify_runs(d.app, runs, "en");
    EXPECT_TRUE(d.app.notifications().empty());
  });
}

TEST_F(AutoRun, NamesWithALineFeedOrBytesThatAreNotText) {
  auto_home::make_projects(code(), 2);
  // Renamed after they were made: the bytes of the name are what counts, not how it shows.
  const fs::path line_feed = code() / "app\nfeed";
  const fs::path not_text = code() / std::string("app\xff\xfe");
  fs::rename(code() / "app0", line_feed);
  fs::rename(code() / "app1", not_text);
  in_home({auto_home::auto_rule()}, [&](Desk& d) {
    const auto report = d.scan();
    const auto runs = d.run(report);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(fs::exists(line_feed / "node_modules"));
    // A name that is not text is never moved unattended.
    EXPECT_TRUE(fs::is_regular_file(not_text / "node_modules/left-pad/index.js"));
    EXPECT_EQ(runs[0].moved, 1u);
  });
}

TEST(AutoNotify, OneNotificationForEveryRunThatMoved) {
  shell::FakeApp app{shell::test_config()};
  const std::vector<RuleRun> runs = {
      {1, "Old builds", 3, 1'200'000'000},
      {std::nullopt, "Caches", 0, 0},
      {7, "Scratch", 1, 300'000'000},
  };
  notify_runs(app, runs, "en");
  notify_runs(app, {{2, "Idle", 0, 0}}, "en");
  notify_runs(app, {}, "en");
  const std::vector<shell::Notification> expected = {
      {"Quorvel", "1.5 GB moved to the Trash\nRule: Old builds, Scratch · click to see or put back"}};
  EXPECT_EQ(app.notifications(), expected);
}

}  // namespace
}  // namespace auto_run_test
}  // namespace quorvel::desktop::auto_
