// The `quorvel` program's report on a temporary home whose folder and file names are not UTF-8:
// each such name costs only the entry that holds it.
#include <gtest/gtest.h>

#include <algorithm>

#include "git_fixture.h"
#include "program_fixture.h"
#include "quorvel/core/json.h"

namespace quorvel::cli::testing {
namespace names_program_test {

const std::string kLossy = "\xef\xbf\xbd";

bool has(const core::Json& list, const std::string& text) {
  return std::any_of(list.begin(), list.end(), [&](const core::Json& v) { return v == text; });
}

// A repository with an ignored node_modules of `bytes` and an ignored log file named `log`.
testkit::GitRepo project(const fs::path& path, std::size_t bytes, const std::string& log) {
  testkit::GitRepo repo = testkit::GitRepo::init(path);
  repo.write(".gitignore", "node_modules/\n*.log\n");
  repo.write("package.json", "{}");
  repo.commit("first");
  testkit::write_file(repo / "node_modules/pkg/index.js", std::string(bytes, 'x'));
  testkit::write_file(repo / log, "log");
  return repo;
}

// An ignored log named with byte 0xE9 removed its whole worktree from the report, with an issue
// calling the worktree's valid name invalid; a repository whose folder name is not UTF-8 was
// skipped whole, its node_modules never named.
TEST_F(Program, OneBadNameCostsOnlyItsEntry) {
  const fs::path code = home / "code";
  const testkit::GitRepo app = project(code / "app", 9000, "caf\xe9.log");
  project(code / "caf\xe9", 20000, "build.log");
  const Outcome r = run({"--json", code.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = core::parse_strict(r.out);
  ASSERT_TRUE(doc.has_value()) << r.out;
  const core::Json& report = *doc;
  const core::Json& issues = report["issues"];

  ASSERT_EQ(report["worktrees"].size(), 1u) << issues.dump();
  EXPECT_EQ(report["worktrees"][0]["path"], app.path().string());
  EXPECT_EQ(report["worktrees"][0]["git"]["ignored"], 2);
  EXPECT_TRUE(has(issues, app.path().string() + "/caf" + kLossy + ".log: name is not valid UTF-8")) << issues.dump();
  EXPECT_FALSE(has(issues, app.path().string() + ": name is not valid UTF-8")) << issues.dump();

  const std::string odd = code.string() + "/caf" + kLossy;
  EXPECT_TRUE(has(issues, odd + ": name is not valid UTF-8")) << issues.dump();
  EXPECT_TRUE(has(issues, odd + "/node_modules: name is not valid UTF-8") ||
              has(issues, odd + "/node_modules/: name is not valid UTF-8"))
      << issues.dump();
  ASSERT_EQ(report["artifacts"].size(), 1u);
  EXPECT_EQ(report["artifacts"][0]["path"], (app / "node_modules").string());
}

}  // namespace names_program_test
}  // namespace quorvel::cli::testing
