// The tray, the panel and the windows on the recording back end: what a click, a menu choice
// or a scan's summary leaves on the windows, the tray icon, the Dock and the events.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/background.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "quorvel/desktop/tray.h"
#include "testkit.h"

namespace quorvel::desktop {
namespace tray_test {
namespace {

using shell::FakeApp;
using shell::Position;
using shell::ScreenArea;
using shell::SentEvent;
using shell::TrayRect;
using shell::Units;
using shell::WindowEvent;

// The menu's ids and labels, a separator as "|".
std::vector<std::string> menu_of(const shell::FakeTray& tray) {
  // Each item becomes "id:label", as in "scan:Scan now". An item with an empty id is taken for a
  // separator.
  std::vector<std::string> out;
  for (const auto& item : tray.icon.menu) out.push_back(item.id.empty() ? "|" : item.id + ":" + item.label);
  return out;
}

// With no width or height the icon shrinks to a point: its centre is x itself and its lower edge
// is y.
TrayRect physical_point(double x, double y) { return {x, y, Units::physical, 0, 0, Units::physical}; }

// Every case gets its own back end with the main window made and shown but no tray icon. Cases
// that need the icon call install() themselves, and what the tray code posts takes effect only
// when settle() runs the queue.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = AppState::load(adapters::Context::for_home(tmp_ / "home"), tmp_ / "data");
    ASSERT_TRUE(state) << state.error();
    app_.manage(std::shared_ptr<AppState>(std::move(*state)));
    ASSERT_TRUE(app_.create_window(*app_.config().window("main")));
    app_.show("main");
  }
  // The hooks live outside the fixture and some capture a case's locals by reference. Clearing
  // them here keeps a later case from calling into a stack frame that is gone.
  void TearDown() override { background::install({}); }

  void set_language(std::string language) {
    app_.state()->settings.with([&](Settings& s) { s.language = std::move(language); });
  }
  void install() {
    ASSERT_TRUE(tray::install(app_));
  }
  // Runs what the calls posted to the main loop.
  void settle() { app_.run_pending(); }
  std::vector<SentEvent> events() const { return app_.events(); }
  // This is a copy of the window as it stands at the call, so it has to be fetched again after
  // each settle() to see a change.
  shell::FakeWindow window(std::string_view label) const { return app_.window(label).value(); }

  // Declared before the program and so destroyed after it: the directory outlives the app that
  // holds the state loaded from it.
  testkit::TempDir tmp_;
  FakeApp app_{shell::test_config()};
};

TEST_F(TrayTest, InstallMakesTheIconWithItsMenuInTheSettingsLanguage) {
  install();
  auto tray = app_.tray().value();
  EXPECT_EQ(tray.icon.id, "quorvel");
  EXPECT_EQ(tray.tooltip, "Quorvel");
  EXPECT_EQ(tray.title, std::nullopt);
  EXPECT_TRUE(tray.visible);
  EXPECT_TRUE(tray.icon.template_image);
  // A 64 x 64 PNG.
  ASSERT_GT(tray.icon.image_png.size(), 24u);
  EXPECT_EQ(tray.icon.image_png.substr(1, 3), "PNG");
  // In a PNG the 8-byte signature and the 8 bytes of chunk length and type come first, so width
  // and height lie at offset 16, each as four big-endian bytes. 0x40 is 64. The explicit length 8
  // is needed because the literal contains zero bytes.
  EXPECT_EQ(tray.icon.image_png.substr(16, 8), std::string_view("\0\0\0\x40\0\0\0\x40", 8));
  EXPECT_EQ(menu_of(tray), (std::vector<std::string>{"open:Open Quorvel", "scan:Scan now", "|", "quit:Quit Quorvel"}));
  EXPECT_FALSE(tray::install(app_)) << "there is one tray icon";
}

TEST_F(TrayTest, TheLanguageIsTheSettingOrForSystemTheHooksAnswer) {
  int asked = 0;
  background::install({[&] {
    ++asked;
    return std::string("de");
  }});
  struct Case {
    std::string setting;
    std::string language;
    int asked;
  };
  // The counter shows that the hook is asked once for "system" and not at all for a fixed setting.
  // An unknown "xx" passes through unchanged; the fall back to English happens later, when a text
  // is looked up.
  for (const auto& c : std::vector<Case>{{"system", "de", 1}, {"fr", "fr", 0}, {"xx", "xx", 0}}) {
    asked = 0;
    set_language(c.setting);
    EXPECT_EQ(tray::language(app_), c.language) << c.setting;
    EXPECT_EQ(asked, c.asked) << c.setting;
  }
  background::install({});
  set_language("system");
  EXPECT_EQ(tray::language(app_), "en") << "until the background work installs its hook";
}

TEST_F(TrayTest, TheMenuSpeaksTheSystemLanguageAndFallsBackToEnglish) {
  background::install({[] { return std::string("de"); }});
  install();
  EXPECT_EQ(menu_of(*app_.tray()),
            (std::vector<std::string>{"open:Quorvel öffnen", "scan:Jetzt scannen", "|", "quit:Quorvel beenden"}));

  // A program takes only one tray icon, so the second language needs a second program. It shares
  // the state of the first, which is how the setting changed on `app_` reaches it.
  FakeApp other(shell::test_config());
  other.manage(app_.state());
  set_language("xx");
  ASSERT_TRUE(tray::install(other));
  EXPECT_EQ(menu_of(*other.tray()), (std::vector<std::string>{"open:Open Quorvel", "scan:Scan now", "|", "quit:Quit Quorvel"}));
}

TEST_F(TrayTest, TheFirstClickMakesAndShowsThePanelTheSecondHidesItWithoutAnEvent) {
  install();
  EXPECT_FALSE(app_.has_window("menubar")) << "made on first use only";
  app_.click_tray(physical_point(800, 0));
  settle();
  auto panel = window("menubar");
  EXPECT_EQ(panel.config.page, "index.html?view=menubar");
  EXPECT_EQ(panel.config.title, "Quorvel");
  EXPECT_EQ(panel.config.size, (shell::Size{408, 568}));
  // `config.visible` is what the window was created with, while `visible` below is its present
  // state. Being made hidden lets the panel be placed before it is seen.
  EXPECT_FALSE(panel.config.visible) << "made hidden";
  EXPECT_FALSE(panel.config.decorations);
  EXPECT_TRUE(panel.config.skip_taskbar);
  EXPECT_TRUE(panel.visible);
  EXPECT_TRUE(panel.focused);
  EXPECT_EQ(events(), (std::vector<SentEvent>{{"menubar", "panel-shown", "null"}}));

  app_.click_tray(physical_point(800, 0));
  settle();
  EXPECT_FALSE(window("menubar").visible);
  // The count is still 1 from the first showing, so hiding sent no event of its own.
  EXPECT_EQ(events().size(), 1u);

  app_.click_tray(physical_point(800, 0));
  settle();
  EXPECT_TRUE(window("menubar").visible);
  EXPECT_EQ(events().size(), 2u) << "each showing tells the panel";
}

TEST_F(TrayTest, ThePanelHidesWhenItLosesTheFocus) {
  install();
  std::vector<std::string> heard;
  app_.on_window_event([&](std::string_view label, WindowEvent) { heard.emplace_back(label); });
  app_.click_tray(physical_point(800, 0));
  settle();
  ASSERT_TRUE(window("menubar").visible);
  // Where focus follows the pointer, the panel shown away from it loses the focus at once.
  app_.simulate("menubar", WindowEvent::focus_lost);
  EXPECT_TRUE(window("menubar").visible) << "a loss right after showing is the pointer's, not the user's";
  // The grace is measured in real time, so the test really has to sleep past it. The 50 ms on top
  // keep the second loss clearly outside.
  std::this_thread::sleep_for(tray::kPanelGrace + std::chrono::milliseconds(50));
  app_.focus("menubar");
  app_.simulate("menubar", WindowEvent::focus_lost);
  EXPECT_FALSE(window("menubar").visible);
  // One entry for each simulated loss, including the one that the grace kept from hiding the
  // panel.
  EXPECT_EQ(heard, (std::vector<std::string>{"menubar", "menubar"})) << "the program's own handler still hears it";
  // Losing the focus hides the panel alone; main gets the same event and stays.
  app_.simulate("main", WindowEvent::focus_lost);
  EXPECT_TRUE(window("main").visible);
}

TEST_F(TrayTest, APanelThatCannotBeMadeShowsTheMainWindow) {
  install();
  tray::hide_main(app_);
  settle();
  // Hidden, minimised and without its Dock entry, main is as far away as it can be, so the checks
  // below show that the fallback undoes all three.
  app_.minimise("main");
  ASSERT_FALSE(app_.dock());
  app_.refuse_windows("menubar");
  app_.click_tray(physical_point(800, 0));
  settle();
  auto main = window("main");
  EXPECT_TRUE(main.visible);
  EXPECT_FALSE(main.minimised);
  EXPECT_TRUE(main.focused);
  EXPECT_TRUE(app_.dock());
  // No panel was shown, so no "panel-shown" may be sent either.
  EXPECT_TRUE(events().empty());
}

// The panel's corner for a click, from the icon's place and the panel's scale factor.
TEST(TrayPlacement, ThePanelIsCentredUnderTheIconInPhysicalPixels) {
  // The corner is the icon's centre less half the panel's width, 204 x scale, and the icon's lower
  // edge. Logical values are multiplied by the scale first, place and size each by their own unit.
  // With an area given, the result is then moved inside it.
  struct Case {
    const char* name;
    TrayRect icon;
    double scale;
    std::optional<ScreenArea> area;
    Position corner;
  };
  const double nan = std::nan("");
  // The area starts below a 27 pixel bar and ends at 27 + 973 = 1000, so the panel's top lies
  // between 27 and 1000 - 568 = 432, and its left edge between 0 and 1600 - 408 = 1192.
  const ScreenArea screen{0, 27, 1600, 973};
  // With mixed units, 500 x 1.5 + 40 / 2 - 306 = 464 and 10 x 1.5 + 30 = 45. A scale of 0 or one
  // that is not a number counts as 2: 1000 + 20 - 408 = 612. Without an area nothing is clamped,
  // so -186 stays negative. At scale 2 the panel is 816 wide, and 3200 - 816 = 2384.
  const std::vector<Case> cases = {
      // 2 x (100 + 22 / 2) - 204 x 2; 2 x 24
      {"logical at 2", {100, 0, Units::logical, 22, 24, Units::logical}, 2.0, std::nullopt, {-186, 48}},
      // 1000 + 33 / 2 - 306 = 710.5, rounded up
      {"physical at 1.5", {1000, 0, Units::physical, 33, 37, Units::physical}, 1.5, std::nullopt, {711, 37}},
      {"logical place, physical size", {500, 10, Units::logical, 40, 30, Units::physical}, 1.5, std::nullopt, {464, 45}},
      {"unreadable scale", {1000, 0, Units::physical, 40, 40, Units::physical}, 0.0, std::nullopt, {612, 40}},
      {"scale not a number", {1000, 0, Units::physical, 40, 40, Units::physical}, nan, std::nullopt, {612, 40}},
      {"a click point", {1200, 0, Units::physical, 0, 0, Units::physical}, 1.0, std::nullopt, {996, 0}},
      {"inside the work area", {800, 40, Units::physical, 0, 0, Units::physical}, 1.0, screen, {596, 40}},
      {"below a top bar", {800, 5, Units::physical, 0, 0, Units::physical}, 1.0, screen, {596, 27}},
      {"off the right edge", {1590, 40, Units::physical, 0, 0, Units::physical}, 1.0, screen, {1192, 40}},
      {"off the left edge", {30, 40, Units::physical, 0, 0, Units::physical}, 1.0, screen, {0, 40}},
      {"off the bottom", {800, 990, Units::physical, 0, 0, Units::physical}, 1.0, screen, {596, 432}},
      // What any program on the session bus may send as a click point.
      {"far off every screen", {-2147483648.0, 2147483647.0, Units::physical, 0, 0, Units::physical}, 1.0, screen,
       {0, 432}},
      {"right edge at scale 2", {3190, 40, Units::physical, 0, 0, Units::physical}, 2.0,
       ScreenArea{0, 0, 3200, 2000}, {2384, 40}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tray::panel_place(c.icon, c.scale, c.area), c.corner) << c.name;

    // The same through a click on the tray icon.
    FakeApp app(shell::test_config());
    ASSERT_TRUE(tray::install(app));
    // Scale and work area are set before the click because the panel is made and placed only by
    // that click. This program has been given no state, so installing and placing must work
    // without one.
    app.set_scale("menubar", c.scale);
    app.set_work_area(c.area);
    app.click_tray(c.icon);
    app.run_pending();
    EXPECT_EQ(app.window("menubar").value().position, c.corner) << c.name;
  }
}

TEST_F(TrayTest, MenuItemsOpenScanAndQuit) {
  install();
  tray::hide_main(app_);
  app_.click_tray(physical_point(800, 0));
  settle();
  ASSERT_TRUE(window("menubar").visible);
  ASSERT_FALSE(app_.dock());

  app_.choose_tray_item("scan");
  settle();
  EXPECT_TRUE(window("main").visible);
  EXPECT_TRUE(window("main").focused);
  EXPECT_FALSE(window("menubar").visible);
  EXPECT_TRUE(app_.dock());
  auto sent = events();
  // The first event is the "panel-shown" of the click above, the second the scan request.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], (SentEvent{"main", "tray-scan", "null"})) << "to main only";

  tray::hide_main(app_);
  settle();
  app_.choose_tray_item("open");
  settle();
  EXPECT_TRUE(window("main").visible);
  EXPECT_EQ(events().size(), 2u);

  // An id the menu does not know must change nothing; above all it must not end the program.
  app_.choose_tray_item("something else");
  settle();
  EXPECT_EQ(app_.exit_code(), std::nullopt);
  app_.choose_tray_item("quit");
  // No settle() comes before this check: quitting sets the exit code within the call itself.
  EXPECT_EQ(app_.exit_code(), 0);
}

TEST_F(TrayTest, MainWindowAndDock) {
  install();
  tray::hide_main(app_);
  settle();
  EXPECT_FALSE(window("main").visible);
  EXPECT_FALSE(app_.dock());

  app_.minimise("main");
  tray::show_main(app_);
  settle();
  EXPECT_TRUE(window("main").visible);
  EXPECT_FALSE(window("main").minimised);
  EXPECT_TRUE(window("main").focused);
  EXPECT_TRUE(app_.dock());

  tray::dock(app_, false);
  settle();
  EXPECT_FALSE(app_.dock());
  tray::dock(app_, true);
  settle();
  EXPECT_TRUE(app_.dock());

  // A main window that was closed is made again, as the configuration declares it.
  app_.simulate("main", WindowEvent::close_requested);
  ASSERT_FALSE(app_.has_window("main"));
  tray::show_main(app_);
  settle();
  ASSERT_TRUE(app_.has_window("main"));
  EXPECT_TRUE(window("main").visible);
  EXPECT_EQ(window("main").config.page, app_.config().window("main")->page);
}

TEST_F(TrayTest, HidingTheTrayIconBringsTheDockBackAndHidesThePanel) {
  install();
  tray::hide_main(app_);
  app_.click_tray(physical_point(800, 0));
  settle();
  ASSERT_TRUE(window("menubar").visible);

  tray::set_visible(app_, false);
  settle();
  EXPECT_FALSE(app_.tray()->visible);
  EXPECT_TRUE(app_.dock());
  EXPECT_FALSE(window("menubar").visible);

  // Hiding the icon has just turned the Dock on, so it is turned off again here. Otherwise the
  // last check could not tell whether showing the icon had touched it.
  tray::dock(app_, false);
  tray::set_visible(app_, true);
  settle();
  EXPECT_TRUE(app_.tray()->visible);
  EXPECT_FALSE(app_.dock()) << "showing the icon leaves the Dock alone";
}

TEST(TrayWithoutIcon, StepsWithoutTheIconStillRun) {
  FakeApp app(shell::test_config());
  // The panel is made by hand, since without an icon there is no click to make it. That leaves
  // something visible for set_visible to hide.
  ASSERT_TRUE(app.create_window(shell::menubar_window()));
  app.show("menubar");
  app.set_dock(false);
  tray::set_visible(app, false);
  scan::ScanReport report;
  // 5 GB is enough for a title, so show_summary has one to write and must cope with there being no
  // icon to write it on.
  report.totals.safe.bytes = 5'000'000'000;
  tray::show_summary(app, report);
  app.run_pending();
  EXPECT_TRUE(app.dock());
  EXPECT_FALSE(app.visible("menubar"));
  EXPECT_FALSE(app.tray());
}

TEST_F(TrayTest, TheSummaryWritesTheReadyBytesAsTitleAndBothInTheTooltip) {
  struct Case {
    std::string language;
    std::uint64_t ready;
    std::uint64_t review;
    std::optional<std::string> title;
    std::string tooltip;
  };
  // The title depends on the byte count and not on the rounded text: 99'999'999 bytes reads "0.1
  // GB" in the tooltip but gets no title, while 100'000'000 gets one. All rows run on one icon, so
  // their order matters: the last has the "2.0 GB" of the row before it to remove.
  const std::vector<Case> cases = {
      {"en", 12'400'000'000, 3'100'000'000, "12.4 GB", "Quorvel: 12.4 GB ready to clean, 3.1 GB to review"},
      {"en", 99'999'999, 0, std::nullopt, "Quorvel: 0.1 GB ready to clean, 0.0 GB to review"},
      {"en", 100'000'000, 0, "0.1 GB", "Quorvel: 0.1 GB ready to clean, 0.0 GB to review"},
      {"de", 100'000'000, 1'500'000'000, "0,1 GB", "Quorvel: 0,1 GB bereit zum Aufräumen, 1,5 GB zu prüfen"},
      {"xx", 2'000'000'000, 0, "2.0 GB", "Quorvel: 2.0 GB ready to clean, 0.0 GB to review"},
      // A smaller result removes the earlier title.
      {"en", 0, 0, std::nullopt, "Quorvel: 0.0 GB ready to clean, 0.0 GB to review"},
  };
  install();
  for (const auto& c : cases) {
    set_language(c.language);
    scan::ScanReport report;
    report.totals.safe.bytes = c.ready;
    report.totals.review.bytes = c.review;
    // The blocked bytes are large on purpose of the check: 7 GB added to either figure would show
    // at once in the title or the tooltip.
    report.totals.blocked.bytes = 7'000'000'000;
    tray::show_summary(app_, report);
    settle();
    EXPECT_EQ(app_.tray()->title, c.title) << c.ready;
    EXPECT_EQ(app_.tray()->tooltip, c.tooltip) << c.ready;
  }
}

TEST_F(TrayTest, ASummaryFromAScanThreadIsCarriedOutOnTheMainLoop) {
  install();
  scan::ScanReport report;
  report.totals.safe.bytes = 3'000'000'000;
  std::thread scan([&] { tray::show_summary(app_, report); });
  // Joining first means the call has fully returned, so an unchanged title shows that the work was
  // posted and not done on the scan's thread.
  scan.join();
  EXPECT_EQ(app_.tray()->title, std::nullopt) << "not yet: the main loop has not run";
  settle();
  EXPECT_EQ(app_.tray()->title, "3.0 GB");
}

}  // namespace
}  // namespace tray_test
}  // namespace quorvel::desktop
