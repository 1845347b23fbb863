/*
 * Exercises the fake application back end that stands in for a real window system: windows and
 * their close requests, events sent from several threads, the exit code of the main loop, and
 * sending after the application is gone. Sent events and posted work wait in the application until
 * its loop is run, so each test runs it before looking at what arrived. Threads touch the
 * application only through its sending and posting calls or an event line.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "quorvel/desktop/shell/fake_app.h"

namespace quorvel::desktop::shell {
namespace fake_app_test {

TEST(FakeApp, WindowsAreMadeOnceShownHiddenAndClosedUnlessTheHandlerHidesThem) {
  FakeApp app(test_config());
  ASSERT_TRUE(app.create_window(*app.config().window("main")));
  EXPECT_FALSE(app.create_window(*app.config().window("main")));
  EXPECT_FALSE(app.visible("main"));
  app.show("main");
  app.focus("main");
  EXPECT_TRUE(app.window("main")->focused);

  bool hide_on_close = true;
  std::vector<WindowEvent> seen;
  app.on_window_event([&](std::string_view label, WindowEvent e) {
    seen.push_back(e);
    // Hiding from inside the handler is what keeps the window: the second request below reaches
    // the handler too, but nothing hides the window, so it is removed.
    if (e == WindowEvent::close_requested && hide_on_close) app.hide(label);
  });
  app.simulate("main", WindowEvent::close_requested);
  EXPECT_TRUE(app.has_window("main"));
  EXPECT_FALSE(app.visible("main"));
  app.show("main");
  hide_on_close = false;
  app.simulate("main", WindowEvent::close_requested);
  EXPECT_FALSE(app.has_window("main"));
  EXPECT_EQ(seen.size(), 2u);
}

TEST(FakeApp, EventsReachTheirLabelInTheOrderEachThreadSentThem) {
  FakeApp app(test_config());
  ASSERT_TRUE(app.create_window(*app.config().window("main")));
  ASSERT_TRUE(app.create_window(menubar_window()));
  app.emit_to("main", "open-tab", "\"storage\"");
  app.emit_to("menubar", "panel-shown", "null");
  app.emit("report-changed", R"({"auto":true})");
  // A payload that is not valid JSON reaches no window, so the list below has no "bad" entry.
  app.emit("bad", "{not json");
  app.run_pending();
  EXPECT_EQ(app.events(), (std::vector<SentEvent>{{"main", "open-tab", "\"storage\""},
                                                  {"menubar", "panel-shown", "null"},
                                                  {"main", "report-changed", R"({"auto":true})"},
                                                  {"menubar", "report-changed", R"({"auto":true})"}}));

  constexpr int kThreads = 8, kEach = 1000;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&app, t] {
      for (int i = 0; i < kEach; ++i) app.emit_to("main", "n", std::to_string(t * kEach + i));
    });
  }
  // The flag is posted once every sender has been joined, so it queues behind all their events;
  // when it is seen, they have all been delivered.
  std::atomic<bool> joined{false};
  std::thread joiner([&] {
    for (auto& s : senders) s.join();
    app.post([&] { joined = true; });
  });
  ASSERT_TRUE(app.run_until([&] { return joined.load(); }));
  joiner.join();
  std::vector<int> last(kThreads, -1);
  int seen = 0;
  for (const auto& e : app.events()) {
    if (e.event != "n") continue;
    int n = std::stoi(e.payload);
    // A payload holds thread and position: 3042 is thread 3, position 42. Strictly rising
    // positions rule out reordering and repeats within a thread, and the total of 8,000 rules out
    // losses.
    EXPECT_GT(n % kEach, last[n / kEach]);
    last[n / kEach] = n % kEach;
    ++seen;
  }
  EXPECT_EQ(seen, kThreads * kEach);
}

TEST(FakeApp, RunEndsWithTheExitCodeAfterWorkPostedBeforeIt) {
  FakeApp app(test_config());
  int ran = 0;
  std::thread other([&] {
    app.post([&] { ++ran; });
    // The exit is itself posted work, queued behind the increment, so the loop has to run that
    // first.
    app.post([&] { app.exit(3); });
  });
  EXPECT_EQ(app.run(), 3);
  other.join();
  EXPECT_EQ(ran, 1);
}

// A thread that outlives the application keeps its event line: what it sends while the
// application lives arrives, what it sends after is dropped, and nothing touches freed memory.
TEST(FakeApp, TheEventLineOutlivesTheApplicationAndDropsWhatComesAfter) {
  auto app = std::make_unique<FakeApp>(test_config());
  ASSERT_TRUE(app->create_window(*app->config().window("main")));
  auto line = app->event_line();
  line->emit("space-check", "1");
  line->emit_to("main", "space-check", "2");
  line->notify("title", "body");
  app->run_pending();
  EXPECT_EQ(app->events().size(), 2u);
  EXPECT_EQ(app->notifications().size(), 1u);

  std::atomic<bool> stop{false};
  std::thread sender([&] {
    while (!stop) line->emit("space-check", "3");
  });
  // The application is destroyed while the sender is still emitting; stopping the sender first
  // would leave that overlap untested.
  app.reset();
  stop = true;
  sender.join();
  line->emit("space-check", "4");
  line->notify("title", "body");
}

}  // namespace fake_app_test
}  // namespace quorvel::desktop::shell
