#pragma once
// A desktop program over a temporary home for the feature commands' tests: the fake back end
// with a main window, the state with its data folder, the commands bound by the test, calls
// that may overlap (sent now, answered later) and the events the windows received.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "testkit.h"

namespace quorvel::desktop::commands::feature_desk {

// One call sent and perhaps not answered yet.
struct Pending {
  struct Slot {
    std::mutex mutex;
    std::optional<dispatch::Reply> reply;
  };
  std::shared_ptr<Slot> slot = std::make_shared<Slot>();

  bool answered() const {
    std::lock_guard lock(slot->mutex);
    return slot->reply.has_value();
  }
};

class Desk {
 public:
  // `context` changes the agents' context made for the home folder (an environment variable);
  // `seams` are the state's clock and job-slot waits.
  explicit Desk(const std::function<void(dispatch::Dispatcher&)>& bind,
                const std::function<void(adapters::Context&)>& context = {}, StateSeams seams = {}) {
    shell::WindowConfig main;
    main.label = "main";
    EXPECT_TRUE(app.create_window(main).has_value());
    adapters::Context agents = adapters::Context::for_home(home.home());
    if (context) context(agents);
    auto loaded = AppState::load(std::move(agents), home / "data", std::move(seams));
    EXPECT_TRUE(loaded) << loaded.error();
    state = std::shared_ptr<AppState>(std::move(loaded).value());
    app.manage(state);
    bind(dispatcher);
  }

  // Dispatches `name` from the main window with the JSON arguments `args`; the reply comes
  // while the main loop runs.
  Pending send(std::string_view name, std::string_view args = "{}") {
    Pending pending;
    EXPECT_TRUE(dispatcher.dispatch(name, args, "main", dispatch::Resolver([this, slot = pending.slot](dispatch::Reply r) {
                                      {
                                        std::lock_guard lock(slot->mutex);
                                        slot->reply.emplace(std::move(r));
                                      }
                                      app.post([] {});
                                    })));
    return pending;
  }

  // Runs the main loop until `pending` is answered and what was posted before has run.
  dispatch::Reply wait(const Pending& pending, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    EXPECT_TRUE(app.run_until([&] { return pending.answered(); }, limit));
    app.run_pending();
    std::lock_guard lock(pending.slot->mutex);
    return pending.slot->reply.value_or(dispatch::Reply::error("no reply"));
  }

  dispatch::Reply call(std::string_view name, std::string_view args = "{}") { return wait(send(name, args)); }

  // The payloads of `event` as the window `label` received them, in order.
  std::vector<std::string> payloads(std::string_view event, std::string_view label = "main") const {
    std::vector<std::string> out;
    for (const auto& e : app.events()) {
      if (e.event == event && e.label == label) out.push_back(e.payload);
    }
    return out;
  }

  testkit::TempHome home;
  shell::FakeApp app{shell::test_config()};
  std::shared_ptr<AppState> state;
  dispatch::Dispatcher dispatcher{app};
};

}  // namespace quorvel::desktop::commands::feature_desk
