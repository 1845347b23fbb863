// Start at login as an XDG autostart entry in a temporary XDG_CONFIG_HOME or home folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quorvel/desktop/login_item.h"
#include "testkit.h"

namespace quorvel::desktop {
namespace login_item_test {
namespace {

namespace fs = std::filesystem;

// Each test gets its own configuration folder through the context's environment, so the entries of
// the user who runs the tests are not touched.
class LoginItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = adapters::Context::for_home(tmp_.dir("home"));
    context_.env["XDG_CONFIG_HOME"] = (tmp_ / "config").string();
  }
  fs::path autostart() const { return tmp_ / "config/autostart"; }
  fs::path entry() const { return autostart() / "quorvel-desktop.desktop"; }
  // Sorted because a folder is listed in no fixed order. The folder must exist, or the iterator
  // throws.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(autostart())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // A state that can't be read fails the test and counts as off, so a false from here is an honest
  // "off" only when no failure is reported with it.
  bool on() {
    auto r = login_item::is_enabled(context_);
    EXPECT_TRUE(r) << r.error();
    return r && *r;
  }

  testkit::TempDir tmp_;
  adapters::Context context_;
  const fs::path program_ = "/opt/quorvel/lib/quorvel/quorvel-desktop";
};

TEST_F(LoginItemTest, OnWritesOneEntryOffRemovesOnlyIt) {
  // A neighbour's entry makes the folder exist from the start and shows later that switching off
  // removes one file and not the folder's contents.
  testkit::write_file(autostart() / "other.desktop", "[Desktop Entry]\n");
  EXPECT_FALSE(on());
  ASSERT_TRUE(login_item::enable(context_, program_));
  ASSERT_TRUE(login_item::enable(context_, program_));  // twice leaves one
  EXPECT_TRUE(on());
  EXPECT_EQ(names(), (std::vector<std::string>{"other.desktop", "quorvel-desktop.desktop"}));
  auto text = testkit::read_file(entry());
  // The line feeds at both ends make this match a whole line, so nothing may stand before Exec or
  // after the argument.
  EXPECT_NE(text.find("\nExec=\"/opt/quorvel/lib/quorvel/quorvel-desktop\" --background\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\n", 0), 0u);

  ASSERT_TRUE(login_item::disable(context_));
  ASSERT_TRUE(login_item::disable(context_));  // already off
  EXPECT_FALSE(on());
  EXPECT_EQ(names(), (std::vector<std::string>{"other.desktop"}));
}

TEST_F(LoginItemTest, FolderFromTheEnvironment) {
  struct Case {
    std::optional<std::string> xdg;
    fs::path expected;
  };
  auto home = context_.home;
  // An unset, empty or relative value falls back to .config under the home folder; only an
  // absolute path is used as given.
  const std::vector<Case> cases = {
      {std::nullopt, home / ".config/autostart/quorvel-desktop.desktop"},
      {"", home / ".config/autostart/quorvel-desktop.desktop"},
      {"relative/config", home / ".config/autostart/quorvel-desktop.desktop"},
      {"/x/y", "/x/y/autostart/quorvel-desktop.desktop"},
  };
  for (const auto& c : cases) {
    auto ctx = context_;
    ctx.env.erase("XDG_CONFIG_HOME");
    if (c.xdg) ctx.env["XDG_CONFIG_HOME"] = *c.xdg;
    // Only the path is worked out here, so nothing is written under /x/y.
    EXPECT_EQ(login_item::entry_path(ctx), c.expected) << c.xdg.value_or("(unset)");
  }
  // Without XDG_CONFIG_HOME the folders are made under the home folder.
  context_.env.erase("XDG_CONFIG_HOME");
  ASSERT_TRUE(login_item::enable(context_, program_));
  EXPECT_TRUE(fs::is_regular_file(context_.home / ".config/autostart/quorvel-desktop.desktop"));
}

TEST_F(LoginItemTest, ExecQuotesWhatTheFormatReserves) {
  struct Case {
    std::string program;
    std::string exec;
  };
  // Two layers of escaping add up. Quoting an argument puts a backslash before a quote, dollar,
  // backtick or backslash, and the entry's string format then doubles each backslash. A quote
  // therefore ends up behind two backslashes, and one backslash becomes four. A percent sign is
  // doubled instead, since a single one starts a field code.
  const std::vector<Case> cases = {
      {"/a b/quorvel-desktop", R"(Exec="/a b/quorvel-desktop" --background)"},
      {"/a\"b/q", R"(Exec="/a\\"b/q" --background)"},
      {"/a$HOME/q", R"(Exec="/a\\$HOME/q" --background)"},
      {"/a`x`/q", R"(Exec="/a\\`x\\`/q" --background)"},
      {"/a\\b/q", R"(Exec="/a\\\\b/q" --background)"},
      {"/100%u/q", R"(Exec="/100%%u/q" --background)"},
  };
  for (const auto& c : cases) {
    auto text = login_item::entry_text(c.program);
    ASSERT_TRUE(text) << c.program;
    EXPECT_NE(text->find("\n" + c.exec + "\n"), std::string::npos) << *text;
  }
  // A line feed in the path would begin a second Exec line of its own. The carriage return, the
  // tab and the byte that is not UTF-8 are refused in the same way, and no entry is left behind.
  for (std::string bad : {std::string("/a\nExec=/bin/evil"), std::string("/a\rb"), std::string("/a\xff"), std::string("/a\tb")}) {
    EXPECT_FALSE(login_item::entry_text(bad));
    auto done = login_item::enable(context_, bad);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "the program's path can't be written in a start-up entry");
    EXPECT_FALSE(fs::exists(entry()));
  }
}

TEST_F(LoginItemTest, NeverWritesThroughWhatIsPlantedInItsPlace) {
  auto target = tmp_.file("target", "kept");
  fs::create_directories(autostart());
  // The entry is first written under this temporary name and then renamed. A link already there
  // makes enable fail instead of writing into the link's target.
  fs::create_symlink(target, entry().string() + ".tmp");
  EXPECT_FALSE(login_item::enable(context_, program_));
  EXPECT_EQ(testkit::read_file(target), "kept");
  fs::remove(entry().string() + ".tmp");

  // A link in the entry's place is replaced by the rename, never written through.
  fs::create_symlink(target, entry());
  ASSERT_TRUE(login_item::enable(context_, program_));
  EXPECT_EQ(testkit::read_file(target), "kept");
  // symlink_status looks at the name itself; the plain check follows links and would pass even if
  // the link were still there.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry())));

  fs::remove(entry());
  // Opening a FIFO for reading can wait for a writer for ever, so is_enabled has to answer with an
  // error and not hang. The old entry is removed first because mkfifo fails on a name that exists.
  ASSERT_EQ(mkfifo(entry().c_str(), 0600), 0);
  auto state = login_item::is_enabled(context_);
  ASSERT_FALSE(state);
  EXPECT_NE(state.error().find("not a regular file"), std::string::npos);
}

TEST_F(LoginItemTest, FolderThatCannotBeMadeIsSaid) {
  // A file where the configuration folder should be means that no folder can be made below it. The
  // error names the folder, yet asking for the state still succeeds and says off.
  testkit::write_file(tmp_ / "config", "a file");
  auto done = login_item::enable(context_, program_);
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("config/autostart"), std::string::npos) << done.error();
  EXPECT_FALSE(on());
}

}  // namespace
}  // namespace login_item_test
}  // namespace quorvel::desktop
