#pragma once
// The start every desktop test over a real home shares: the fake back end with a main window,
// the state loaded from `data` for `home`, the roots to scan, English texts and the tray.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/settings.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "quorvel/desktop/tray.h"

namespace quorvel::desktop::desk_kit {

// The state `app` now manages; `more` changes the settings further before the tray is made.
inline std::shared_ptr<AppState> start(shell::FakeApp& app, const std::filesystem::path& home,
                                       const std::filesystem::path& data, std::vector<std::filesystem::path> roots,
                                       const std::function<void(Settings&)>& more = {}) {
  shell::WindowConfig main;
  main.label = "main";
  EXPECT_TRUE(app.create_window(main).has_value());
  auto loaded = AppState::load(adapters::Context::for_home(home), data);
  EXPECT_TRUE(loaded) << loaded.error();
  auto state = std::shared_ptr<AppState>(std::move(loaded).value());
  app.manage(state);
  state->settings.with([&](Settings& s) {
    s.roots = std::move(roots);
    s.language = "en";
    if (more) more(s);
  });
  EXPECT_TRUE(tray::install(app).has_value());
  return state;
}

}  // namespace quorvel::desktop::desk_kit
