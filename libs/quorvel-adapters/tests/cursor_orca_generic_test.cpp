/*
 * Checks what the Cursor, Orca and Generic adapters report for a home folder that the test builds
 * itself. A Context is made from a TempHome, the test adds files and folders step by step, and the
 * adapter is asked again after a step, so a result can be tied to the path that changed it.
 * Attribution works the other way round: worktree_at builds a record by hand, and the adapter
 * judges its path, branch and admin folder without the worktree having to exist on disk.
 */
#include <gtest/gtest.h>

#include "quorvel/adapters/cursor.h"
#include "quorvel/adapters/generic.h"
#include "quorvel/adapters/orca.h"
#include "testkit.h"

using namespace quorvel;
using namespace quorvel::adapters;
using core::Confidence;
using testkit::TempHome;
namespace fs = std::filesystem;

namespace cursor_orca_generic_test {

// Branch and admin folder stay empty unless given, so a test can offer the adapter one clue at a
// time. Nothing is created on disk.
core::DiscoveredWorktree worktree_at(const fs::path& path, std::optional<std::string> branch = std::nullopt,
                                     std::optional<fs::path> admin = std::nullopt) {
  core::DiscoveredWorktree w;
  w.worktree.path = path;
  w.worktree.branch = std::move(branch);
  w.admin_dir = std::move(admin);
  return w;
}

// Keeps the order of the stores, so comparing the result with a vector checks the order as well as
// the paths.
std::vector<fs::path> paths_of(const std::vector<StoreLocation>& stores) {
  std::vector<fs::path> out;
  for (const auto& s : stores) out.push_back(s.path);
  return out;
}

}  // namespace
using namespace cursor_orca_generic_test;

// The order of the members matters: context_ is initialised from home_, so home_ must be declared
// first. GoogleTest builds a new fixture for each test, so files and changes to context_.env don't
// carry over.
class CursorTest : public ::testing::Test {
 protected:
  TempHome home_;
  Context context_ = Context::for_home(home_.home());
  Cursor cursor_;
};

TEST_F(CursorTest, TheCursorFolderAloneIsNoInstallation) {
  // A settings file makes .cursor exist but is no sign of an installation; the chats folder added
  // next is what turns the result.
  home_.file(".cursor/mcp.json", "{}");
  EXPECT_FALSE(cursor_.detect(context_));
  home_.dir(".cursor/chats");
  auto found = cursor_.detect(context_);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->root, home_ / ".cursor");
  EXPECT_FALSE(found->version);  // no Cursor.app
  EXPECT_FALSE(found->verified);
  EXPECT_EQ(found->agent, core::AgentKind::cursor());
}

TEST_F(CursorTest, EachSignAloneFindsTheInstallation) {
  for (const char* sign : {"Applications/Cursor.app", ".config/Cursor",
                           ".local/share/cursor-agent", ".cursor/worktrees", ".cursor/projects"}) {
    // A new home per sign is needed: in a shared one the first sign would still be there and make
    // the later checks pass.
    TempHome home;
    home.dir(sign);
    EXPECT_TRUE(cursor_.detect(Context::for_home(home.home()))) << sign;
  }
}

TEST_F(CursorTest, ConfigFolderFromTheEnvironmentOnlyWhenAbsolute) {
  home_.dir(".cursor/chats");
  const fs::path elsewhere = home_.dir("elsewhere");
  // A relative value is ignored rather than resolved, so both the folder and the detected root
  // fall back to ~/.cursor.
  context_.env["CURSOR_CONFIG_DIR"] = "relative/cursor";
  EXPECT_EQ(Cursor::cursor_folder(context_), home_ / ".cursor");
  EXPECT_EQ(cursor_.detect(context_)->root, home_ / ".cursor");

  // An absolute value replaces ~/.cursor completely: detection, stores and protected paths all
  // move to the new folder. It still needs a sign of its own, which the projects folder supplies
  // below.
  context_.env["CURSOR_CONFIG_DIR"] = elsewhere.native();
  EXPECT_EQ(Cursor::cursor_folder(context_), elsewhere);
  EXPECT_FALSE(cursor_.detect(context_));  // the chats under .cursor no longer count
  home_.dir("elsewhere/projects");
  EXPECT_EQ(cursor_.detect(context_)->root, elsewhere);
  EXPECT_EQ(paths_of(cursor_.stores(context_)), std::vector<fs::path>{elsewhere / "projects"});
  // Index 3 is the first entry after the three state.vscdb paths, which belong to the editor's
  // folder and don't follow CURSOR_CONFIG_DIR.
  EXPECT_EQ(cursor_.protected_paths(context_)[3].path, elsewhere / "mcp.json");
}

TEST_F(CursorTest, VersionFromTheAppThroughPlutil) {
  testkit::StandinFolder programs({"plutil"});
  Cursor cursor(util::PlutilOptions{programs.program("plutil")});
  // The property list holds no version, so the number can't come from the file itself. It has to
  // be what the plutil program prints, which the environment variable sets.
  home_.file("Applications/Cursor.app/Contents/Info.plist", "<plist/>");
  ::setenv("STANDIN_STDOUT", "1.7.2\n", 1);
  // The program's output ends in a newline, the expected version does not: the adapter has to trim
  // it.
  EXPECT_EQ(cursor.detect(context_)->version, "1.7.2");
  ::unsetenv("STANDIN_STDOUT");
}

TEST_F(CursorTest, ProtectedPathsAreListedEvenWhenMissing) {
  // Nothing has been created in this home, so the adapter must list these paths without looking
  // whether they exist. The whole vector is compared, which fixes order and labels too.
  const auto got = cursor_.protected_paths(context_);
  const fs::path storage = home_ / ".config/Cursor/User/globalStorage";
  const std::vector<ProtectedPath> expected = {
      {storage / "state.vscdb", "Cursor database (holds auth tokens)"},
      {storage / "state.vscdb-wal", "Cursor database journal"},
      {storage / "state.vscdb-shm", "Cursor database journal"},
      {home_ / ".cursor/mcp.json", "Cursor MCP settings"},
      {home_ / ".cursor/cli-config.json", "Cursor CLI settings"},
      {home_ / ".cursor/hooks.json", "Cursor hooks"},
  };
  EXPECT_EQ(got, expected);
}

TEST_F(CursorTest, StoresThatExistInOrder) {
  EXPECT_TRUE(cursor_.stores(context_).empty());
  const fs::path editor = home_ / ".config/Cursor";
  home_.file(".config/Cursor/User/globalStorage/state.vscdb", "db");
  home_.dir(".config/Cursor/logs");
  // Worktrees are created before chats, yet chats come first in the expected list: the order is
  // the adapter's own and doesn't follow creation.
  home_.dir(".cursor/worktrees");
  home_.dir(".cursor/chats");
  home_.dir(".local/share/cursor-agent/versions");
  const auto stores = cursor_.stores(context_);
  EXPECT_EQ(paths_of(stores),
            (std::vector<fs::path>{editor / "User/globalStorage/state.vscdb", editor / "logs", home_ / ".cursor/chats",
                                   home_ / ".cursor/worktrees", home_ / ".local/share/cursor-agent/versions"}));
  // The indexes below rely on the path comparison above: 0 is the database, 2 the chats, 3 the
  // worktrees and 4 the agent's versions.
  EXPECT_EQ(stores[0].policy,
            CleanupPolicy::official_only({}, "Use \"Developer: Delete Old Chats\" or \"Developer: GC Agent KV Blobs\" "
                                             "in Cursor; never edit while Cursor runs"));
  EXPECT_EQ(stores[2].policy, CleanupPolicy::official_only({"agent", "ls"}, "Local only, no backup; delete from the CLI"));
  EXPECT_EQ(stores[2].category, StoreCategory::transcripts);
  EXPECT_EQ(stores[3].category, StoreCategory::worktrees);
  EXPECT_EQ(stores[4].category, StoreCategory::binaries);
  for (const auto& s : stores) EXPECT_EQ(s.agent, core::AgentKind::cursor());
}

TEST_F(CursorTest, Attribution) {
  // Path and branch both point to Cursor here. The evidence lists the path first, and the result
  // is likely, not confirmed.
  auto both = cursor_.attribute(context_, worktree_at(home_ / ".cursor/worktrees/app/x", "cursor/fix-login"));
  ASSERT_TRUE(both);
  EXPECT_EQ(both->confidence, Confidence::likely);
  ASSERT_EQ(both->evidence.size(), 2u);
  EXPECT_EQ(both->evidence[0].reason, "inside the Cursor worktree root");
  EXPECT_EQ(both->evidence[0].path, home_ / ".cursor/worktrees/app/x");
  EXPECT_EQ(both->evidence[1].reason, "branch uses the cursor/ prefix");
  // Evidence from a branch name has no folder to point at, so its path stays empty.
  EXPECT_FALSE(both->evidence[1].path);

  // The bare prefix with nothing after it is enough, but a branch alone gives no more than
  // possible.
  auto branch_only = cursor_.attribute(context_, worktree_at("/src/app", "cursor/"));
  ASSERT_TRUE(branch_only);
  EXPECT_EQ(branch_only->confidence, Confidence::possible);
  // The prefix must stand at the start of the branch name; cursor/ further in doesn't count.
  EXPECT_FALSE(cursor_.attribute(context_, worktree_at("/src/app", "feature/cursor/x")));
  // As text, worktrees-old begins with worktrees, but it is another folder. A plain string prefix
  // test would wrongly accept it.
  EXPECT_FALSE(cursor_.attribute(context_, worktree_at(home_ / ".cursor/worktrees-old/x")));
}

// As in CursorTest, home_ must come before context_, which is built from it.
class OrcaTest : public ::testing::Test {
 protected:
  TempHome home_;
  Context context_ = Context::for_home(home_.home());
  Orca orca_;
};

TEST_F(OrcaTest, TheAppAloneIsAnInstallationWithoutStores) {
  EXPECT_FALSE(orca_.detect(context_));
  home_.dir("Applications/Orca.app");
  auto found = orca_.detect(context_);
  ASSERT_TRUE(found);
  // The root is reported although the folder doesn't exist yet, so callers can't take a detected
  // root as proof of a folder on disk.
  EXPECT_EQ(found->root, home_ / "orca/workspaces");
  EXPECT_TRUE(found->verified);
  EXPECT_FALSE(found->version);
  EXPECT_TRUE(orca_.stores(context_).empty());
  EXPECT_TRUE(orca_.protected_paths(context_).empty());
}

TEST_F(OrcaTest, WorkspacesTrashAndPreparationStores) {
  const fs::path root = home_.dir("orca/workspaces");
  // The three sub-folders cover the cases: alpha has no trash, beta has a trash folder, and gamma
  // has a plain file of that name. Beta alone yields a trash store.
  home_.dir("orca/workspaces/alpha");
  home_.dir("orca/workspaces/beta/.orca-worktree-trash");
  home_.file("orca/workspaces/gamma/.orca-worktree-trash", "a file, not a folder");
  // If links were followed, beta's trash would show up a second time under the name link, and the
  // count of two stores would fail.
  fs::create_directory_symlink(root / "beta", root / "link");  // links are not sub-folders
  auto stores = orca_.stores(context_);
  ASSERT_EQ(stores.size(), 2u);
  EXPECT_EQ(stores[0].path, root);
  EXPECT_EQ(stores[0].label, "Orca workspaces");
  EXPECT_EQ(stores[0].policy, CleanupPolicy::candidate("Git worktrees; assessed one by one"));
  EXPECT_EQ(stores[1].path, root / "beta/.orca-worktree-trash");
  EXPECT_EQ(stores[1].label, "Removed workspaces of beta");
  EXPECT_EQ(stores[1].category, StoreCategory::trash);

  // The preparation folder lies beside the workspaces and gets a store of its own, placed after
  // the trash stores.
  home_.dir("orca/workspaces/.orca-preparing");
  stores = orca_.stores(context_);
  ASSERT_EQ(stores.size(), 3u);
  EXPECT_EQ(stores[2].label, "Workspaces being prepared");
  EXPECT_EQ(stores[2].category, StoreCategory::scratch);
  EXPECT_EQ(stores[2].policy, CleanupPolicy::candidate("Interrupted setups may leave files here; review contents"));
}

TEST(OrcaAdminName, Table) {
  // A valid name is a number, a dash and five hexadecimal groups of 8, 4, 4, 4 and 12 digits, in
  // either letter case. The whole name must fit: an extra group or a stray byte at the end is
  // refused.
  const std::pair<const char*, bool> cases[] = {
      {"12-0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d", true},
      {"7-0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D", true},
      {"12-0a1b-4e5f-6a7b-8c9d-0e1f2a3b4c5d", false},       // first group of four
      {"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d", false},      // no number
      {"-0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d", false},     // empty number
      {"x1-0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d", false},
      {"12-0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5g", false},   // not hexadecimal
      {"12-0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d-1", false}, // six groups
      {"12-0a1b2c3d-4e5f-6a7b-8c9d", false},                // four groups
      {"12-0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d\xff", false},
      {"feature", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(Orca::is_admin_name(name), expected) << name;
}

TEST_F(OrcaTest, AttributionFromTheAdminFolderAndTheWorkspaces) {
  const fs::path admin = home_.dir("repo/.git/worktrees/12-0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");
  home_.dir("repo/.git/worktrees/12-0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d/orca");
  // The worktree lies outside the workspaces and has no branch, so the confirmed result rests on
  // the admin folder alone.
  auto a = orca_.attribute(context_, worktree_at("/src/elsewhere", std::nullopt, admin));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->confidence, Confidence::confirmed);
  ASSERT_EQ(a->evidence.size(), 2u);
  EXPECT_EQ(a->evidence[0].reason, "orca/ folder in git metadata");
  EXPECT_EQ(a->evidence[0].path, admin / "orca");
  EXPECT_EQ(a->evidence[1].reason, "git admin id uses Orca's <number>-<uuid> format");
  EXPECT_EQ(a->evidence[1].path, admin);

  // Without an admin folder the location is the one clue left, and it lowers the result from
  // confirmed to likely.
  auto inside = orca_.attribute(context_, worktree_at(home_ / "orca/workspaces/app/ws1"));
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->confidence, Confidence::likely);
  EXPECT_EQ(inside->evidence[0].reason, "inside ~/orca/workspaces");
  // This admin folder has neither an id in Orca's format nor an orca/ folder, and the path is
  // elsewhere, so there is no attribution.
  EXPECT_FALSE(orca_.attribute(context_, worktree_at("/src/x", std::nullopt, home_ / "repo/.git/worktrees/x")));
}

TEST(GenericAdapter, HiddenToolFoldersOnly) {
  TempHome home;
  Context context = Context::for_home(home.home());
  Generic generic;
  EXPECT_EQ(generic.agent(), core::AgentKind::other("unknown"));
  EXPECT_FALSE(generic.detect(context));

  // The agent's name is taken from the hidden folder without its dot: .newtool becomes newtool.
  auto a = generic.attribute(context, worktree_at(home / ".newtool/worktrees/feature"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->agent, core::AgentKind::other("newtool"));
  EXPECT_EQ(a->confidence, Confidence::possible);
  ASSERT_EQ(a->evidence.size(), 1u);
  EXPECT_EQ(a->evidence[0].reason, "inside ~/.newtool/, a tool without a Quorvel adapter");
  EXPECT_EQ(a->evidence[0].path, home / ".newtool/worktrees/feature");
  EXPECT_TRUE(generic.attribute(context, worktree_at(home / ".newtool/workspaces/x")));

  // These paths each break one condition: the folder belongs to a known tool or is .config, the
  // second part isn't worktrees or workspaces in lower case, or the first part isn't a dot
  // followed by a name.
  for (const char* rel : {".claude/worktrees/x", ".codex/worktrees/x", ".cursor/worktrees/x", ".newtool/src/x",
                          ".newtool/x", "newtool/worktrees/x", ".gemini/worktrees/x", ".config/worktrees/x",
                          ".windsurf/worktrees/x", ".newtool/Worktrees/x", "./worktrees/x"})
    EXPECT_FALSE(generic.attribute(context, worktree_at(home / rel))) << rel;
  // The same shape outside the home folder doesn't count.
  EXPECT_FALSE(generic.attribute(context, worktree_at("/elsewhere/.newtool/worktrees/x")));
  // The byte 0xff can't occur in valid UTF-8, so this folder name can't serve as an agent name.
  EXPECT_FALSE(generic.attribute(context, worktree_at(home / ".bad\xff/worktrees/x")));
}
