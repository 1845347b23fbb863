#pragma once
// A desktop program over a temporary home for the system commands' tests: the fake back end,
// the state with its data folder, the system commands bound with the test's seams, and a call
// that waits for the reply.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "quorvel/desktop/system.h"
#include "testkit.h"

namespace quorvel::desktop::commands::systemtest {

class Desk {
 public:
  explicit Desk(SystemSeams seams = {}) {
    auto loaded = AppState::load(adapters::Context::for_home(home.home()), home / "data");
    EXPECT_TRUE(loaded) << loaded.error();
    state = std::shared_ptr<AppState>(std::move(loaded).value());
    app.manage(state);
    bind_system_commands(dispatcher, std::move(seams));
  }

  // Dispatches `name` from the main window with the JSON arguments `args` and runs the main
  // loop until it is answered.
  dispatch::Reply call(std::string_view name, std::string_view args = "{}") {
    std::mutex mutex;
    std::optional<dispatch::Reply> got;
    EXPECT_TRUE(dispatcher.dispatch(name, args, "main", dispatch::Resolver([&](dispatch::Reply r) {
                                      std::lock_guard lock(mutex);
                                      got.emplace(std::move(r));
                                      app.post([] {});
                                    })));
    EXPECT_TRUE(app.run_until([&] {
      std::lock_guard lock(mutex);
      return got.has_value();
    }));
    std::lock_guard lock(mutex);
    return got.value_or(dispatch::Reply::error("no reply"));
  }

  testkit::TempHome home;
  shell::FakeApp app{shell::test_config()};
  std::shared_ptr<AppState> state;
  dispatch::Dispatcher dispatcher{app};
};

}  // namespace quorvel::desktop::commands::systemtest
