#pragma once
// The desktop program over a temporary home for the history and put-back tests: HOME pointed
// there (the application log goes there too), the state with its data folder and real journal,
// the recording back end, and the history commands bound to a dispatcher the tests call as the
// interface does.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/json.h"
#include "quorvel/core/state/sqlite.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/putback.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "quorvel/executor/execute.h"
#include "quorvel/executor/planning.h"
#include "quorvel/executor/verifier.h"
#include "quorvel/ops/applog.h"
#include "testkit.h"

namespace quorvel::desktop::commands::putback_testing {

namespace fs = std::filesystem;

// Waits for the job slot no longer than a moment, so a held slot refuses at once.
inline StateSeams short_wait() {
  StateSeams seams;
  seams.slot.look = std::chrono::milliseconds(1);
  seams.slot.deadline = std::chrono::milliseconds(20);
  return seams;
}

class DesktopHome : public ::testing::Test {
 protected:
  explicit DesktopHome(StateSeams seams = {}) {
    auto loaded = AppState::load(context(), data(), std::move(seams));
    EXPECT_TRUE(loaded) << loaded.error();
    if (!loaded) return;
    state_ = std::shared_ptr<AppState>(std::move(loaded).value());
    app_.manage(state_);
    bind_putback_commands(dispatcher_);
  }

  const fs::path& home() const { return home_.home(); }
  fs::path data() const { return home() / "data"; }

  adapters::Context context() const {
    adapters::Context c = adapters::Context::for_home(home());
    c.uid = ::getuid();
    return c;
  }

  fs::path trash() const { return executor::plan::trash_dir(context()); }

  // Plans `target` with `v` and carries it out as a clean-up does, in a batch of `source`
  // ("manual", "rule:..."; none when empty); the outcome must be a success.
  executor::run::ActionOutcome clean_one(const executor::plan::Verifier& v, executor::plan::Target target,
                                         const std::string& source = "manual") {
    using executor::plan::Request;
    const auto plan = executor::plan::build_plan(v, {Request{std::move(target), true, executor::plan::Disposal::trash}});
    EXPECT_EQ(plan.actions.size(), 1u) << (plan.excluded.empty() ? "" : plan.excluded[0].reason);
    if (plan.actions.empty()) return {};
    return state_->store.with([&](core::Store& store) {
      executor::run::ExecuteOptions options;
      if (!source.empty()) options.batch = store.create_batch_from(source).value();
      options.trash_dir = trash();
      const auto entries = executor::run::journal_plan(plan.actions, store, options);
      auto outcome = executor::run::execute_action(plan.actions[0], entries[0], v, store, options);
      EXPECT_EQ(outcome.status, core::OperationStatus::succeeded) << outcome.message;
      return outcome;
    });
  }

  // Calls `name` as the interface does and waits for its one reply.
  dispatch::Reply call(std::string_view name, std::string_view args = "{}") {
    std::optional<dispatch::Reply> got;
    std::mutex mutex;
    EXPECT_TRUE(dispatcher_.dispatch(name, args, "main", dispatch::Resolver([&](dispatch::Reply r) {
                                       std::lock_guard lock(mutex);
                                       got.emplace(std::move(r));
                                       app_.post([] {});
                                     })));
    EXPECT_TRUE(app_.run_until([&] {
      std::lock_guard lock(mutex);
      return got.has_value();
    }));
    std::lock_guard lock(mutex);
    return got.value_or(dispatch::Reply::error("no reply"));
  }

  // The reply's JSON, which must be a success.
  core::Json ok(const dispatch::Reply& reply) {
    EXPECT_TRUE(reply.ok()) << reply.text();
    if (!reply.ok()) return core::Json();
    auto parsed = core::parse_strict(reply.text());
    EXPECT_TRUE(parsed.has_value()) << reply.text();
    return parsed ? *parsed : core::Json();
  }

  // The `history` reply's entries.
  core::Json history_reply(std::string_view args = "{}") { return ok(call("history", args)); }

  // The application log's lines of `kind`, oldest first.
  std::vector<core::Json> logged(std::string_view kind) const {
    std::vector<core::Json> out;
    for (const auto& line : ops::applog::tail(home(), 1000)) {
      auto parsed = core::parse_strict(line);
      if (parsed && (*parsed)["kind"] == kind) out.push_back(*parsed);
    }
    return out;
  }

  // Runs `sql` on the journal through a connection of its own.
  void sql(const std::string& text) {
    auto db = core::sqlite::Connection::open(data() / "state.sqlite", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db);
    auto done = db->exec(text);
    ASSERT_TRUE(done) << done.error().message();
  }

  testkit::TempHome home_;
  testkit::ScopedEnv home_env_{"HOME", home_.home().string()};
  shell::FakeApp app_{shell::test_config()};
  std::shared_ptr<AppState> state_;
  dispatch::Dispatcher dispatcher_{app_};
};

}  // namespace quorvel::desktop::commands::putback_testing
