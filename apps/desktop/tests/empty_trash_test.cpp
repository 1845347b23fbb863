// Emptying the program's own Trash items through the command: the refusals that come before
// the job slot (how many ids, the organisation's policy), real items moved by a journalled
// clean-up in a temporary home deleted for good, logged and followed by the free-space checks,
// settings that can't be read answered as one aborted outcome, and an emptying killed before it
// ran that leaves the item to put back or empty.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "putback_fixture.h"
#include "quorvel/desktop/offers.h"
#include "quorvel/executor/execute.h"
#include "quorvel/executor/planning.h"
#include "quorvel/executor/putback.h"
#include "quorvel/executor/verifier.h"
#include "quorvel/ops/lock.h"

namespace quorvel::desktop::commands {
namespace empty_trash_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using core::OperationStatus;
using executor::plan::Disposal;
using executor::plan::Request;
using executor::plan::Target;

// The free space the emptying and its checks read: 1,000 bytes before, 5,000 after; the checks
// follow at once.
EmptySeams quick_checks() {
  EmptySeams seams;
  auto calls = std::make_shared<std::atomic<int>>(0);
  seams.space.free_bytes = [calls](const fs::path&) -> std::optional<std::uint64_t> {
    return calls->fetch_add(1) == 0 ? 1'000 : 5'000;
  };
  seams.space.first_wait = 0ms;
  seams.space.second_wait = 0ms;
  return seams;
}

std::string ids_args(std::size_t count, std::int64_t first = 1) {
  Json ids = Json::array();
  for (std::size_t i = 0; i < count; ++i) ids.push_back(first + static_cast<std::int64_t>(i));
  return Json{{"operationIds", ids}}.dump();
}

class EmptyTrash : public putback_testing::DesktopHome {
 protected:
  EmptyTrash() : DesktopHome(putback_testing::short_wait()) {
    EXPECT_TRUE(app_.create_window(*app_.config().window("main")));  // events reach windows only
    bind_offer_commands(dispatcher_, quick_checks());
  }

  // Waits for the free-space checks' thread, which holds the state while it lives.
  ~EmptyTrash() override {
    for (int i = 0; i < 6000 && state_.use_count() > 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_LE(state_.use_count(), 2) << "the space checks did not end";
  }

  // A cache folder the catalogue knows, with a few files.
  fs::path cache(const std::string& name) const {
    for (int n = 0; n < 3; ++n) home_.file(".cache/" + name + "/f" + std::to_string(n), std::string(50'000, 'c'));
    return home() / ".cache" / name;
  }

  // Moves `folder` to the Trash as a journalled clean-up does; the outcome must be a success.
  executor::run::ActionOutcome clean(const fs::path& folder) {
    core::ScanScope scope;
    EXPECT_TRUE(scope.add_root(home()));
    return clean_one(executor::plan::Verifier(context(), scope, {}), Target{Target::Cache{folder}});
  }

  std::string refusal(const std::string& args) {
    auto reply = call("empty_trash", args);
    EXPECT_FALSE(reply.ok()) << reply.text();
    return reply.text();
  }
  bool slot_free() {
    return !state_->busy.with([](const std::optional<SlotHolder>& h) { return h.has_value(); });
  }
  std::vector<Json> space_checks() const {
    std::vector<Json> out;
    for (const auto& e : app_.events()) {
      if (e.event == "space-check") out.push_back(core::parse_strict(e.payload).value());
    }
    return out;
  }
};

TEST_F(EmptyTrash, HowManyIdsAndThePolicyAreCheckedBeforeTheSlot) {
  ASSERT_TRUE(state_->begin(Job::Other));  // whoever asks for the slot now is refused
  EXPECT_EQ(refusal(ids_args(0)), "Nothing to empty.");
  EXPECT_EQ(refusal(ids_args(10'001)), "Nothing to empty.");
  EXPECT_EQ(refusal(ids_args(10'000)), "Another scan or cleanup is still running.");

  state_->managed.with([](ops::Managed& m) { m.allow_permanent_delete = false; });
  EXPECT_EQ(refusal(ids_args(1)), "Your organization turned off permanent deletion, which emptying the Trash is.");
  EXPECT_EQ(refusal(ids_args(0)), "Nothing to empty.");
  state_->end();
  EXPECT_EQ(refusal(ids_args(1)), "Your organization turned off permanent deletion, which emptying the Trash is.");
  EXPECT_TRUE(space_checks().empty());
}

TEST_F(EmptyTrash, ItemsMovedByACleanupAreDeletedForGoodLoggedAndChecked) {
  const auto pip = clean(cache("pip"));
  const auto uv = clean(cache("uv"));
  ASSERT_TRUE(pip.trashed_to && uv.trashed_to);
  ASSERT_TRUE(fs::exists(*pip.trashed_to) && fs::exists(*uv.trashed_to));

  const Json outcomes = ok(call("empty_trash", Json{{"operationIds", {*uv.operation_id, *pip.operation_id}}}.dump()));
  ASSERT_EQ(outcomes.size(), 2u) << outcomes.dump();
  EXPECT_EQ(outcomes[0]["target"], uv.trashed_to->string());
  EXPECT_EQ(outcomes[1]["target"], pip.trashed_to->string());
  for (const auto& o : outcomes) {
    EXPECT_EQ(o["operation"], "empty_from_trash");
    EXPECT_EQ(o["status"], "succeeded") << o.dump();
    EXPECT_GT(o["freed_bytes"].get<std::uint64_t>(), 0u);
  }
  EXPECT_FALSE(fs::exists(*pip.trashed_to));
  EXPECT_FALSE(fs::exists(*uv.trashed_to));
  EXPECT_TRUE(slot_free());

  const auto lines = logged("empty_trash");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["operation"], "empty_from_trash");
  EXPECT_EQ(lines[0]["status"], "succeeded");
  EXPECT_EQ(lines[0]["freed_bytes"], outcomes[0]["freed_bytes"]);

  // The checks run without a batch: free bytes 1,000 before, 5,000 at each check. (`run_until`
  // asks its condition under the back end's lock, which `events` takes too.)
  std::atomic<int> checks{0};
  app_.set_event_sink([&](const shell::SentEvent& e) { checks += e.event == "space-check" ? 1 : 0; });
  app_.run_pending();
  checks = static_cast<int>(space_checks().size());
  ASSERT_TRUE(app_.run_until([&] { return checks.load() == 2; }));
  app_.set_event_sink({});
  for (const auto& check : space_checks()) {
    EXPECT_EQ(check["batch"], nullptr);
    EXPECT_EQ(check["free_change"], 4'000);
    EXPECT_EQ(check["trashed_bytes"], 0);
  }
}

TEST_F(EmptyTrash, AnIdThatIsNoTrashMoveIsAnAbortedOutcomeAndNoCheck) {
  const Json outcomes = ok(call("empty_trash", ids_args(1, 424242)));
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0]["status"], "aborted");
  EXPECT_EQ(outcomes[0]["operation"], "empty_from_trash");
  EXPECT_EQ(logged("empty_trash").size(), 1u);
  app_.run_pending();
  EXPECT_TRUE(space_checks().empty());
}

// Whatever keeps the clean lock from the emptying ends it as one aborted outcome carrying the
// reason, every item left in the Trash and the slot free again.
TEST_F(EmptyTrash, NoCleanLockIsOneAbortedOutcome) {
  const auto pip = clean(cache("pip"));
  struct Case {
    const char* what;
    std::function<std::function<void()>()> arrange;  // gives what undoes it
    std::string message;
  };
  const Case cases[] = {
      {"settings that can't be read",
       [&] {
         state_->settings_error.with([](auto& e) { e = "expected value at line 1 column 1"; });
         return std::function<void()>([&] { state_->settings_error.with([](auto& e) { e.reset(); }); });
       },
       "Your settings can't be read (expected value at line 1 column 1), so nothing is cleaned. Reset them in "
       "Settings."},
      {"another program's clean-up",
       [&] {
         auto holder = std::make_shared<ops::lock::CleanLock>(
             ops::lock::CleanLock::try_take(data(), "quorvel clean").value());
         return std::function<void()>([holder]() mutable { holder.reset(); });
       },
       "another cleanup is running (quorvel clean, process " + std::to_string(::getpid()) +
           "); try again when it is done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto undo = c.arrange();
    const Json outcomes = ok(call("empty_trash", Json{{"operationIds", {*pip.operation_id, *pip.operation_id}}}.dump()));
    undo();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0]["status"], "aborted");
    EXPECT_EQ(outcomes[0]["message"], c.message);
    EXPECT_TRUE(fs::exists(*pip.trashed_to));
    EXPECT_TRUE(slot_free());
  }
}

// Ends the process that calls it; registered only in the child that empties.
void kill_me(sqlite3_context*, int, sqlite3_value**) { ::raise(SIGKILL); }

int register_kill_me(sqlite3* db, const char**, const sqlite3_api_routines*) {
  return sqlite3_create_function(db, "quorvel_kill_me", 0, SQLITE_UTF8, nullptr, kill_me, nullptr, nullptr);
}

// An emptying killed after it was journalled and before the journal showed it running deleted
// nothing, yet once the next holder of the clean lock had settled it the item could be neither
// put back nor emptied, and the history showed the emptying as one that may have deleted it.
TEST_F(EmptyTrash, AnEmptyingKilledBeforeItRanLeavesTheItemToPutBackOrEmpty) {
  for (const bool put_back : {true, false}) {
    SCOPED_TRACE(put_back ? "then put back" : "then emptied");
    const fs::path folder = cache(put_back ? "pip" : "uv");
    const auto moved = clean(folder);
    ASSERT_TRUE(moved.trashed_to);
    const auto files = testkit::read_file(*moved.trashed_to / "f1");

    // Another process empties it and is killed before its emptying runs.
    sql("CREATE TRIGGER kill_emptying BEFORE UPDATE ON operations WHEN NEW.kind = 'empty_from_trash' AND "
        "NEW.status = 'running' BEGIN SELECT quorvel_kill_me(); END");
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::sqlite3_auto_extension(reinterpret_cast<void (*)()>(register_kill_me));
      auto store = core::Store::open(data() / "state.sqlite");
      if (store) (void)executor::run::empty_from_trash(*store, *moved.operation_id, trash(), {});
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
    sql("DROP TRIGGER kill_emptying");

    // The next holder of the clean lock settles it: nothing was deleted, and the history says so.
    ASSERT_TRUE(state_->with_lock([](core::Store&) {}));
    const Json history = history_reply();
    ASSERT_EQ(history[0]["kind"], "empty_from_trash");
    EXPECT_EQ(history[0]["status"], "aborted");
    EXPECT_EQ(history[0]["was"], "planned");
    EXPECT_EQ(history[0]["touched"], false);
    EXPECT_EQ(history[1]["id"], *moved.operation_id);
    EXPECT_EQ(history[1]["in_trash"], true);

    if (put_back) {
      const Json outcome = ok(call("restore", Json{{"operationId", *moved.operation_id}}.dump()));
      EXPECT_EQ(outcome["status"], "succeeded") << outcome.dump();
      EXPECT_EQ(testkit::read_file(folder / "f1"), files);
    } else {
      const Json outcomes = ok(call("empty_trash", Json{{"operationIds", {*moved.operation_id}}}.dump()));
      ASSERT_EQ(outcomes.size(), 1u);
      EXPECT_EQ(outcomes[0]["status"], "succeeded") << outcomes[0].dump();
      EXPECT_FALSE(fs::exists(folder));
    }
    EXPECT_FALSE(fs::exists(*moved.trashed_to));
  }
}

}  // namespace
}  // namespace empty_trash_test
}  // namespace quorvel::desktop::commands
