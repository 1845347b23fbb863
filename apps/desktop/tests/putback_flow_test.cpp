// The road from a scan to an undo, through the commands the interface calls: a generated
// developer home scanned, one build folder previewed and cleaned into the Trash, the history
// showing that clean-up as the user's own (seen, in the Trash), and the folder put back. Runs in
// a child that sees only its own processes, so no program of this machine takes part.

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "mount_namespace.h"
#include "quorvel/core/path.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/cleanup.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/putback.h"
#include "quorvel/desktop/scan.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "quorvel/devhome/devhome.h"
#include "testkit.h"

namespace quorvel::desktop::commands {
namespace putback_flow_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;

// Drives the program the way its interface does: commands go in by name with JSON arguments, and
// replies come back as JSON. Desktop binds the scan, clean-up and put-back commands to one
// dispatcher over one shared state, so a plan previewed by one call can be carried out by the
// next. The test then follows a single folder through those commands, passing on the ids each
// reply gives, and compares the replies with what is on disk.
class Desktop {
 public:
  Desktop(const fs::path& home, const fs::path& data, std::vector<fs::path> roots) {
    auto loaded = AppState::load(adapters::Context::for_home(home), data);
    EXPECT_TRUE(loaded) << loaded.error();
    state = std::shared_ptr<AppState>(std::move(loaded).value());
    app.manage(state);
    // The scan takes its roots from the settings, so they are put there before the first command
    // is called.
    state->settings.with([&](Settings& s) { s.roots = std::move(roots); });
    bind_scan_commands(dispatcher);
    bind_cleanup_commands(dispatcher);
    bind_putback_commands(dispatcher);
  }

  // The reply of `name`, which must succeed, as JSON.
  Json call(std::string_view name, const std::string& args) {
    std::optional<dispatch::Reply> got;
    std::mutex mutex;
    // The resolver may run on another thread than the test, so the reply is stored and read under
    // the mutex.
    EXPECT_TRUE(dispatcher.dispatch(name, args, "main", dispatch::Resolver([&](dispatch::Reply r) {
                                      std::lock_guard lock(mutex);
                                      got.emplace(std::move(r));
                                      app.post([] {});
                                    })));
    EXPECT_TRUE(app.run_until([&] {
      std::lock_guard lock(mutex);
      return got.has_value();
    }, 300s));
    app.run_pending();
    std::lock_guard lock(mutex);
    EXPECT_TRUE(got && got->ok()) << name << ": " << (got ? got->text() : "no reply");
    if (!got || !got->ok()) return Json();
    // A reply that is not valid JSON becomes a null value here, without a failure of its own; the
    // caller's checks have to notice it.
    return core::parse_strict(got->text()).value_or(Json());
  }

  // Declared before the dispatcher, which is built from it; members are destroyed in reverse
  // order, so the app outlives the dispatcher.
  shell::FakeApp app{shell::test_config()};
  std::shared_ptr<AppState> state;
  dispatch::Dispatcher dispatcher{app};
};

// A missing id is recorded as a test failure and gives a null value, so the test carries on.
Json entry_of(const Json& history, std::int64_t id) {
  for (const auto& e : history) {
    if (e["id"] == id) return e;
  }
  ADD_FAILURE() << "no entry " << id;
  return Json();
}

TEST(PutBackFlow, ADesktopCleanupIsTheUsersOwnAndGoesBack) {
  testkit::TempDir tmp("quorvel-putback-flow");
  auto made = devhome::generate(tmp / "gen", 11, 0.01);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  const devhome::Manifest manifest = std::move(*made);
  fs::create_directories(tmp / "sysroot");
  fs::create_directories(tmp / "tmpdir");

  // An ASSERT inside this lambda leaves only the lambda, not the test body around it.
  testkit::check_with_own_processes([&] {
    testkit::ScopedEnv home_env("HOME", manifest.home.c_str());
    testkit::ScopedEnv tmp_env("TMPDIR", (tmp / "tmpdir").c_str());
    // By the XDG rules a set XDG_DATA_HOME takes precedence over the folder under HOME, so an
    // inherited value could point outside the generated home.
    testkit::ScopedEnv xdg_env("XDG_DATA_HOME", std::nullopt);
    // Set before the state is loaded, so that loading and all later commands run with the empty
    // directory as system root.
    core::path::set_system_root(tmp / "sysroot");
    Desktop d(manifest.home, tmp / "data", manifest.roots);

    const Json report = d.call("start_scan", R"({"readEmulators":false})");
    std::string folder;
    for (const auto& a : report["artifacts"]) {
      // Takes the first artifact rated safe; which one it is does not matter, as everything below
      // refers to it by path.
      if (a["assessment"]["risk"] == "safe") {
        folder = a["path"].get<std::string>();
        break;
      }
    }
    ASSERT_FALSE(folder.empty()) << "no safe build folder in the report";

    const Json picks = Json::array({Json{{"path", folder}, {"kind", "artifact"}}});
    const Json preview =
        d.call("preview_cleanup", Json{{"selection", picks}, {"disposal", "trash"}}.dump());
    // One pick must give exactly one action. An excluded folder would leave the plan empty, and
    // there would be nothing to follow.
    ASSERT_EQ(preview["actions"].size(), 1u) << preview.dump();
    // Only the plan's id is sent: the state keeps the previewed plan, and the outcome's
    // operation_id links it to the history.
    const Json outcomes = d.call("execute_plan", Json{{"planId", preview["plan_id"]}}.dump());
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_EQ(outcomes[0]["status"], "succeeded") << outcomes.dump();
    const std::int64_t id = outcomes[0]["operation_id"].get<std::int64_t>();
    EXPECT_FALSE(fs::exists(folder));

    const Json cleaned = entry_of(d.call("history", "{}"), id);
    EXPECT_EQ(cleaned["status"], "succeeded");
    EXPECT_EQ(cleaned["target"], folder);
    EXPECT_EQ(cleaned["disposal"], "trash");
    EXPECT_EQ(cleaned["in_trash"], true);
    EXPECT_EQ(cleaned["source"], "manual");
    EXPECT_EQ(cleaned["seen"], true);
    EXPECT_EQ(cleaned["trashed_to"], outcomes[0]["trashed_to"]);
    EXPECT_TRUE(cleaned["batch"].is_number_integer());

    const Json back = d.call("restore", Json{{"operationId", id}}.dump());
    EXPECT_EQ(back["status"], "succeeded");
    EXPECT_TRUE(fs::is_directory(folder));
    const Json after = d.call("history", "{}");
    // The put-back is a journal row of its own, the newest one, and points at the clean-up through
    // "restores". The clean-up's row stays, but no longer counts as in the Trash.
    EXPECT_EQ(after[0]["restores"], id);
    EXPECT_EQ(entry_of(after, id)["in_trash"], false);
  });
}

}  // namespace putback_flow_test
}  // namespace quorvel::desktop::commands
