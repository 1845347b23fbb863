#pragma once
// The desktop program over one generated developer home for the clean-up tests: the recording
// back end with a main window, the state over a data folder of the test's own, the scan and
// clean-up commands bound, and verbs that call a command and wait for its one reply. Made inside
// the child that `check_with_own_processes` starts, so a scan sees only the child's processes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command_call.h"
#include "desk_kit.h"
#include "quorvel/core/json.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/cleanup.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/scan.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "quorvel/desktop/tray.h"

namespace quorvel::desktop::commands::cleanup_desk {

namespace fs = std::filesystem;

class Desk {
 public:
  Desk(const fs::path& home, const fs::path& data, std::vector<fs::path> roots, CleanupSeams seams = {}) {
    state = desk_kit::start(app, home, data, std::move(roots));
    bind_scan_commands(dispatcher);
    bind_cleanup_commands(dispatcher, std::move(seams));
  }

  // Waits for the free-space checks' thread, which holds the state while it lives, so that it
  // never outlives the application it sends to.
  ~Desk() { EXPECT_TRUE(settle()) << "the space checks did not end"; }

  // Whether everything but this desk and the application let go of the state within a minute.
  bool settle() {
    for (int i = 0; i < 6000; ++i) {
      if (state.use_count() <= 2) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Calls `name` with the JSON object `args` from the main window and runs the main loop until
  // it answers.
  dispatch::Reply call(std::string_view name, const std::string& args = "{}") {
    return command_call::call(app, dispatcher, name, args);
  }

  // The reply's JSON; a failed call fails the test and gives null. A failure also shows the last
  // scan's build folders and problems: a pick "not part of the last scan" says why.
  core::Json ok(const dispatch::Reply& reply) {
    EXPECT_TRUE(reply.ok()) << reply.text() << "\nthe last scan's artifacts: " << last_scan["artifacts"].size()
                            << "\nits issues: " << last_scan["issues"].dump();
    if (!reply.ok()) return nullptr;
    return core::parse_strict(reply.text()).value();
  }

  // The refusal's text; a call that succeeded fails the test.
  std::string error(const dispatch::Reply& reply) { return command_call::error(reply); }

  core::Json scan() {
    last_scan = ok(call("start_scan", R"({"readEmulators":false})"));
    if (!last_scan.is_object()) last_scan = core::Json::object();
    return last_scan;
  }
  core::Json last_scan = core::Json::object();

  // `preview_cleanup` of `selection` (a JSON array) with `disposal`, and `base` when given.
  dispatch::Reply preview(const core::Json& selection, std::string_view disposal = "trash",
                          std::optional<std::uint64_t> base = std::nullopt) {
    core::Json args = {{"selection", selection}, {"disposal", disposal}};
    args["base"] = base ? core::Json(*base) : core::Json(nullptr);
    return call("preview_cleanup", args.dump());
  }

  dispatch::Reply execute(std::uint64_t plan_id) {
    return call("execute_plan", core::Json{{"planId", plan_id}}.dump());
  }

  // The payloads of `event` sent so far, in order.
  std::vector<core::Json> payloads(std::string_view event) const {
    std::vector<core::Json> out;
    for (const auto& e : app.events()) {
      if (e.event == event) out.push_back(core::parse_strict(e.payload).value());
    }
    return out;
  }

  std::vector<std::uint64_t> plan_ids() {
    return state->plans.with([](const std::map<std::uint64_t, KeptPlan>& plans) {
      std::vector<std::uint64_t> ids;
      for (const auto& [id, kept] : plans) ids.push_back(id);
      return ids;
    });
  }

  shell::FakeApp app{shell::test_config()};
  std::shared_ptr<AppState> state;
  dispatch::Dispatcher dispatcher{app};
};

// One pick as the interface sends it.
inline core::Json pick(const fs::path& path, std::string_view kind, bool acknowledge_review = false) {
  return core::Json{{"path", path.string()}, {"kind", kind}, {"acknowledge_review", acknowledge_review}};
}

}  // namespace quorvel::desktop::commands::cleanup_desk
