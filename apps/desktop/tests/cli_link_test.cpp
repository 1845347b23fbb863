// The command-line tool's link: its state for what may stand at `.local/bin/quorvel`, which old
// links are replaced and what is left alone, a program without a tool beside it, and the
// system's text when the home folder can't take the link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <vector>

#include "system_desk.h"
#include "testkit.h"

namespace quorvel::desktop::commands {
namespace {

namespace fs = std::filesystem;
using systemtest::Desk;

// An installed program in a temporary tree (`lib/quorvel/` holding both programs), the link
// that names its executable, and a desktop over a temporary home.
class CliLinkTest : public ::testing::Test {
 protected:
  // The tool is looked for beside what `exe` resolves to: `exe` sits at the root of the tree, yet
  // the tests expect `lib/quorvel/quorvel`.
  CliLinkTest() {
    install_.file("lib/quorvel/quorvel-desktop", "program");
    install_.file("lib/quorvel/quorvel", "tool");
    install_.symlink("exe", install_ / "lib/quorvel/quorvel-desktop");
  }

  fs::path tool() const { return install_ / "lib/quorvel/quorvel"; }
  fs::path link() const { return desk_.home / ".local/bin/quorvel"; }
  fs::path exe() const { return install_ / "exe"; }
  CliLink state() const { return cli_link_state(desk_.home.home(), exe()); }
  ops::TextResult<CliLink> install() const { return install_cli_link(*desk_.state, exe()); }
  // The target need not exist, but the link's own place must be free: create_symlink throws on an
  // existing entry, so the loops below clear `.local` before each case.
  void plant_link(const fs::path& target) const {
    fs::create_directories(link().parent_path());
    fs::create_symlink(target, link());
  }
  // The last field is `translocated`, false in each state these tests expect.
  CliLink expected(bool linked, bool occupied) const { return CliLink{tool(), link(), linked, occupied, false}; }

  testkit::TempDir install_;
  Desk desk_;
};

// The link counts as this tool's by the path written in it, not by where it leads: doubled slashes
// compare equal as paths, while a relative link that does reach the tool is reported as occupied.
// Occupied doesn't mean that an install will refuse, since a dangling link ending in
// `Contents/MacOS/quorvel` is occupied here and a link of that form is replaced below.
TEST_F(CliLinkTest, TheStateSaysWhatStandsAtTheLinksPlace) {
  EXPECT_EQ(state(), expected(false, false));
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool linked;
    bool occupied;
  };
  for (const Case& c : std::vector<Case>{
           {"this tool", [&] { plant_link(tool()); }, true, false},
           {"this tool, extra slashes", [&] { plant_link(fs::path(install_.path().native() + "//lib/quorvel//quorvel")); },
            true, false},
           {"a relative link to this tool", [&] { plant_link(fs::relative(tool(), link().parent_path())); }, false, true},
           {"another tool", [&] { plant_link("/usr/local/bin/quorvel"); }, false, true},
           {"a dangling link", [&] { plant_link("/nowhere/Contents/MacOS/quorvel"); }, false, true},
           {"a file", [&] { testkit::write_file(link(), "#!/bin/sh\n"); }, false, true},
           {"a folder", [&] { fs::create_directories(link()); }, false, true},
       }) {
    // remove_all deletes a symlink itself and doesn't follow it, so the tool in `install_`
    // survives for the next case.
    fs::remove_all(desk_.home / ".local");
    c.plant();
    EXPECT_EQ(state(), expected(c.linked, c.occupied)) << c.what;
  }
}

TEST_F(CliLinkTest, AMissingHomeFolderPartIsMadeAndTheLinkPointsAtTheTool) {
  ASSERT_FALSE(fs::exists(desk_.home / ".local"));
  auto made = install();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, expected(true, false));
  EXPECT_EQ(fs::read_symlink(link()), tool());
}

// An old link is recognised by how its target's path ends, such as `lib/quorvel/quorvel` or
// `target/debug/quorvel`, so a target that is gone or relative is replaced too. The first case
// shows that installing over a correct link succeeds again.
TEST_F(CliLinkTest, ALinkToACopyOfTheToolIsReplaced) {
  for (const fs::path& old : {tool(), fs::path("/Applications/Old Quorvel.app/Contents/MacOS/quorvel"),
                              fs::path("/home/dev/quorvel/target/debug/quorvel"), fs::path("/opt/lib/quorvel/quorvel"),
                              fs::path("../../elsewhere/lib/quorvel/quorvel")}) {
    fs::remove_all(desk_.home / ".local");
    plant_link(old);
    auto made = install();
    ASSERT_TRUE(made) << old << ": " << made.error();
    EXPECT_EQ(*made, expected(true, false)) << old;
    EXPECT_EQ(fs::read_symlink(link()), tool()) << old;
  }
}

TEST_F(CliLinkTest, AnythingElseAtTheLinksPlaceIsLeftAlone) {
  const std::string refusal = link().native() + " is something else; it was left alone.";
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  for (const Case& c : std::vector<Case>{
           {"a tool elsewhere", [&] { plant_link("/usr/local/bin/quorvel"); }},
           {"a dangling link", [&] { plant_link("/gone/bin/quorvel"); }},
           {"a relative link", [&] { plant_link("quorvel-old"); }},
           {"a link to a folder", [&] { plant_link(install_.path()); }},
           {"a file", [&] { testkit::write_file(link(), "mine"); }},
           {"a folder", [&] { testkit::write_file(link() / "kept", "mine"); }},
       }) {
    fs::remove_all(desk_.home / ".local");
    c.plant();
    // symlink_status looks at the link itself; status would follow it and report a dangling link
    // as not found.
    const auto before = fs::symlink_status(link()).type();
    auto made = install();
    ASSERT_FALSE(made) << c.what;
    EXPECT_EQ(made.error(), refusal) << c.what;
    EXPECT_EQ(fs::symlink_status(link()).type(), before) << c.what;
  }
  // This reads what the last case planted, so the folder has to stay last in the list.
  EXPECT_EQ(testkit::read_file(link() / "kept"), "mine");
}

TEST_F(CliLinkTest, WithoutAToolBesideTheProgramNothingIsMade) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
  };
  for (const Case& c : std::vector<Case>{
           {"no tool", [&] { fs::remove(tool()); }},
           {"a folder named like the tool", [&] { fs::create_directory(tool()); }},
           {"a dangling link named like the tool", [&] { fs::create_symlink(install_ / "gone", tool()); }},
           {"no executable path", [&] { fs::remove(exe()); }},
       }) {
    // Each case needs the tool's place free, because create_symlink would throw on what the case
    // before left there.
    fs::remove_all(install_ / "lib/quorvel/quorvel");
    c.prepare();
    auto made = install();
    ASSERT_FALSE(made) << c.what;
    EXPECT_EQ(made.error(), "This copy of Quorvel has no command line tool.") << c.what;
    // The refusal has to come before any folder is made in the home.
    EXPECT_FALSE(fs::exists(desk_.home / ".local")) << c.what;
  }
  // The last case removed `exe` and nothing puts it back, so this is the state without an
  // executable path: an empty tool.
  EXPECT_EQ(state().tool, fs::path());
}

TEST_F(CliLinkTest, AHomeThatCantTakeTheLinkGivesTheSystemsText) {
  // With a file where a folder is needed, `.local/bin` can't be made, which gives ENOTDIR, 20 on
  // Linux.
  testkit::write_file(desk_.home / ".local", "a file");
  auto made = install();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Not a directory (os error 20)");

  fs::remove(desk_.home / ".local");
  fs::create_directories(link().parent_path());
  // Without the write bit the folder can still be searched, but no entry can be added to it.
  fs::permissions(link().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  // A process holding CAP_DAC_OVERRIDE, as root usually does, ignores the mode bits and would make
  // the link. "made" then fails the comparison below.
  auto text = testkit::run_without_dac_override([&] {
    auto refused = install();
    return refused ? std::string("made") : refused.error();
  });
  // Write access returns before the checks, so the temporary home can be cleared even if a link
  // was made.
  fs::permissions(link().parent_path(), fs::perms::owner_all);
  EXPECT_EQ(text, "Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(fs::symlink_status(link())));
}

// The commands run over a second desk with its own home, so the expected link is built from
// `desk.home` and not from `link()`. Whole strings are compared, which fixes the order of the keys
// as well.
TEST_F(CliLinkTest, TheCommandsReplyTheStateAsJson) {
  SystemSeams seams;
  seams.self_exe = exe();
  Desk desk(seams);
  const auto json = [&](bool linked) {
    return R"({"tool":")" + tool().native() + R"(","link":")" + (desk.home / ".local/bin/quorvel").native() +
           R"(","linked":)" + (linked ? "true" : "false") + R"(,"occupied":false,"translocated":false})";
  };
  EXPECT_EQ(desk.call("cli_link").value(), json(false));
  EXPECT_EQ(desk.call("install_cli_link").value(), json(true));
  EXPECT_EQ(desk.call("cli_link").value(), json(true));
  // The link made above still stands, yet without the tool the command refuses instead of
  // reporting it as linked.
  fs::remove(tool());
  auto refused = desk.call("install_cli_link");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This copy of Quorvel has no command line tool.");
}

// The bytes 0xFF and 0xFE never occur in valid UTF-8. Each becomes one U+FFFD, written EF BF BD,
// and the rest of the path is kept, so the reply stays valid JSON text.
TEST(CliLinkJson, PathsThatAreNotUtf8AreShownReplaced) {
  core::JsonWriter w;
  write_json(w, CliLink{"/opt/q\xff/quorvel", "/home/\xfe/.local/bin/quorvel", false, true, false});
  EXPECT_EQ(std::move(w).finish().value(),
            "{\"tool\":\"/opt/q\xEF\xBF\xBD/quorvel\",\"link\":\"/home/\xEF\xBF\xBD/.local/bin/quorvel\","
            "\"linked\":false,\"occupied\":true,\"translocated\":false}");
}

}  // namespace
}  // namespace quorvel::desktop::commands
