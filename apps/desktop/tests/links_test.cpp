// Deep links on the recording back end: which texts are understood, what an accepted link
// leaves on the main window and its events, the 2 s rule on an injected clock, links from two
// threads at once and the listener's payloads.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "quorvel/desktop/links.h"
#include "quorvel/desktop/scan_state.h"
#include "quorvel/desktop/shell/fake_app.h"

namespace quorvel::desktop {
namespace links_test {
namespace {

using links::Action;
using links::Link;
using shell::FakeApp;
using shell::SentEvent;
using namespace std::chrono_literals;

// One text and what parse must make of it; an empty expected means the text is refused.
struct GrammarCase {
  std::string text;
  std::optional<Link> expected;
};

TEST(LinksGrammar, UnderstoodTextsAndTheirNeighbours) {
  const Link scan{Action::scan, {}};
  const Link clean{Action::clean, {}};
  auto tab = [](std::string name) { return Link{Action::open_tab, std::move(name)}; };
  // Most texts differ from a neighbour by one detail, so each pair marks an edge. One slash at the
  // very end is dropped, so "open?tab=devices/" still gives devices, but a second slash, or one
  // before the question mark, refuses the text. Upper case is refused in the scheme, the action,
  // the key and the tab's name. A bare "open" falls back to storage, while an empty "tab=" does
  // not.
  const std::vector<GrammarCase> cases = {
      {"quorvel://scan", scan},
      {"quorvel://scan/", scan},
      {"quorvel://scan//", std::nullopt},
      {"quorvel://scan?", std::nullopt},
      {"quorvel://scan?now", std::nullopt},
      {"quorvel://Scan", std::nullopt},
      {"quorvel://clean", clean},
      {"quorvel://clean#now", std::nullopt},
      {"quorvel://open", tab("storage")},
      {"quorvel://open/", tab("storage")},
      {"quorvel://open?tab=storage", tab("storage")},
      {"quorvel://open?tab=worktrees", tab("worktrees")},
      {"quorvel://open?tab=sessions", tab("sessions")},
      {"quorvel://open?tab=devices", tab("devices")},
      {"quorvel://open?tab=devices/", tab("devices")},
      {"quorvel://open?tab=Sessions", std::nullopt},
      {"quorvel://open?tab=", std::nullopt},
      {"quorvel://open?", std::nullopt},
      {"quorvel://open?tab=sessions&x=1", std::nullopt},
      {"quorvel://open?tab=devices?x", std::nullopt},
      {"quorvel://open?tab=history", std::nullopt},
      {"quorvel://open/?tab=devices", std::nullopt},
      {"quorvel://open?Tab=devices", std::nullopt},
      {"quorvel://", std::nullopt},
      {"quorvel:///", std::nullopt},
      {"quorvel:scan", std::nullopt},
      {"QUORVEL://scan", std::nullopt},
      {"xquorvel://scan", std::nullopt},
      {"quorvel://scan\n", std::nullopt},
      {std::string("quorvel://scan\0", 15), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(links::parse(c.text), c.expected) << c.text;
  }
}

TEST(LinksGrammar, TheRestIsAtMost96BytesAfterItsTrailingSlash) {
  // "open?tab=" is 9 bytes, so 87 more make exactly 96, the longest rest that is taken.
  const std::string rest96 = "open?tab=" + std::string(87, 'x');
  ASSERT_EQ(rest96.size(), 96u);
  struct Case {
    std::string text;
    bool shaped;
  };
  // The slash is dropped before the rest is measured: 96 bytes and a slash pass, while 97 bytes
  // fail with or without one.
  const std::vector<Case> cases = {
      {"quorvel://" + rest96, true},
      {"quorvel://" + rest96 + "/", true},
      {"quorvel://" + rest96 + "x", false},
      {"quorvel://" + rest96 + "x/", false},
  };
  // split judges the shape alone and parse also wants a known tab, so even the two well-shaped
  // texts end as no link.
  for (const auto& c : cases) {
    auto parts = links::split(c.text);
    EXPECT_EQ(parts.has_value(), c.shaped) << c.text.size();
    if (parts) {
      EXPECT_EQ(parts->action, "open");
      // The query starts after the 5 bytes of "open?" and carries no closing slash, so both
      // accepted texts give the same 91 bytes.
      EXPECT_EQ(parts->query, std::string_view(rest96).substr(5));
    }
    EXPECT_EQ(links::parse(c.text), std::nullopt);
  }
}

// The time of the last accepted link lives in the global links::LAST, which outlasts a test. It is
// cleared before and after each one, or a link accepted in one test could make the next drop its
// first.
class LinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    *links::LAST.lock() = std::nullopt;
    // The window exists but starts hidden, so finding it visible later proves that a link showed
    // it.
    ASSERT_TRUE(app_.create_window(*app_.config().window("main")));
    app_.hide("main");
  }
  void TearDown() override { *links::LAST.lock() = std::nullopt; }

  // Handles `texts` at `at` after the test's start and runs what it posted.
  void handle_at(const std::vector<std::string>& texts, std::chrono::milliseconds at) {
    links::handle(app_, texts, start_ + at);
    app_.run_pending();
  }
  // Returns a copy of everything sent since the fixture was made; nothing here clears that list,
  // so tests compare its size before and after.
  std::vector<SentEvent> events() const { return app_.events(); }
  bool main_shown() const { return app_.window("main")->visible; }

  FakeApp app_{shell::test_config()};
  // Read once for each test, so the offsets given to handle_at share one origin and seconds can
  // pass without sleeping.
  const links::Clock::time_point start_ = links::Clock::now();
};

TEST_F(LinksTest, AnAcceptedLinkShowsMainAndSendsItsEvent) {
  struct Case {
    std::vector<std::string> texts;
    SentEvent event;
  };
  // The payload is JSON text, so a tab's name keeps its quotes and an event with no value carries
  // null. In a list the first understood link wins and the others send nothing: devices followed
  // by scan gives one open-tab event.
  const std::vector<Case> cases = {
      {{"quorvel://scan"}, {"main", "tray-scan", "null"}},
      {{"quorvel://clean"}, {"main", "tray-clean", "null"}},
      {{"quorvel://open"}, {"main", "open-tab", "\"storage\""}},
      {{"quorvel://open?tab=worktrees"}, {"main", "open-tab", "\"worktrees\""}},
      {{"quorvel://scan//", "https://example.com", "quorvel://clean"}, {"main", "tray-clean", "null"}},
      {{"quorvel://open?tab=devices", "quorvel://scan"}, {"main", "open-tab", "\"devices\""}},
  };
  // LAST is not cleared between these cases; the 3 s steps keep each link clear of the 2 s rule.
  auto at = 0ms;
  for (const auto& c : cases) {
    // The case before left the window shown and focused, so it is hidden and minimised again to
    // make this link undo both.
    app_.hide("main");
    app_.minimise("main");
    const auto before = events().size();
    handle_at(c.texts, at);
    at += 3s;
    // Stops the test here when nothing was sent, as back() on an empty list would be undefined.
    ASSERT_EQ(events().size(), before + 1) << c.texts.front();
    EXPECT_EQ(events().back(), c.event);
    EXPECT_TRUE(main_shown());
    EXPECT_FALSE(app_.window("main")->minimised);
    EXPECT_TRUE(app_.window("main")->focused);
    EXPECT_TRUE(app_.dock());
  }
}

TEST_F(LinksTest, NoUnderstoodLinkShowsNothingAndKeepsTheTime) {
  handle_at({}, 0ms);
  handle_at({"quorvel://scan?", "quorvel://open?tab=Sessions"}, 0ms);
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(main_shown());
  EXPECT_FALSE(links::LAST.lock()->has_value());
  // Half a second after the refused texts this link is still accepted, which it could not be if
  // they had set the time.
  handle_at({"quorvel://scan"}, 500ms);
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(LinksTest, ALinkLessThanTwoWholeSecondsAfterTheLastAcceptedIsDropped) {
  struct Case {
    std::string name;
    // Offsets from the start of the test, handled in this order; they may go backwards.
    std::vector<std::chrono::milliseconds> times;
    std::size_t accepted;
  };
  // The gap is cut to whole seconds before it is compared with 2: 1999 ms counts as 1 and is
  // dropped, 2000 ms counts as 2 and is taken. Going from 5 s back to 3 s gives a negative gap,
  // which also drops the link.
  const std::vector<Case> cases = {
      {"1.5 s apart", {0ms, 1500ms}, 1},
      {"2.5 s apart", {0ms, 2500ms}, 2},
      {"1.999 s counts as 1", {0ms, 1999ms}, 1},
      {"exactly 2 s", {0ms, 2000ms}, 2},
      {"at the same time", {0ms, 0ms}, 1},
      // The dropped link at 1.5 s doesn't renew the time, so 2.5 s is taken.
      {"dropped link keeps the time", {0ms, 1500ms, 2500ms}, 2},
      {"clock gone back", {5s, 3s}, 1},
  };
  for (const auto& c : cases) {
    *links::LAST.lock() = std::nullopt;
    const auto before = events().size();
    for (auto t : c.times) handle_at({"quorvel://scan"}, t);
    EXPECT_EQ(events().size() - before, c.accepted) << c.name;
    for (auto i = before; i < events().size(); ++i) EXPECT_EQ(events()[i].event, "tray-scan") << c.name;
  }
}

// Twenty links clicked at once used to reach the page as several scans: each one accepted
// after the quiet time asked for a scan of its own, though the interface's scan still ran.
TEST_F(LinksTest, AScanLinkJoinsAScanTheInterfaceHasUnderWay) {
  {
    // The scan counts as under way for as long as this object lives, so the block's end is what
    // finishes it.
    commands::InterfaceScan running;
    // The link still brings the window up, but asks for no second scan. The links in this test
    // come 3 s apart, so the 2 s rule can't be what holds an event back.
    handle_at({"quorvel://scan"}, 0ms);
    EXPECT_TRUE(main_shown());
    EXPECT_TRUE(events().empty());
    // Only scan links join it.
    handle_at({"quorvel://open?tab=devices"}, 3s);
    handle_at({"quorvel://clean"}, 6s);
    ASSERT_EQ(events().size(), 2u);
    EXPECT_EQ(events()[0].event, "open-tab");
    EXPECT_EQ(events()[1].event, "tray-clean");
  }
  // With the scan over, the same link sends its own event again.
  handle_at({"quorvel://scan"}, 9s);
  ASSERT_EQ(events().size(), 3u);
  EXPECT_EQ(events()[2].event, "tray-scan");
}

TEST_F(LinksTest, OfLinksFromManyThreadsAtOnceOneIsAccepted) {
  constexpr int kThreads = 8;
  // A race may not show in one try, so it is repeated; LAST is cleared for each round, or the
  // rounds after the first would fall within the quiet time.
  for (int round = 0; round < 20; ++round) {
    *links::LAST.lock() = std::nullopt;
    const auto before = events().size();
    // Holds every thread until the eighth has arrived, so that the calls overlap as much as they
    // can.
    std::latch ready(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        ready.arrive_and_wait();
        links::handle(app_, {"quorvel://scan"});
      });
    }
    for (auto& t : threads) t.join();
    // The threads only call handle; what it posted runs here, on the test's own thread, once they
    // have all ended.
    app_.run_pending();
    ASSERT_EQ(events().size() - before, 1u) << "round " << round;
  }
}

TEST_F(LinksTest, TheListenerTakesAJsonListOfTextsOnly) {
  struct Case {
    std::string payload;
    std::optional<std::string> event;
  };
  // One element that is not a text refuses the whole list, even with a good link after it, while a
  // text that is no link is merely passed over. A bare text, an object, an unclosed list and an
  // empty payload send nothing.
  const std::vector<Case> cases = {
      {R"(["quorvel://scan"])", "tray-scan"},
      {R"(["quorvel://nothing", "quorvel://clean"])", "tray-clean"},
      {R"("quorvel://scan")", std::nullopt},
      {R"([1, "quorvel://scan"])", std::nullopt},
      {R"([["quorvel://scan"]])", std::nullopt},
      {R"({"url": "quorvel://scan"})", std::nullopt},
      {R"([])", std::nullopt},
      {R"(["quorvel://scan")", std::nullopt},
      {"", std::nullopt},
  };
  // LAST is cleared for each case because the listener is given no time: otherwise a payload that
  // must send nothing could pass just because the link before it was recent.
  for (const auto& c : cases) {
    *links::LAST.lock() = std::nullopt;
    const auto before = events().size();
    links::on_new_links(app_, c.payload);
    app_.run_pending();
    if (c.event) {
      ASSERT_EQ(events().size(), before + 1) << c.payload;
      EXPECT_EQ(events().back().event, *c.event);
    } else {
      EXPECT_EQ(events().size(), before) << c.payload;
    }
  }
}

}  // namespace
}  // namespace links_test
}  // namespace quorvel::desktop
