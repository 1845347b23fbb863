// Reading rules files' text, path patterns, and judging candidates against a chain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel/safety/project_config.h"
#include "testkit.h"

namespace quorvel::safety {
namespace project_config_test {

namespace fs = std::filesystem;
namespace pc = project_config;
using testkit::TempDir;

// parse reports failure inside its result, so success and failure can be compared as one string.
std::string message_of(const ProjectConfig& c) {
  if (const auto* bad = c.unreadable()) return bad->message;
  return "loaded";
}

// Builds a rules file with the given number of distinct entries per list: entries(1, 0, 2) gives
// outputs ["out0"], paths [] and names ["n0", "n1"].
std::string entries(std::size_t outputs, std::size_t paths, std::size_t names) {
  auto list = [](std::size_t n, const std::string& stem) {
    std::string out = "[";
    // The separator goes before each item except the first, because TOML does not allow a leading
    // comma in an array.
    for (std::size_t i = 0; i < n; ++i) out += (i ? ", \"" : "\"") + stem + std::to_string(i) + "\"";
    return out + "]";
  };
  return "version = 1\n[build]\noutputs = " + list(outputs, "out") + "\n[keep]\npaths = " + list(paths, "p") +
         "\nnames = " + list(names, "n") + "\n";
}

TEST(ProjectConfigParse, MessagesInTheFilesTerms) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Limits are tested at their edges. The 200 entries are counted over all three lists: 100 + 50 +
  // 50 loads, one name more fails. 4294967297 is 2^32 + 1, which would turn into an accepted 1 if
  // it were cut to 32 bits.
  const std::vector<Case> cases = {
      {"version = 1\n", "loaded"},
      {"version = 1\n[build]\n[keep]\n", "loaded"},
      {"version = 2\n", "version 2 is newer than this Quorvel"},
      {"version = 0\n", "version 0 is newer than this Quorvel"},
      {"", "missing field `version` in Raw"},
      {"[keep]\npaths = []\n", "missing field `version` in Raw"},
      {"version = 1\nextra = true\n", "unknown field `extra`, expected one of `version`, `build`, `keep`"},
      {"version = 1\n[keep]\nfiles = []\n", "unknown field `files`, expected one of `paths`, `names`"},
      {"version = 1\n[build]\ndirs = []\n", "unknown field `dirs`, expected one of `outputs`"},
      {"version = \"1\"\n", "invalid type: string \"1\", expected an integer for `version`"},
      {"version = -1\n", "invalid value: integer `-1`, expected a u32 for `version`"},
      {"version = 4294967297\n", "invalid value: integer `4294967297`, expected a u32 for `version`"},
      {"version = 1\nkeep = 3\n", "invalid type: integer `3`, expected struct RawKeep"},
      {"version = 1\n[build]\noutputs = \"dist\"\n", "invalid type: string \"dist\", expected a sequence of strings for `outputs`"},
      {"version = 1\n[keep]\nnames = [1]\n", "invalid type: integer `1`, expected a string for an element of `names`"},
      {entries(100, 50, 50), "loaded"},
      {entries(100, 50, 51), "more than 200 entries"},
      {"version = 1\n[build]\noutputs = [\"dist/\", \"packages/*/dist\"]\n", "loaded"},
      {"version = 1\n[build]\noutputs = [\"/tmp/x\"]\n", "\"/tmp/x\" must be a path inside the project"},
      {"version = 1\n[keep]\npaths = [\"a//b\"]\n", "\"a//b\" is not a path Quorvel understands"},
      // When both lists hold a bad entry, the build output is the one reported.
      {"version = 1\n[keep]\npaths = [\"../x\"]\n[build]\noutputs = [\"build*\"]\n",
       "\"build*\" is not a path Quorvel understands"},
      {"version = 1\n[keep]\nnames = [\"ok\", \"a/b\"]\n", "\"a/b\" must be a single folder name"},
      {"version = 1\n[keep]\nnames = [\"\"]\n", "\"\" must be a single folder name"},
      {"version = 1\n[keep]\nnames = [\"..\"]\n", "\"..\" must be a single folder name"},
      {"version = 1\n[keep]\nnames = [\"*\", \"a*b\"]\n", "loaded"},
  };
  for (const auto& c : cases) {
    // The rules text is added to a failure, since the expected message alone may not tell which
    // row broke.
    EXPECT_EQ(message_of(pc::parse("/p", c.text)), c.message) << c.text;
  }
}

TEST(ProjectConfigParse, SyntaxErrorsAndRepeatedKeysLoseTheirPosition) {
  // A repeated key, a repeated table and a missing value. TOML forbids all three, so they fail as
  // syntax before any field is looked at.
  for (const char* text : {"version = 1\nversion = 1\n", "version = 1\n[keep]\n[keep]\n", "version = \n"}) {
    const auto m = message_of(pc::parse("/p", text));
    // Only the prefix is fixed; the parser's own wording after it is left open, except that it
    // must not contain a line position.
    EXPECT_TRUE(m.starts_with("TOML syntax error: ")) << m;
    EXPECT_EQ(m.find(" at line "), std::string::npos) << m;
  }
}

TEST(ProjectConfigParse, LoadedKeepsEveryListInFileOrder) {
  const auto c = pc::parse("/p", "version = 1\n[build]\noutputs = [\"dist\", \"packages/*/dist/\"]\n"
                                 "[keep]\npaths = [\"data/raw\"]\nnames = [\"fixtures\", \"*\"]\n");
  // Stops the test here if parsing failed, because the lines below dereference loaded().
  ASSERT_TRUE(c.loaded());
  EXPECT_EQ(c.dir(), fs::path("/p"));
  EXPECT_EQ(c.loaded()->outputs, (std::vector<Pattern>{{{"dist"}}, {{"packages", "*", "dist"}}}));
  EXPECT_EQ(c.loaded()->keep_paths, (std::vector<Pattern>{{{"data", "raw"}}}));
  EXPECT_EQ(c.loaded()->keep_names, (std::vector<std::string>{"fixtures", "*"}));
}

TEST(ProjectConfigPattern, Table) {
  struct Case {
    std::string entry;
    std::vector<std::string> components;  // empty: fails with `failure`
    std::string failure;
  };
  // Trailing slashes are removed before the checks, and the messages quote what is left: "///" is
  // reported as "" and "a/../b/" as "a/../b". A star must be a whole component, so "build*" fails
  // here, while the keep name "a*b" is accepted by the parser.
  const std::vector<Case> cases = {
      {"dist", {"dist"}, ""},
      {"dist/", {"dist"}, ""},
      {"dist///", {"dist"}, ""},
      {"packages/*/dist", {"packages", "*", "dist"}, ""},
      {"*", {"*"}, ""},
      {"/tmp/x", {}, "\"/tmp/x\" must be a path inside the project"},
      {"///", {}, "\"\" must be a path inside the project"},
      {"", {}, "\"\" must be a path inside the project"},
      {"a//b", {}, "\"a//b\" is not a path Quorvel understands"},
      {"./dist", {}, "\"./dist\" is not a path Quorvel understands"},
      {"../x", {}, "\"../x\" is not a path Quorvel understands"},
      {"a/../b/", {}, "\"a/../b\" is not a path Quorvel understands"},
      {"build*", {}, "\"build*\" is not a path Quorvel understands"},
      {"**", {}, "\"**\" is not a path Quorvel understands"},
  };
  for (const auto& c : cases) {
    auto p = pc::pattern(c.entry);
    if (c.components.empty()) {
      // Ends the test if a bad entry was accepted, since error() may only be asked for when there
      // is no value.
      ASSERT_FALSE(p) << c.entry;
      EXPECT_EQ(p.error(), c.failure);
    } else {
      ASSERT_TRUE(p) << c.entry << ": " << p.error();
      EXPECT_EQ(p->components, c.components);
    }
  }
}

// A project folder with candidates made on disk, judged against chains built by hand.
class ProjectConfigJudge : public ::testing::Test {
 protected:
  // Parses `body` as if it were the rules file of `dir`. Nothing is written to disk, as judge
  // works from the chain it is given. The folder is resolved first, the form in which pc::chain
  // reports it.
  ProjectConfig rules(const fs::path& dir, const std::string& body) {
    return pc::parse(fs::canonical(dir), "version = 1\n" + body);
  }
  pc::Verdict judge(const std::string& rel, const std::vector<ProjectConfig>& chain) {
    // dir creates the candidate before it is judged; a missing one would give an empty verdict
    // whatever the rules say.
    return pc::judge(tmp_.dir(rel), chain);
  }
  fs::path root() const { return fs::canonical(tmp_.path()); }
  std::string file() const { return (root() / ".quorvel.toml").string(); }

  TempDir tmp_;
};

TEST_F(ProjectConfigJudge, KeepPathsKeepInsideAndContainersIgnoringCase) {
  const auto chain = std::vector{rules(tmp_.path(), "[keep]\npaths = [\"DATA/RAW\"]\n")};
  // The message repeats the rule as written in the file, in capitals here, and not the folder's
  // own spelling.
  const std::string kept = file() + " keeps DATA/RAW";
  // `data` is kept although the rule names only data/raw, because the kept folder lies inside it.
  // The sibling data/other is not covered.
  EXPECT_EQ(judge("data", chain).keep, kept);
  EXPECT_EQ(judge("data/raw", chain).keep, kept);
  EXPECT_EQ(judge("data/raw/cache", chain).keep, kept);
  EXPECT_EQ(judge("data/other", chain).keep, std::nullopt);
  EXPECT_EQ(judge("src", chain), pc::Verdict{});
}

TEST_F(ProjectConfigJudge, KeepRulesFallBackToUnicodeLowerCase) {
  const auto chain = std::vector{rules(tmp_.path(), "[keep]\npaths = [\"ÄRGER\"]\nnames = [\"ΣΟΦΙΑ\"]\n")};
  // Ä and ä lie outside ASCII, so a comparison that lowers only A to Z would miss this match.
  EXPECT_EQ(judge("ärger/x", chain).keep, file() + " keeps ÄRGER");
  EXPECT_EQ(judge("a/σοφια", chain).keep, file() + " keeps folders named ΣΟΦΙΑ");
  // Only case is ignored: a letter without its umlaut is a different letter.
  EXPECT_EQ(judge("arger", chain).keep, std::nullopt);
}

TEST_F(ProjectConfigJudge, KeepNamesMatchAnyComponentAndStarSkipsDotNames) {
  auto chain = std::vector{rules(tmp_.path(), "[keep]\nnames = [\"Fixtures\"]\n")};
  // The matching name is in the middle of the path, so parents of the candidate count as well as
  // its last component.
  EXPECT_EQ(judge("a/fixtures/b", chain).keep, file() + " keeps folders named Fixtures");
  EXPECT_EQ(judge("fixtures", chain).keep, file() + " keeps folders named Fixtures");
  EXPECT_EQ(judge("a/b", chain).keep, std::nullopt);

  chain = {rules(tmp_.path(), "[keep]\nnames = [\"*\"]\n")};
  // The star skips `.cache` but matches `x`, which is enough to keep the candidate. The two cases
  // below have only dot names and stay unkept.
  EXPECT_EQ(judge(".cache/x", chain).keep, file() + " keeps folders named *");
  EXPECT_EQ(judge(".cache", chain).keep, std::nullopt);
  EXPECT_EQ(judge(".cache/.y", chain).keep, std::nullopt);
}

TEST_F(ProjectConfigJudge, BuildOutputsMatchExactLengthAndCase) {
  const auto chain = std::vector{rules(tmp_.path(), "[build]\noutputs = [\"dist\", \"packages/*/dist\"]\n")};
  EXPECT_EQ(judge("dist", chain).declared, root() / ".quorvel.toml");
  // Unlike keep paths, a build output covers just the folder it names: a path with one component
  // more is not declared.
  EXPECT_EQ(judge("dist/sub", chain).declared, std::nullopt);
  // Case counts here, whereas the keep rules ignore it.
  EXPECT_EQ(judge("Dist", chain).declared, std::nullopt);
  EXPECT_EQ(judge("packages/web/dist", chain).declared, root() / ".quorvel.toml");
  // The star in a path skips dot names as it does in keep names, so `.hidden` does not fill the
  // middle component.
  EXPECT_EQ(judge("packages/.hidden/dist", chain).declared, std::nullopt);
}

TEST_F(ProjectConfigJudge, NearestFileWinsAndUnreadableIsReportedOnce) {
  const fs::path sub = tmp_.dir("sub");
  const auto near = rules(sub, "[keep]\nnames = [\"x\"]\n[build]\noutputs = [\"x\"]\n");
  // Would match too: seen from the root the candidate is sub/x. The verdict has to name the nearer
  // file even so.
  const auto far = rules(tmp_.path(), "[keep]\nnames = [\"x\"]\n[build]\noutputs = [\"sub/x\"]\n");
  const auto broken = ProjectConfig{ProjectConfig::Unreadable{root() / "a", "it is not a regular file"}};
  const auto broken2 = ProjectConfig{ProjectConfig::Unreadable{root() / "b", "it is larger than 64 KB"}};
  // judge relies on the caller's order, nearest first. The broken entry at the front does not end
  // the search, since keep and declared still come from `near`.
  const auto v = judge("sub/x", {broken, near, broken2, far});
  EXPECT_EQ(v.keep, (fs::canonical(sub) / ".quorvel.toml").string() + " keeps folders named x");
  EXPECT_EQ(v.declared, fs::canonical(sub) / ".quorvel.toml");
  // The first unreadable entry is the one reported and broken2 is dropped. It counts although its
  // folder `a` is not above the candidate.
  EXPECT_EQ(v.unreadable, (root() / "a/.quorvel.toml").string() + " can't be read (it is not a regular file)");
}

TEST_F(ProjectConfigJudge, EntriesNotAboveTheCandidateAndMissingCandidatesAreSkipped) {
  const fs::path other = tmp_.dir("other");
  // The star would match `dist`, so an empty verdict shows that rules from a sibling folder are
  // not applied.
  const auto chain = std::vector{rules(other, "[keep]\nnames = [\"*\"]\n")};
  EXPECT_EQ(judge("dist", chain), pc::Verdict{});
  // The candidate's own folder is not below its own rules file.
  EXPECT_EQ(pc::judge(other, chain), pc::Verdict{});
  // Calls pc::judge directly, because the fixture's helper would create the missing folder.
  EXPECT_EQ(pc::judge(tmp_ / "gone", {rules(tmp_.path(), "[keep]\nnames = [\"*\"]\n")}), pc::Verdict{});
}

}  // namespace
}  // namespace quorvel::safety
