// Carrying out previews of a scanned generated home through the dispatcher: what ends up in the
// Trash, in git and in the journal (a pick sent many times once), the two events of every action
// (also after a cancel), the log lines, the note that the user has cleaned, a plan run twice,
// another program holding the clean lock, and when the free-space checks start and stop. Each
// test cleans items of its own, so the tests share one home.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cleanup_desk.h"
#include "generated_home.h"
#include "lock_holder.h"
#include "git_fixture.h"
#include "mount_namespace.h"
#include "quorvel/core/path.h"
#include "quorvel/core/state/store.h"
#include "quorvel/devhome/devhome.h"
#include "quorvel/ops/applog.h"
#include "testkit.h"

namespace quorvel::desktop::commands {
namespace cleanup_execute_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cleanup_desk::Desk;
using cleanup_desk::pick;

// The free-space reading the clean-up and its checks see: the queued answers in turn (the
// last one repeated), every call counted. While `hold` is set, every call after the first waits
// until it is lifted, so a check thread that was started shows by holding the state.
class FreeReadings {
 public:
  explicit FreeReadings(std::vector<std::optional<std::uint64_t>> answers) : answers_(std::move(answers)) {}

  std::optional<std::uint64_t> read() {
    std::unique_lock lock(mutex_);
    const std::size_t call = calls_++;
    changed_.wait(lock, [&] { return call == 0 || !hold_; });
    return answers_.at(std::min(call, answers_.size() - 1));
  }
  void hold(bool on) {
    {
      std::lock_guard lock(mutex_);
      hold_ = on;
    }
    changed_.notify_all();
  }
  std::size_t calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<std::uint64_t>> answers_;
  std::size_t calls_ = 0;
  bool hold_ = false;
};

CleanupSeams seams_with(const std::shared_ptr<FreeReadings>& readings, std::chrono::nanoseconds first,
                        std::chrono::nanoseconds second) {
  CleanupSeams seams;
  seams.space.free_bytes = [readings](const fs::path&) { return readings->read(); };
  seams.space.first_wait = first;
  seams.space.second_wait = second;
  return seams;
}

// "cleanup" lines of the application log about `targets`, oldest first. The log shows the home
// folder as "~".
std::vector<core::Json> cleanup_lines(const fs::path& home, const std::vector<fs::path>& targets) {
  std::set<std::string> masked;
  for (const auto& t : targets) masked.insert(ops::applog::redact(t.string(), home));
  std::vector<core::Json> out;
  for (const auto& line : ops::applog::tail(home, 10'000)) {
    auto json = core::parse_strict(line).value();
    if (json["kind"] == "cleanup" && masked.count(json["target"].get<std::string>())) out.push_back(json);
  }
  return out;
}

class CleanupExecute : public generated_home::GeneratedHomeSuite {
 protected:
  // Runs `body` in a child seeing only its own processes, with HOME the generated home and an
  // empty system root, on a desk with `seams`.
  void in_home(CleanupSeams seams, const std::function<void(Desk&)>& body) {
    in_child([&] {
      Desk desk(manifest_->home, data(), manifest_->roots, std::move(seams));
      body(desk);
    });
  }

  static fs::path home() { return manifest_->home; }
  static fs::path artifact(std::string_view kind) {
    for (const auto& a : manifest_->artifacts) {
      if (a.kind == kind) return a.path;
    }
    ADD_FAILURE() << "no " << kind << " in the generated home";
    return {};
  }
  static fs::path cache(std::string_view name) {
    for (const auto& c : manifest_->caches) {
      if (c.name == name) return c.path;
    }
    ADD_FAILURE() << "no " << name << " in the generated home";
    return {};
  }
  static fs::path trash() { return home() / ".local/share/Trash"; }

  // Scans, previews `picks` to the Trash and gives the plan id; every pick must be planned.
  static std::uint64_t planned(Desk& d, const core::Json& picks) {
    d.scan();
    auto preview = d.ok(d.preview(picks));
    EXPECT_EQ(preview["actions"].size(), picks.size()) << preview.dump();
    return preview["plan_id"].get<std::uint64_t>();
  }

};

TEST_F(CleanupExecute, RunsThePlanJournalledWithTwoEventsPerAction) {
  const fs::path dist = artifact("dist");
  const fs::path worktree = home() / "Code/p000-node-wt0";
  const fs::path repository = home() / "Code/p000-node";
  auto readings = std::make_shared<FreeReadings>(std::vector<std::optional<std::uint64_t>>{1'000});
  in_home(seams_with(readings, 0s, 0s), [&](Desk& d) {
    const std::uint64_t id =
        planned(d, core::Json::array({pick(dist, "artifact"), pick(worktree, "worktree")}));
    auto outcomes = d.ok(d.execute(id));

    ASSERT_EQ(outcomes.size(), 2u) << outcomes.dump();
    for (const auto& o : outcomes) EXPECT_EQ(o["status"], "succeeded") << o.dump();
    EXPECT_EQ(outcomes[0]["target"], dist.string());
    EXPECT_EQ(outcomes[1]["target"], worktree.string());
    EXPECT_EQ(outcomes[1]["operation"], "remove_worktree");

    // The build output went to the Trash with its information file; the worktree went
    // through git, which no longer lists it.
    EXPECT_FALSE(fs::exists(dist));
    const fs::path trashed = outcomes[0]["trashed_to"].get<std::string>();
    EXPECT_EQ(trashed.parent_path(), trash() / "files");
    EXPECT_TRUE(fs::is_directory(trashed));
    EXPECT_TRUE(fs::is_regular_file(trash() / "info" / (trashed.filename().string() + ".trashinfo")));
    EXPECT_FALSE(fs::exists(worktree));
    EXPECT_EQ(testkit::run_git(repository, {"worktree", "list", "--porcelain"}).find(worktree.string()),
              std::string::npos);

    // One "manual" batch holding one operation per action, in order.
    std::vector<std::int64_t> ids;
    for (const auto& o : outcomes) ids.push_back(o["operation_id"].get<std::int64_t>());
    d.state->store.with([&](core::Store& store) {
      auto first = store.operation(ids[0]).value();
      ASSERT_TRUE(first && first->batch_id);
      EXPECT_EQ(store.batch_info(*first->batch_id).value()->source, "manual");
      std::vector<std::int64_t> in_batch;
      const auto operations = store.batch_operations(*first->batch_id).value();
      for (const auto& op : operations) in_batch.push_back(op.id);
      EXPECT_EQ(in_batch, ids);
      EXPECT_EQ(store.batches_seen().value().size(), 1u);
    });

    // "cleanup-progress" then "cleanup-item-done" for each action, in plan order.
    std::vector<std::string> order;
    for (const auto& e : d.app.events()) {
      if (e.event.starts_with("cleanup-")) order.push_back(e.event);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"cleanup-progress", "cleanup-item-done", "cleanup-progress",
                                               "cleanup-item-done"}));
    EXPECT_EQ(d.payloads("cleanup-progress"),
              (std::vector<core::Json>{{{"index", 0}, {"total", 2}, {"path", dist.string()}},
                                       {{"index", 1}, {"total", 2}, {"path", worktree.string()}}}));
    EXPECT_EQ(d.payloads("cleanup-item-done"),
              (std::vector<core::Json>{
                  {{"index", 0}, {"path", dist.string()}, {"status", "succeeded"}, {"operation_id", ids[0]}},
                  {{"index", 1}, {"path", worktree.string()}, {"status", "succeeded"}, {"operation_id", ids[1]}}}));

    // One log line per outcome.
    auto lines = cleanup_lines(home(), {dist, worktree});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["target"], "~/Code/p000-node/dist");
    EXPECT_EQ(lines[1]["operation"], "remove_worktree");
    EXPECT_EQ(lines[0]["operation"], "clean_artifact");
    EXPECT_EQ(lines[0]["status"], "succeeded");
    EXPECT_TRUE(lines[0].contains("message"));
    EXPECT_TRUE(lines[0].contains("freed_bytes"));

    // The settings note the first clean-up, on disk too.
    EXPECT_TRUE(d.state->settings.with([](const Settings& s) { return s.cleaned_before; }));
    EXPECT_NE(testkit::read_file(d.state->data_dir / "settings.json").find("\"cleaned_before\": true"),
              std::string::npos);

    // The plan was taken: running it again finds nothing, and the slot is free afterwards.
    EXPECT_EQ(d.error(d.execute(id)), std::string(kPreviewExpiredText));
    EXPECT_TRUE(d.state->begin(Job::Other).has_value());
    d.state->end();
  });
}

// A folder picked 400 times was journalled as one success and 399 aborted operations.
TEST_F(CleanupExecute, APickSentManyTimesIsJournalledAndRunOnce) {
  // The build output no other test cleans; it needs review, which the picks acknowledge.
  const fs::path build = artifact("build");
  auto readings = std::make_shared<FreeReadings>(std::vector<std::optional<std::uint64_t>>{1'000});
  in_home(seams_with(readings, 0s, 0s), [&](Desk& d) {
    d.scan();
    core::Json picks = core::Json::array();
    for (int i = 0; i < 400; ++i) picks.push_back(pick(build, "artifact", true));
    auto preview = d.ok(d.preview(picks));
    ASSERT_EQ(preview["actions"].size(), 1u) << preview.dump();
    auto outcomes = d.ok(d.execute(preview["plan_id"].get<std::uint64_t>()));

    ASSERT_EQ(outcomes.size(), 1u) << outcomes.dump();
    EXPECT_EQ(outcomes[0]["status"], "succeeded") << outcomes[0].dump();
    EXPECT_EQ(outcomes[0]["target"], build.string());
    EXPECT_FALSE(fs::exists(build));
    d.state->store.with([&](core::Store& store) {
      const auto op = store.operation(outcomes[0]["operation_id"].get<std::int64_t>()).value();
      ASSERT_TRUE(op && op->batch_id);
      EXPECT_EQ(store.batch_operations(*op->batch_id).value().size(), 1u);
      std::size_t naming = 0;
      const auto rows = store.recent_operations(1000).value();
      for (const auto& row : rows) {
        naming += core::parse_strict(row.plan_json).value().value("target", "") == build.string() ? 1 : 0;
      }
      EXPECT_EQ(naming, 1u);
    });
    EXPECT_EQ(d.payloads("cleanup-progress").size(), 1u);
    EXPECT_EQ(cleanup_lines(home(), {build}).size(), 1u);
  });
}

TEST_F(CleanupExecute, TwoCallsForOnePlanAtOnceRunItOnce) {
  const fs::path bun = cache("Bun cache");
  auto readings = std::make_shared<FreeReadings>(std::vector<std::optional<std::uint64_t>>{1'000});
  in_home(seams_with(readings, 0s, 0s), [&](Desk& d) {
    const std::uint64_t id = planned(d, core::Json::array({pick(bun, "cache")}));
    std::mutex mutex;
    std::vector<dispatch::Reply> replies;
    const std::string args = core::Json{{"planId", id}}.dump();
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(d.dispatcher.dispatch("execute_plan", args, "main", dispatch::Resolver([&](dispatch::Reply r) {
                                          std::lock_guard lock(mutex);
                                          replies.push_back(std::move(r));
                                          d.app.post([] {});
                                        })));
    }
    ASSERT_TRUE(d.app.run_until([&] {
      std::lock_guard lock(mutex);
      return replies.size() == 2;
    }, std::chrono::seconds(120)));
    d.app.run_pending();
    std::lock_guard lock(mutex);
    const auto ran = std::count_if(replies.begin(), replies.end(), [](const auto& r) { return r.ok(); });
    EXPECT_EQ(ran, 1);
    for (const auto& r : replies) {
      if (!r.ok()) {
        EXPECT_EQ(r.text(), kPreviewExpiredText);
      }
    }
    EXPECT_EQ(d.payloads("cleanup-progress").size(), 1u);
    EXPECT_EQ(d.state->store.with([](core::Store& s) { return s.batches_seen().value().size(); }), 1u);
    EXPECT_FALSE(fs::exists(bun));
  });
}

TEST_F(CleanupExecute, ACancelledRunStillAnswersForEveryAction) {
  const std::vector<fs::path> caches = {cache("npm cache"), cache("pip cache"), cache("uv cache")};
  CleanupSeams seams;
  seams.space.first_wait = 0s;
  seams.space.second_wait = 0s;
  std::shared_ptr<std::weak_ptr<AppState>> state_of = std::make_shared<std::weak_ptr<AppState>>();
  // The user presses cancel while the first folder is being moved.
  seams.executor.fs.before_rename = [state_of] {
    if (auto state = state_of->lock()) state->cancel();
  };
  in_home(seams, [&](Desk& d) {
    *state_of = d.state;
    core::Json picks = core::Json::array();
    for (const auto& c : caches) picks.push_back(pick(c, "cache"));
    auto outcomes = d.ok(d.execute(planned(d, picks)));

    ASSERT_EQ(outcomes.size(), 3u) << outcomes.dump();
    EXPECT_EQ(outcomes[0]["status"], "succeeded");
    for (std::size_t i = 1; i < 3; ++i) {
      EXPECT_EQ(outcomes[i]["status"], "aborted") << outcomes[i].dump();
      EXPECT_EQ(outcomes[i]["message"], "cancelled before it started");
      EXPECT_TRUE(fs::exists(caches[i]));
    }
    auto progress = d.payloads("cleanup-progress");
    auto done = d.payloads("cleanup-item-done");
    ASSERT_EQ(progress.size(), 3u);
    ASSERT_EQ(done.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(progress[i]["index"], i);
      EXPECT_EQ(progress[i]["total"], 3);
      EXPECT_EQ(done[i]["index"], i);
      EXPECT_EQ(done[i]["status"], outcomes[i]["status"]);
      EXPECT_EQ(done[i]["operation_id"], outcomes[i]["operation_id"]);
    }
  });
}

TEST_F(CleanupExecute, AnotherProgramsCleanupKeepsItsLock) {
  const fs::path scratch = manifest_->scratch.at(0);
  in_home({}, [&](Desk& d) {
    const std::uint64_t id = planned(d, core::Json::array({pick(scratch, "scratch", true)}));
    desk_kit::CleanLockHolder holder(d.state->data_dir, "quorvel clean, process 4321");
    auto refused = d.execute(id);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(d.error(refused),
              "another cleanup is running (quorvel clean, process 4321); try again when it is done");
    EXPECT_TRUE(fs::exists(scratch));
    EXPECT_TRUE(d.payloads("cleanup-progress").empty());
    // The plan is used up all the same, and the slot is free again.
    EXPECT_EQ(d.error(d.execute(id)), std::string(kPreviewExpiredText));
    EXPECT_TRUE(d.state->begin(Job::Other).has_value());
    d.state->end();
    EXPECT_FALSE(d.state->settings.with([](const Settings& s) { return s.cleaned_before; }));
  });
}

TEST_F(CleanupExecute, UnreadableSettingsCleanNothing) {
  const fs::path yarn = cache("Yarn cache");
  const std::string refusal =
      "Your settings can't be read (bad settings), so nothing is cleaned. Reset them in Settings.";
  in_home({}, [&](Desk& d) {
    d.scan();
    const core::Json picks = core::Json::array({pick(yarn, "cache")});
    auto unreadable = [&](bool on) {
      d.state->settings_error.with([&](std::optional<std::string>& e) {
        e = on ? std::optional<std::string>("bad settings") : std::nullopt;
      });
    };
    unreadable(true);
    EXPECT_EQ(d.error(d.preview(picks)), refusal);
    unreadable(false);
    auto preview = d.ok(d.preview(picks));
    unreadable(true);
    EXPECT_EQ(d.error(d.execute(preview["plan_id"].get<std::uint64_t>())), refusal);
    EXPECT_TRUE(fs::exists(yarn));
    EXPECT_TRUE(d.payloads("cleanup-progress").empty());
    EXPECT_TRUE(d.plan_ids().empty());
  });
}

TEST_F(CleanupExecute, ATrashOnlyRunIsCheckedTwiceAndKeptWithItsBatch) {
  const fs::path target = artifact("target");
  auto readings = std::make_shared<FreeReadings>(std::vector<std::optional<std::uint64_t>>{1'000, 5'000, 9'000});
  in_home(seams_with(readings, 0s, 0s), [&](Desk& d) {
    d.scan();
    auto preview = d.ok(d.preview(core::Json::array({pick(target, "artifact")})));
    const std::uint64_t estimated = preview["total_bytes"].get<std::uint64_t>();
    auto outcomes = d.ok(d.execute(preview["plan_id"].get<std::uint64_t>()));
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_EQ(outcomes[0]["status"], "succeeded") << outcomes.dump();
    ASSERT_TRUE(d.settle());

    std::optional<std::int64_t> batch;
    d.state->store.with([&](core::Store& store) {
      batch = store.operation(outcomes[0]["operation_id"].get<std::int64_t>()).value()->batch_id;
    });
    ASSERT_TRUE(batch);
    d.app.run_pending();
    auto checks = d.payloads("space-check");
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0]["free_change"], 4'000);
    EXPECT_EQ(checks[1]["free_change"], 8'000);
    for (const auto& c : checks) {
      EXPECT_EQ(c["batch"], *batch);
      EXPECT_EQ(c["deleted_bytes"], 0);
      EXPECT_EQ(c["trashed_bytes"], estimated);
      EXPECT_EQ(c["short"], false);
    }
    auto kept = d.state->store.with([](core::Store& store) { return store.batch_spaces().value(); });
    ASSERT_EQ(kept.count(*batch), 1u);
    EXPECT_EQ(kept.at(*batch)["free_change"], 8'000);
    EXPECT_EQ(readings->calls(), 3u);
  });
}

TEST_F(CleanupExecute, AnAllFailedRunStartsNoCheckAndNotesNothing) {
  const fs::path build = artifact("node_modules");
  auto readings = std::make_shared<FreeReadings>(std::vector<std::optional<std::uint64_t>>{1'000, 2'000});
  readings->hold(true);
  in_home(seams_with(readings, 0s, 0s), [&](Desk& d) {
    const std::uint64_t id = planned(d, core::Json::array({pick(build, "artifact")}));
    // The folder changes between the preview and the clean-up: the executor refuses it.
    fs::rename(build, build.string() + "-moved");
    auto outcomes = d.ok(d.execute(id));
    fs::rename(build.string() + "-moved", build);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_NE(outcomes[0]["status"], "succeeded");
    EXPECT_EQ(d.payloads("cleanup-item-done").size(), 1u);
    // A started check thread would be waiting on the held reading, holding the state; the run's
    // own task may still be letting go of it for a moment after its reply.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (d.state.use_count() > 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(d.state.use_count(), 2);
    EXPECT_EQ(readings->calls(), 1u);
    readings->hold(false);
    EXPECT_FALSE(d.state->settings.with([](const Settings& s) { return s.cleaned_before; }));
    EXPECT_FALSE(fs::exists(d.state->data_dir / "settings.json"));
  });
}

TEST_F(CleanupExecute, AnUnreadableFreeSpaceBeforeEndsTheChecksAfterTheFirstWait) {
  const fs::path homebrew = cache("Homebrew cache");
  // Were the thread to go on, it would sleep an hour holding the state and the desk would not
  // settle.
  auto readings = std::make_shared<FreeReadings>(std::vector<std::optional<std::uint64_t>>{std::nullopt, 5'000});
  in_home(seams_with(readings, 0s, 1h), [&](Desk& d) {
    auto outcomes = d.ok(d.execute(planned(d, core::Json::array({pick(homebrew, "cache")}))));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0]["status"], "succeeded") << outcomes.dump();
    ASSERT_TRUE(d.settle());
    EXPECT_EQ(readings->calls(), 2u);
    d.app.run_pending();
    EXPECT_TRUE(d.payloads("space-check").empty());
  });
}

TEST_F(CleanupExecute, AnEmptyPlanOpensABatchAndDoesNothingElse) {
  auto readings = std::make_shared<FreeReadings>(std::vector<std::optional<std::uint64_t>>{1'000});
  readings->hold(true);
  in_home(seams_with(readings, 0s, 0s), [&](Desk& d) {
    const std::size_t logged = ops::applog::tail(home(), 100'000).size();
    auto outcomes = d.ok(d.execute(planned(d, core::Json::array())));
    EXPECT_EQ(outcomes, core::Json::array());
    EXPECT_EQ(d.state->store.with([](core::Store& s) { return s.batches_seen().value().size(); }), 1u);
    EXPECT_TRUE(d.payloads("cleanup-progress").empty());
    // The scan logs a line of its own; the clean-up none.
    EXPECT_EQ(ops::applog::tail(home(), 100'000).size(), logged + 1);
    // No space check holds the state (its reading is held, so one started would keep it); the
    // run's own task may still be letting go of it for a moment after its reply.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (d.state.use_count() > 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(d.state.use_count(), 2);
    readings->hold(false);
    EXPECT_FALSE(d.state->settings.with([](const Settings& s) { return s.cleaned_before; }));
  });
}

}  // namespace
}  // namespace cleanup_execute_test
}  // namespace quorvel::desktop::commands
