// The build-output table and its text tests, case by case.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvel/safety/artifact.h"

namespace quorvel::safety::artifact {
namespace artifact_rules_test {

namespace fs = std::filesystem;

TEST(ArtifactTable, RowsAreInOrderEachNameOnceAndOnlyTerraformHasExtrasAndCaveat) {
  const auto table = rules();
  const std::vector<std::string_view> names = {
      "node_modules", ".next",   ".turbo",   "target",     ".venv",        "__pycache__", "DerivedData",
      "dist",         "build",   "vendor",   ".build",     ".terraform",   "Pods",        ".cxx",
      ".gradle",      ".kotlin", ".dart_tool", ".angular", ".svelte-kit",  ".nuxt",       ".parcel-cache",
      ".mypy_cache",  ".pytest_cache", ".ruff_cache", ".tox", ".zig-cache"};
  ASSERT_EQ(table.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const ArtifactRule& r = table[i];
    EXPECT_EQ(r.name, names[i]) << i;
    const bool terraform = r.name == ".terraform";
    EXPECT_EQ(r.caveat.has_value(), terraform) << r.name;
    EXPECT_EQ(!r.proof_extensions.empty(), terraform) << r.name;
    EXPECT_EQ(r.proof_files.empty(), r.proof == ProofKind::NotNeeded) << r.name;
    EXPECT_EQ(r.needs_build_evidence, r.name == "dist" || r.name == "build" || r.name == "vendor") << r.name;
  }
  EXPECT_EQ(table[11].proof, ProofKind::BesideOrExtension);
  EXPECT_EQ(std::vector<std::string_view>(table[11].proof_extensions.begin(), table[11].proof_extensions.end()),
            (std::vector<std::string_view>{"tf", "tf.json"}));
  EXPECT_EQ(std::vector<std::string_view>(table[8].proof_files.begin(), table[8].proof_files.end()),
            (std::vector<std::string_view>{"package.json", "build.gradle", "CMakeLists.txt", "pyproject.toml"}));
  EXPECT_EQ(table[9].rebuild, "reinstall dependencies; vendored code is sometimes edited by hand");
}

TEST(ArtifactRule, ByTheLastWholeNameExactly) {
  struct Row {
    fs::path path;
    const char* rule;  // null: none
  };
  const Row rows[] = {
      {"/p/node_modules", "node_modules"},
      {"/p/node_modules/", "node_modules"},  // git lists an ignored folder with a trailing "/"
      {"/p/node_modules//", "node_modules"},
      {"node_modules", "node_modules"},
      {"/p/packages/a/node_modules", "node_modules"},
      {"/p/.terraform", ".terraform"},
      {"/p/__pycache__", "__pycache__"},
      {"/p/Dist", nullptr},
      {"/p/DIST", nullptr},
      {"/p/Build", nullptr},
      {"/p/Target", nullptr},
      {"/p/node_modules.bak", nullptr},
      {"/p/logs", nullptr},
      {"/p/dist/x", nullptr},
      {"/", nullptr},
      {"", nullptr},
      {"/p/dist\xff", nullptr},
      {"/p/.", nullptr},
      {"/p/..", nullptr},
  };
  for (const Row& row : rows) {
    const ArtifactRule* got = artifact_rule(row.path);
    if (row.rule == nullptr) {
      EXPECT_EQ(got, nullptr) << row.path;
    } else {
      ASSERT_NE(got, nullptr) << row.path;
      EXPECT_EQ(got->name, row.rule) << row.path;
    }
  }
}

TEST(ArtifactCandidates, IgnoredFoldersWithARuleRegenerableFirst) {
  core::DiscoveredWorktree wt;
  wt.worktree.path = "/w";
  EXPECT_TRUE(artifact_candidates(wt).empty());  // git state not read
  wt.worktree.git.emplace();
  EXPECT_TRUE(artifact_candidates(wt).empty());
  wt.worktree.git->unknown_ignored = {"dist/", "logs/", "notes.txt", "Build/"};
  wt.worktree.git->regenerable_ignored = {"packages/a/node_modules/", "target/", "node_modules.bak/"};
  EXPECT_EQ(artifact_candidates(wt),
            (std::vector<fs::path>{"/w/packages/a/node_modules/", "/w/target/", "/w/dist/"}));
}

TEST(CommandWords, SplitAtUnicodeSpaceAndTheSevenCharacters) {
  using Words = std::vector<std::string_view>;
  struct Row {
    std::string line;
    Words words;
  };
  const Row rows[] = {
      {"rm -rf dist && astro build", {"rm", "-rf", "dist", "astro", "build"}},
      {"node -e \"require('x')\"", {"node", "-e", "require", "x"}},
      {"a;b|c&d(e)f'g\"h", {"a", "b", "c", "d", "e", "f", "g", "h"}},
      {"echo \"two words\"", {"echo", "two", "words"}},
      {"  \t\n ", {}},
      {"", {}},
      {"tsc\u00A0--outDir\u3000dist\u2028x", {"tsc", "--outDir", "dist", "x"}},  // no-break, ideographic, line sep.
      {"vite\u200Bbuild", {"vite\u200Bbuild"}},  // a zero-width space is no white space
      {"caf\xc3\xa9 out\xff dist", {"caf\xc3\xa9", "out\xff", "dist"}},
      {"--out=dist", {"--out=dist"}},
  };
  for (const Row& row : rows) EXPECT_EQ(command_words(row.line), row.words) << row.line;
}

TEST(ContainsCommand, BoundedOnBothSides) {
  struct Row {
    const char* line;
    const char* command;
    bool expected;
  };
  const Row rows[] = {
      {"astro build", "astro build", true},
      {"npx astro build", "astro build", true},
      {"./node_modules/.bin/astro build && x", "astro build", true},
      {"a;astro build|b", "astro build", true},
      {"x&astro build&y", "astro build", true},
      {"astro builder", "astro build", false},
      {"myastro build", "astro build", false},
      {"astro build:ssr", "astro build", false},
      {"astro build/x", "astro build", false},  // after the command a "/" is no boundary
      {"tsc", "tsc", true},
      {"tsc -p .", "tsc", true},
      {"node x.js && tsc", "tsc", true},
      {"cat tsconfig.json", "tsc", false},
      {"jest-run", "jest", false},
      {"jest-run; jest", "jest", true},  // the second occurrence counts
      {"webpackwebpack webpack", "webpack", true},
      {"webpackwebpack", "webpack", false},
      {"", "tsc", false},
      {"tsc", "", false},
  };
  for (const Row& row : rows) EXPECT_EQ(contains_command(row.line, row.command), row.expected) << row.line;
}

TEST(MentionsFolder, LeadingDotSlashesAndTrailingSlashesAway) {
  struct Row {
    const char* word;
    bool expected;
  };
  const Row rows[] = {
      {"dist", true},      {"./dist", true},     {"dist/", true},       {"./dist/js", true},
      {"././dist", true},  {"dist//", true},     {"dist/assets", true}, {"dist2", false},
      {"src/dist", false}, {"out/dist", false},  {"../dist", false},    {"distribution", false},
      {"Dist", false},     {"", false},          {"./", false},         {".//dist", false},
  };
  for (const Row& row : rows) EXPECT_EQ(mentions_folder(row.word, "dist"), row.expected) << row.word;
}

}  // namespace
}  // namespace quorvel::safety::artifact
