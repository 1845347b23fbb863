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
const std::string kUnread = " can't be read: its name is not valid UTF-8";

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
  EXPECT_TRUE(has(issues, app.path().string() + "/caf" + kLossy + ".log" + kUnread)) << issues.dump();
  EXPECT_FALSE(has(issues, app.path().string() + kUnread)) << issues.dump();

  // The folder is named once, for itself and its node_modules.
  const std::string odd = code.string() + "/caf" + kLossy;
  EXPECT_EQ(std::count(issues.begin(), issues.end(), core::Json(odd + kUnread)), 1) << issues.dump();
  ASSERT_EQ(report["artifacts"].size(), 1u);
  EXPECT_EQ(report["artifacts"][0]["path"], (app / "node_modules").string());
}

// The fault: in a home whose name is not UTF-8, holding three projects with an ignored
// node_modules each, `clean` answered "Nothing is ready to clean." with 0 as though it had looked,
// and `scan --json` failed with "path contains invalid UTF-8 characters".
TEST_F(Program, AHomeWhoseNameIsNotUtf8IsNamedAsUnread) {
  const fs::path odd_home = base / "home-\xff-x";
  for (const char* name : {"a", "b", "c"}) project(odd_home / "code" / name, 3000, "build.log");
  env["HOME"] = odd_home.string();
  work = odd_home / "code";
  const std::string problem = base.string() + "/home-" + kLossy + "-x" + kUnread;

  const Outcome json = run({"scan", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = core::parse_strict(json.out);
  ASSERT_TRUE(doc.has_value()) << json.out;
  EXPECT_TRUE(has((*doc)["issues"], problem)) << (*doc)["issues"].dump();
  EXPECT_TRUE((*doc)["artifacts"].empty());

  const Outcome text = run({"scan"});
  EXPECT_NE(text.out.find(problem), std::string::npos) << text.out;

  const Outcome clean = run({"clean", "--yes"});
  EXPECT_EQ(clean.status, 1) << clean.out << clean.err;
  EXPECT_EQ(clean.out.find("Nothing is ready to clean."), std::string::npos) << clean.out;
  EXPECT_NE(clean.err.find(problem), std::string::npos) << clean.err;
  for (const char* name : {"a", "b", "c"}) {
    EXPECT_TRUE(fs::exists(odd_home / "code" / name / "node_modules/pkg/index.js")) << name;
  }
}

}  // namespace names_program_test
}  // namespace quorvel::cli::testing
