// The background settings put into effect: the start-up entry in a temporary XDG_CONFIG_HOME,
// changed only where it differs from what is asked, and the tray icon shown or hidden.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/login_item.h"
#include "quorvel/desktop/scheduler.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "quorvel/desktop/tray.h"
#include "testkit.h"

namespace quorvel::desktop::background {
namespace scheduler_apply_test {
namespace {

namespace fs = std::filesystem;

// Every test gets a fresh fixture, with its own temporary folder, app and state, so no entry or
// tray setting carries over.
class SchedulerApply : public ::testing::Test {
 protected:
  // XDG_CONFIG_HOME goes into the context before the state is loaded from it, which keeps the
  // start-up entry under tmp_.
  void SetUp() override {
    auto context = adapters::Context::for_home(tmp_.dir("home"));
    context.env["XDG_CONFIG_HOME"] = (tmp_ / "config").string();
    auto loaded = AppState::load(context, tmp_ / "data");
    ASSERT_TRUE(loaded) << loaded.error();
    app_.manage(std::shared_ptr<AppState>(std::move(loaded).value()));
    ASSERT_TRUE(tray::install(app_));
    // A fixed program path makes the Exec line predictable; the first test compares against it.
    seams_.program = [] { return fs::path("/opt/quorvel/bin/quorvel-desktop"); };
  }

  // Applies both settings in one call, then runs what is pending on the app so that the caller's
  // checks see the outcome.
  void apply_with(bool open_at_login, bool menu_bar = true) {
    Background b;
    b.open_at_login = open_at_login;
    b.menu_bar = menu_bar;
    apply(app_, b, false, seams_);
    app_.run_pending();
  }
  fs::path entry() const { return tmp_ / "config/autostart" / login_item::kEntryName; }
  // False for a missing tray as well as a hidden one; SetUp asserts the install, so here it means
  // hidden.
  bool tray_shown() const { return app_.tray().has_value() && app_.tray()->visible; }
  // Uses lstat, so a symbolic link would be identified itself, not its target. Gives 0 when the
  // entry can't be looked up.
  ino_t inode() const {
    struct stat st {};
    return ::lstat(entry().c_str(), &st) == 0 ? st.st_ino : 0;
  }

  testkit::TempDir tmp_;
  shell::FakeApp app_{shell::test_config()};
  ApplySeams seams_;
};

TEST_F(SchedulerApply, AddsAndRemovesTheEntryOnlyWhenNeeded) {
  apply_with(false);
  EXPECT_FALSE(fs::exists(tmp_ / "config/autostart")) << "nothing to remove makes nothing";

  apply_with(true);
  ASSERT_TRUE(fs::is_regular_file(entry()));
  EXPECT_NE(testkit::read_file(entry()).find("Exec=\"/opt/quorvel/bin/quorvel-desktop\" --background"),
            std::string::npos);

  // Already registered: the entry, even one the user edited, is left as it is.
  testkit::write_file(entry(), "[Desktop Entry]\nType=Application\nExec=edited\n");
  // Taken after the hand edit. A replaced file would show up as another inode, and a rewrite in
  // place, which keeps the inode, as changed text.
  const ino_t before = inode();
  apply_with(true);
  EXPECT_EQ(inode(), before);
  EXPECT_EQ(testkit::read_file(entry()), "[Desktop Entry]\nType=Application\nExec=edited\n");

  apply_with(false);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_TRUE(fs::exists(tmp_ / "config/autostart"));
}

TEST_F(SchedulerApply, AnUnreadableEntryIsTriedAndTheTrayStillSet) {
  // A folder in the entry's place: whether it is registered can't be told.
  fs::create_directories(entry() / "inside");
  // The entry can't be written over a folder, yet the same call must still hide the icon.
  apply_with(true, false);
  EXPECT_TRUE(fs::is_directory(entry() / "inside")) << "never written through or removed";
  EXPECT_FALSE(tray_shown());
  apply_with(false, true);
  EXPECT_TRUE(fs::is_directory(entry() / "inside")) << "not known to be registered: left alone";
  EXPECT_TRUE(tray_shown());
}

TEST_F(SchedulerApply, TheIconFollowsTheSettingWithoutAState) {
  // This app has no AppState managed, unlike app_. The icon must still follow menu_bar both ways,
  // while open_at_login, though true, creates no autostart folder.
  shell::FakeApp bare{shell::test_config()};
  ASSERT_TRUE(tray::install(bare));
  Background b;
  b.open_at_login = true;
  b.menu_bar = false;
  apply(bare, b, true, seams_);
  bare.run_pending();
  EXPECT_FALSE(bare.tray()->visible);
  b.menu_bar = true;
  apply(bare, b, true, seams_);
  bare.run_pending();
  EXPECT_TRUE(bare.tray()->visible);
  EXPECT_FALSE(fs::exists(tmp_ / "config/autostart"));
}

}  // namespace
}  // namespace scheduler_apply_test
}  // namespace quorvel::desktop::background
