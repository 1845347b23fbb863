// Notifications and the folder dialog on the recording back end: what later work sends is
// recorded in order, and the page's folder call is granted to the main window only and
// answered with a list of paths or null.
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "quorvel/desktop/shell/fake_app.h"
#include "quorvel/desktop/shell/folders.h"
#include "quorvel/desktop/shell/gate.h"

namespace quorvel::desktop::shell {
namespace shell_plugins_test {

TEST(FakeNotifications, AreRecordedInOrderFromAnyThread) {
  FakeApp app(test_config());
  app.notify("12.4 GB is ready to clean", "Found by your daily scan · click to clean");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&app, t] {
      for (int i = 0; i < 50; ++i) app.notify(std::to_string(t), std::to_string(i));
    });
  }
  for (auto& t : threads) t.join();
  auto sent = app.notifications();
  ASSERT_EQ(sent.size(), 201u);
  EXPECT_EQ(sent[0], (Notification{"12.4 GB is ready to clean", "Found by your daily scan · click to clean"}));
  std::vector<int> next(4, 0);
  for (std::size_t i = 1; i < sent.size(); ++i) {
    int t = std::stoi(sent[i].title);
    EXPECT_EQ(sent[i].body, std::to_string(next[t]++));
  }
}

class FolderCall : public ::testing::Test {
 protected:
  // Makes the call from the window `label` with its configured grant and runs the main loop
  // until it is answered.
  std::optional<Reply> call(std::string_view label) {
    std::optional<Reply> got;
    open_folders(app_, label, app_.config().grant(label), Resolver([&](Reply r) { got.emplace(std::move(r)); }));
    app_.run_pending();
    return got;
  }

  FakeApp app_{test_config()};
};

TEST_F(FolderCall, OnlyTheMainWindowMayOpenTheDialog) {
  app_.set_folder_choice(std::vector<std::string>{"/home/u/src"});
  for (std::string_view label : {"menubar", "other", ""}) {
    auto refused = call(label);
    ASSERT_TRUE(refused) << label;
    EXPECT_FALSE(refused->ok());
    EXPECT_EQ(refused->text(), not_allowed("open_folders", label));
  }
  EXPECT_TRUE(app_.folder_dialogs().empty());
  auto granted = call("main");
  ASSERT_TRUE(granted && granted->ok());
  EXPECT_EQ(granted->text(), R"(["/home/u/src"])");
  EXPECT_EQ(app_.folder_dialogs(), std::vector<std::string>{"main"});
}

TEST_F(FolderCall, TheAnswerIsAListOfPathsOrNullWhenCancelled) {
  struct Case {
    std::optional<std::vector<std::string>> choice;
    std::string reply;
  };
  const Case cases[] = {
      {std::nullopt, "null"},
      {std::vector<std::string>{}, "[]"},
      {std::vector<std::string>{"/a", "/b c"}, R"(["/a","/b c"])"},
      // Quotes, line feeds and other characters a name may hold arrive as data.
      {std::vector<std::string>{"/x/\"q\"\n\\", "/ü"}, R"(["/x/\"q\"\n\\","/ü"])"},
      // A path that is not UTF-8 can't be written to the page and is left out.
      {std::vector<std::string>{"/bad\xff", "/ok"}, R"(["/ok"])"},
  };
  for (const auto& c : cases) {
    app_.set_folder_choice(c.choice);
    auto got = call("main");
    ASSERT_TRUE(got && got->ok());
    EXPECT_EQ(got->text(), c.reply);
  }
}

// The answer comes on the main loop, as a real dialog's does, not within the call.
TEST_F(FolderCall, IsAnsweredOnTheMainLoop) {
  std::optional<Reply> got;
  open_folders(app_, "main", app_.config().grant("main"), Resolver([&](Reply r) { got.emplace(std::move(r)); }));
  EXPECT_FALSE(got);
  app_.run_pending();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text(), "null");
}

}  // namespace shell_plugins_test
}  // namespace quorvel::desktop::shell
