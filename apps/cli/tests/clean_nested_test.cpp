// `quorvel clean` with picks that lie inside one another: the real program on a real repository
// whose linked worktree holds a Ready build folder of its own.
#include <gtest/gtest.h>

#include "clean_fixture.h"

namespace quorvel::cli::testing {
namespace clean_nested_test {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Before, both were planned: the total counted the build folder twice, the folder went to the
// Trash first, and the worktree was then refused as changed since the plan (exit 4).
TEST_F(CleanHome, AWorktreeAndABuildFolderInsideItArePlannedOnce) {
  write_settings();
  const testkit::GitRepo app = make_app();
  const fs::path wt = add_clean_worktree(app, "wt-built");
  testkit::write_file(wt / "node_modules/left-pad/index.js", std::string(40'000, 'x'));
  testkit::write_file(wt / "node_modules/left-pad/package.json", "{}\n");

  const Outcome run = this->run({"clean", "--yes", "--only", wt.string(), "--only", (wt / "node_modules").string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(contains(run.out, "Will clean 1 items, ")) << run.out;
  EXPECT_TRUE(contains(run.out, "  done     " + wt.string() + "  ")) << run.out;
  EXPECT_FALSE(contains(run.out, (wt / "node_modules").string())) << run.out;
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_FALSE(contains(app.git({"worktree", "list"}), "wt-built"));
  // The folder went with its worktree, not to the Trash on its own.
  EXPECT_FALSE(fs::exists(trash()));

  core::Store store = journal();
  auto recent = store.recent_operations(10);
  ASSERT_TRUE(recent);
  EXPECT_EQ(recent->size(), 1u);
}

}  // namespace clean_nested_test
}  // namespace quorvel::cli::testing
