/*
 * Runs the boundary check and the activity check on real temporary folders, child processes and,
 * in one test, a mounted volume, and reads the reasons they leave back as text. Two fixture
 * helpers do the work: each makes a new context and verdict over the shared World, calls one check
 * and returns the described reasons, so an empty list means no objection. The activity check
 * answers from a snapshot, so children must be running before it is taken. The last test is a
 * plain table over signal_unlock and needs no fixture.
 */
#include "quorvel/safety/checks.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "mount_namespace.h"
#include "safety_fixture.h"
#include "quorvel/core/text.h"
#include "testkit.h"

namespace quorvel::safety {
namespace checks_test {

namespace fs = std::filesystem;
using core::AgentKind;
using core::ReasonCode;
using core::ReasonEffect;
using testing::Child;
using testing::describe;
using testing::World;

using Texts = std::vector<std::string>;

// Home, the allowed root and the outside folder are siblings. Home is not added as a root here, so
// a test that wants it in scope adds it itself.
class ChecksTest : public ::testing::Test {
 protected:
  ChecksTest() : world_(tmp_.dir("home")) {
    allowed_ = tmp_.dir("allowed");
    outside_ = tmp_.dir("outside");
    // EXPECT and not ASSERT: gtest's fatal assertions return from the function, which does not
    // compile in a constructor.
    EXPECT_TRUE(world_.scope.add_root(allowed_).has_value());
  }

  // Takes a snapshot only when there is none yet. A test that took its own keeps it, so a path
  // changed afterwards is judged against the older index.
  Texts boundaries(const fs::path& path) {
    if (!world_.index) world_.snapshot();
    SafetyContext ctx = world_.context();
    Verdict v(path, core::OperationKind::clean_artifact);
    check_boundaries(ctx, v, path);
    return describe(v.reasons);
  }

  // Takes no snapshot, so the caller must have one by now. With allow_review an agent session
  // working above the path asks for review; without it the same session blocks.
  Texts activity(const fs::path& path, bool allow_review) {
    SafetyContext ctx = world_.context();
    Verdict v(path, core::OperationKind::clean_artifact);
    check_activity(ctx, v, path, allow_review);
    return describe(v.reasons);
  }

  // Must stay declared before world_, which is built from a folder inside it. Members are
  // destroyed in reverse, so the folder also outlives the World.
  testkit::TempDir tmp_;
  World world_;
  fs::path allowed_;
  fs::path outside_;
};

const std::string kOutOfScope = "out_of_scope block: outside the folders you allowed Quorvel to manage";

// A path that cannot be resolved is judged by its parent, one level up and no further. For
// "allowed/gone" the parent exists inside the root, so there is no reason. For
// "allowed/gone/deeper" the parent is missing as well, and beginning with the root's text is not
// enough to be in scope.
TEST_F(ChecksTest, ScopeOnARealTree) {
  tmp_.file("allowed/cache/f", "x");
  tmp_.file("outside/cache/f", "x");
  tmp_.symlink("allowed/leads-out", outside_ / "cache");
  tmp_.symlink("allowed/dangling", tmp_ / "nothing-here");
  struct Row {
    fs::path path;
    Texts expected;
  };
  const Row rows[] = {
      {allowed_ / "cache", {}},
      {allowed_ / "cache/f", {}},
      {outside_ / "cache", {kOutOfScope}},
      {allowed_ / "gone", {}},                     // missing, directly inside an allowed folder
      {outside_ / "gone", {kOutOfScope}},          // missing, parent outside
      {allowed_ / "gone/deeper", {kOutOfScope}},   // missing, and so is its parent
      {allowed_ / "leads-out", {kOutOfScope}},     // a link resolving outside
      {allowed_ / "dangling", {}},                 // unreadable through the link; parent allowed
      {tmp_.path(), {kOutOfScope}},                // holds the root, is not inside it
  };
  for (const Row& row : rows) EXPECT_EQ(boundaries(row.path), row.expected) << row.path;
}

// A kept name matches without regard to case and covers the folder and what lies below it, but not
// the folders above: the row for the allowed root gets no name reason although it holds
// Node_Modules. A protected location does reach upwards, as "contains".
TEST_F(ChecksTest, KeptNamesAndProtectedLocations) {
  fs::path home = world_.agents.home;
  ASSERT_TRUE(world_.protections.add_name("node_modules", "kept by you").has_value());
  ASSERT_TRUE(world_.protections.add(tmp_.dir("allowed/keep"), core::Covers::inside_too, core::AddedBy::user,
                                     "protected by you").has_value());
  // place_only guards the folder itself, so home/project below it gets no reason, while inside_too
  // on "keep" also covers keep/file.
  ASSERT_TRUE(world_.protections.add(home, core::Covers::place_only, core::AddedBy::system, "home directory")
                  .has_value());
  tmp_.dir("allowed/app/Node_Modules/pkg");
  tmp_.dir("allowed/keep/node_modules/x");
  tmp_.dir("home/project");
  // With home as a root, its rows show the protection alone, without an out_of_scope reason in
  // front.
  ASSERT_TRUE(world_.scope.add_root(home).has_value());
  std::string keep = (allowed_ / "keep").string();
  struct Row {
    fs::path path;
    Texts expected;
  };
  // Where several reasons apply, the order is fixed: scope, then kept name, then protected
  // location. The paths keep/file and outside/node_modules are never created, so the rules hold
  // for missing paths too.
  const Row rows[] = {
      {allowed_ / "app/Node_Modules",
       {"protected block: named node_modules, a folder name you keep (kept by you)"}},
      {allowed_ / "app/Node_Modules/pkg",
       {"protected block: inside a folder named node_modules, a folder name you keep (kept by you)"}},
      {allowed_ / "keep", {"protected block: is a protected location: " + keep + " (protected by you)"}},
      {allowed_ / "keep/file", {"protected block: is inside a protected location: " + keep + " (protected by you)"}},
      {allowed_, {"protected block: contains a protected location: " + keep + " (protected by you)"}},
      {allowed_ / "keep/node_modules/x",
       {"protected block: inside a folder named node_modules, a folder name you keep (kept by you)",
        "protected block: is inside a protected location: " + keep + " (protected by you)"}},
      {home, {"protected block: is a protected location: " + home.string() + " (home directory)"}},
      {home / "project", {}},
      {outside_ / "node_modules",
       {kOutOfScope, "protected block: named node_modules, a folder name you keep (kept by you)"}},
  };
  for (const Row& row : rows) EXPECT_EQ(boundaries(row.path), row.expected) << row.path;
}

// Three open files of one process give one reason that names one file and counts the other two. A
// second process adds a reason of its own.
TEST_F(ChecksTest, OpenFilesOfOneProcessAreOneReasonOfTwoProcessesTwo) {
  fs::path a = tmp_.file("allowed/cache/a", "a");
  fs::path b = tmp_.file("allowed/cache/b", "b");
  fs::path c = tmp_.file("allowed/cache/c", "c");
  auto three = Child::holding({a, b, c});
  testkit::StandinFolder programs({"holder"});
  fs::path d = tmp_.file("allowed/other/d", "d");
  auto holder = Child::standin(programs.program("holder"), tmp_.path(), d);
  world_.snapshot();
  const core::Process* forked = world_.table->get(three->pid());
  ASSERT_NE(forked, nullptr);
  std::string n = forked->name, p = std::to_string(three->pid()), h = std::to_string(holder->pid());

  EXPECT_EQ(activity(allowed_ / "cache", false),
            Texts{"active_process block: " + n + " (" + p + ") has " + a.string() + " open (and 2 more like it)" +
                  " [process_exits " + p + " " + n + "]"});
  EXPECT_EQ(activity(allowed_, false),
            (Texts{"active_process block: " + n + " (" + p + ") has " + a.string() + " open (and 2 more like it)" +
                       " [process_exits " + p + " " + n + "]",
                   "active_process block: holder (" + h + ") has " + d.string() + " open [process_exits " + h +
                       " holder]"}));
  EXPECT_EQ(activity(outside_, false), Texts{});
}

// The flag softens only a session working above the checked path. Checking the allowed root puts
// the session inside it, and that blocks even with allow_review set.
TEST_F(ChecksTest, ALiveAgentSessionBlocksInsideAndAsksForReviewBelowOnlyWhenAllowed) {
  fs::path project = tmp_.dir("allowed/project");
  fs::path target = tmp_.dir("allowed/project/target");
  testkit::StandinFolder programs({"claude"});
  auto agent = Child::standin(programs.program("claude"), project);
  std::string pid = std::to_string(agent->pid());
  world_.claude_session(agent->pid(), project);
  world_.snapshot();
  std::string unlock = " [session_ends " + pid + " Claude Code]";

  // The session works in the parent folder of the target.
  EXPECT_EQ(activity(target, true),
            Texts{"active_session review: Claude Code session is working in parent folder " + project.string() +
                  unlock});
  EXPECT_EQ(activity(target, false),
            Texts{"active_session block: Claude Code session is working in parent folder " + project.string() +
                  unlock});
  // The session and its process both work in the project: the process reason unlocks when the
  // process exits, even though it belongs to the agent.
  EXPECT_EQ(activity(allowed_, true),
            (Texts{"active_session block: Claude Code session is working in " + project.string() + unlock,
                   "active_process block: claude (" + pid + ") runs here [process_exits " + pid + " claude]"}));
}

TEST_F(ChecksTest, AVolumeMountedInsideStaysInScopeAndInUse) {
  auto out = testkit::run_in_private_mounts([&]() -> std::string {
    fs::path vol = tmp_.dir("allowed/vol");
    // A failed mount returns its error text, which then fails the comparison below; only an empty
    // result skips the test.
    if (auto why = testkit::tmpfs_mount(vol); !why.empty()) return why;
    fs::path held = tmp_.file("allowed/vol/cache/f", "x");
    auto child = Child::holding({held});
    world_.snapshot();
    std::string text;
    // On the volume the usual rule holds: cache exists and cache/gone has an existing parent, so
    // both print just the separator, while gone/deeper has a missing parent and prints the scope
    // reason first.
    for (const fs::path& p : {vol / "cache", vol / "cache/gone", vol / "gone/deeper"}) {
      for (const std::string& s : boundaries(p)) text += s + "\n";
      text += "--\n";
    }
    // Cut at the first colon, because the rest holds a process name and pid that differ from run
    // to run.
    for (const std::string& s : activity(vol, false)) text += s.substr(0, s.find(':')) + "\n";
    return text;
  });
  if (!out) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(*out, "--\n--\n" + kOutOfScope + "\n--\nactive_process block\n");
}

// The folder name holds a newline and a byte that is not valid UTF-8. The reason keeps the newline
// and shows the bad byte as U+FFFD, the bytes EF BF BD.
TEST_F(ChecksTest, OddEntriesNeitherBlockTheCheckNorSpoilItsTexts) {
  fs::path odd = tmp_.dir(fs::path("allowed") / "line\nfeed \xff");
  ASSERT_TRUE(world_.protections.add(odd, core::Covers::inside_too, core::AddedBy::user, "protected by you")
                  .has_value());
  fs::path fifo = odd / "pipe";
  // Opening a fifo for reading waits until a writer comes, so a check that opened this path would
  // hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Held outside the odd folder: the index has something in it, yet the fifo must match nothing.
  auto child = Child::holding({tmp_.file("allowed/held", "x")});
  world_.snapshot();
  Texts texts = boundaries(fifo);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(core::text::is_valid_utf8(texts[0])) << texts[0];
  EXPECT_NE(texts[0].find("line\nfeed \xEF\xBF\xBD (protected by you)"), std::string::npos) << texts[0];
  EXPECT_EQ(activity(fifo, false), Texts{});
  // A folder removed after the snapshot is still judged, by its lexical form.
  fs::remove_all(odd);
  EXPECT_EQ(boundaries(odd).size(), 1u);  // gone, directly inside the allowed folder: only the location
  EXPECT_EQ(activity(allowed_ / "held", false).size(), 1u);
}

TEST(SignalUnlock, AgentFirstThenNameNoneWithoutPid) {
  struct Row {
    std::optional<std::uint32_t> pid;
    std::optional<AgentKind> agent;
    std::optional<std::string> name;
    std::optional<core::Unlock> expected;
  };
  // The pid is tested for presence and not for being nonzero, so 0 still gives an unlock. A pid
  // with neither agent nor name gives none.
  const Row rows[] = {
      {std::nullopt, AgentKind::codex(), "node", std::nullopt},
      {7, AgentKind::codex(), "node", core::Unlock::session_ends(7, AgentKind::codex())},
      {7, std::nullopt, "node", core::Unlock::process_exits(7, "node")},
      {7, std::nullopt, std::nullopt, std::nullopt},
      {0, AgentKind::other("Aider"), std::nullopt, core::Unlock::session_ends(0, AgentKind::other("Aider"))},
  };
  for (const Row& row : rows) EXPECT_EQ(signal_unlock(row.pid, row.agent, row.name), row.expected);
}

}  // namespace
}  // namespace quorvel::safety
