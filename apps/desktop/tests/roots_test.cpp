/*
 * Checks how folders are suggested as roots from the working folders of past sessions and from
 * well-known names below the home folder. suggest() groups working folders by their parent, asks a
 * counter for the repositories in each candidate, then orders and cuts the list. The table test
 * hands it the real count_repos over a temporary home, while later tests hand it counters that
 * record what they were asked, so no disk is needed. The RootCount tests then take count_repos and
 * subdirs alone, with links, hidden entries, unreadable folders and the limit on entries.
 * Throughout, an empty count means the folder was not or could not be counted, which differs from
 * zero.
 */
#include "quorvel/desktop/roots.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "git_fixture.h"
#include "testkit.h"

namespace quorvel::desktop::roots {
namespace roots_test {

namespace fs = std::filesystem;
using testkit::GitRepo;

// A suggestion with its path cut to the part below the home, since the temporary home differs from
// run to run. Null repositories mean there was no count.
struct Expected {
  std::string rel;  // below the home folder
  std::optional<std::uint64_t> repositories;
  std::uint64_t projects;
};

// One row of the table: make prepares the disk, the two lists go to suggest(), and expected is
// compared in order.
struct Case {
  const char* what;
  std::function<void(const testkit::TempHome&)> make;
  std::vector<std::string> working;  // below the home folder; repeats allowed
  std::vector<std::string> agent_roots;
  std::vector<Expected> expected;
};

void repos(const testkit::TempHome& home, std::initializer_list<const char*> rels) {
  for (const char* rel : rels) GitRepo::init(home / rel);
}

// The paths are cut by their text alone, so a group whose folder was never made on disk can be
// compared too.
std::vector<Expected> relative(const std::vector<RootSuggestion>& found, const fs::path& home) {
  std::vector<Expected> out;
  for (const auto& s : found) out.push_back({s.path.lexically_relative(home).native(), s.repositories, s.projects});
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Expected.
void PrintTo(const Expected& e, std::ostream* os) {
  *os << "{" << e.rel << ", " << (e.repositories ? std::to_string(*e.repositories) : "null") << ", " << e.projects
      << "}";
}
bool operator==(const Expected& a, const Expected& b) {
  return a.rel == b.rel && a.repositories == b.repositories && a.projects == b.projects;
}

TEST(RootSuggest, EachCaseInATemporaryHome) {
  const std::vector<Case> cases = {
      {"two projects in one folder",
       [](auto& h) {
         // Projects/a is given twice but is one project, and Projects/c is a repository nobody
         // worked in: 3 repositories, 2 projects.
         repos(h, {"Projects/a", "Projects/b", "Projects/c"});
       },
       {"Projects/a", "Projects/b", "Projects/a"},
       {},
       {{"Projects", 3, 2}}},
      {"folders directly in the home form no group; a well-known one is counted",
       [](auto& h) {
         // The parent of app and of code is the home itself, which is never a group. Only code
         // comes back, by its well-known name, with 1 repository and no projects.
         repos(h, {"app", "code/one"});
       },
       {"app", "code", ""},
       {},
       {{"code", 1, 0}}},
      {"the home folder, the Library, hidden folders and agent roots are never used",
       [](auto& h) { h.dir("x/y"); },
       {"", "Library/x/a", "Library/x/b", ".config/x/a", ".config/x/b", "p/.hidden/a", "p/.hidden/b", "agents/wt/a",
        "agents/wt/b", "x/Library/a", "x/../y/a", "x/../y/b"},
       {"agents/wt"},
       {}},
      {"outside the home folder", [](auto&) {}, {"/elsewhere/a/b", "/elsewhere/a/c"}, {}, {}},
      {"folders in Documents are not counted",
       [](auto& h) { repos(h, {"Documents/work/a"}); },
       {"Documents/work/a", "Documents/work/b"},
       {},
       {{"Documents/work", std::nullopt, 2}}},
      {"a well-known folder of repositories alone; an empty one is not suggested",
       [](auto& h) {
         repos(h, {"code/a", "code/b", "code/c"});
         // src holds a folder but no repository and dev holds nothing, so both count zero and are
         // dropped.
         h.dir("src/empty");
         h.dir("dev");
       },
       {},
       {},
       {{"code", 3, 0}}},
      {"a project inside a project counts once",
       [](auto& h) { h.dir("work/a/x"); },
       {"work/a/x", "work/a"},
       {},
       {{"work", 0, 1}}},
      {"a group inside another folds into the outermost",
       [](auto&) {},
       {"work/a", "work/clients/acme/one", "work/clients/acme/two", "work/clients/acme/x/deep"},
       {},
       {{"work", std::nullopt, 2}}},
      {"a repository is not looked into",
       [](auto& h) {
         // Counting stops at code/mono because it is a repository itself, so packages/x inside it
         // does not make 2.
         repos(h, {"code/mono", "code/mono/packages/x"});
       },
       {},
       {},
       {{"code", 1, 0}}},
      {"the second level is counted, the third is not",
       [](auto& h) {
         // code/top lies on the first level and group/a and group/b on the second, which makes 3;
         // code/deep/er/c lies on the third.
         repos(h, {"code/group/a", "code/group/b", "code/deep/er/c", "code/top"});
       },
       {},
       {},
       {{"code", 3, 0}}},
      {"two paths that differ only in case give the first",
       [](auto& h) {
         // Code has 2 repositories and code has 1, yet code is kept because its name is tried
         // first. The working folders show the same beyond ASCII: the capitalised spelling wins
         // with 2 projects over the later one with 3.
         repos(h, {"code/a", "Code/a", "Code/b"});
       },
       {"\xC3\x9C"
        "ber/a",
        "\xC3\x9C"
        "ber/b",
        "\xC3\xBC"
        "ber/a",
        "\xC3\xBC"
        "ber/b",
        "\xC3\xBC"
        "ber/c"},
       {},
       {{"\xC3\x9C"
         "ber",
         std::nullopt, 2},
        {"code", 1, 0}}},
      {"largest first, ties in path order, at most six",
       [](auto&) {},
       {"g1/a", "g2/a", "g2/b", "g3/a", "g3/b", "g3/c", "g4/a", "g5/a", "g5/b", "g5/c", "g5/d",
        "g6/a", "g6/b", "g7/a", "g7/b", "g7/c", "g7/d", "g7/e", "g8/a", "g8/b", "g8/c"},
       {},
       {{"g7", std::nullopt, 5},
        {"g5", std::nullopt, 4},
        {"g3", std::nullopt, 3},
        {"g8", std::nullopt, 3},
        {"g2", std::nullopt, 2},
        {"g6", std::nullopt, 2}}},
      {"repositories outweigh fewer projects",
       [](auto& h) {
         // The 3 repositories of one folder are weighed against the 2 projects of the other, so a
         // folder without any project can lead the list.
         repos(h, {"repos/a", "repos/b", "repos/c"});
       },
       {"work/a", "work/b"},
       {},
       {{"repos", 3, 0}, {"work", std::nullopt, 2}}},
  };
  // A group whose folder is gone can't be listed: its repositories stay null.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempHome home;
    c.make(home);
    std::vector<fs::path> working;
    // Paths with a leading slash are taken as they are, which lets a case name folders outside the
    // home; an empty string gives the home itself.
    for (const auto& w : c.working) working.push_back(w.starts_with('/') ? fs::path(w) : home / w);
    std::vector<fs::path> agent_roots;
    for (const auto& r : c.agent_roots) agent_roots.push_back(home / r);
    auto found = suggest(home.home(), working, agent_roots, count_repos);
    EXPECT_EQ(relative(found, home.home()), c.expected);
  }
}

TEST(RootSuggest, CountsEveryWellKnownFolderAndNothingTheSystemGuards) {
  std::vector<fs::path> asked;
  // Records each folder asked about and gives no count, so the order of the questions can be
  // compared as well.
  auto counter = [&](const fs::path& p) -> std::optional<std::uint64_t> {
    asked.push_back(p);
    return std::nullopt;
  };
  const fs::path home = "/Users/me";
  auto found = suggest(home,
                       {"/Users/me/Desktop/w/a", "/Users/me/Desktop/w/b", "/Users/me/Downloads/x/a",
                        "/Users/me/stuff/a", "/Users/me/Documentary/a"},
                       {}, counter);
  std::vector<fs::path> expected;
  for (const char* name : {"Developer", "code", "Code", "Projects", "projects", "src", "dev", "work", "workspace",
                           "repos", "git", "GitHub", "Sites"}) {
    expected.push_back(home / name);
  }
  // Groups without a well-known name are asked about last and in path order, although stuff was
  // given first. Documentary only begins like Documents and is counted; the groups in Desktop and
  // Downloads are not asked about.
  expected.push_back("/Users/me/Documentary");
  expected.push_back("/Users/me/stuff");
  EXPECT_EQ(asked, expected);
  // Groups of one project stay; without a count their repositories are null.
  ASSERT_EQ(found.size(), 4u);
  // It leads with 2 projects against 1 in each other group.
  EXPECT_EQ(found[0], (RootSuggestion{"/Users/me/Desktop/w", std::nullopt, 2}));
}

TEST(RootSuggest, AGroupThatIsAWellKnownFolderTakesItsCount) {
  std::vector<fs::path> asked;
  auto counter = [&](const fs::path& p) -> std::optional<std::uint64_t> {
    asked.push_back(p);
    return p == "/Users/me/code" ? std::optional<std::uint64_t>(9) : std::nullopt;
  };
  // The trailing and doubled slashes must be normalised away, or the group would not match the
  // well-known folder and would miss its count of 9.
  auto found = suggest("/Users/me/", {"/Users/me/code/a/", "/Users/me//code/b"}, {}, counter);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (RootSuggestion{"/Users/me/code", 9, 2}));
  // The folder is a candidate twice over, as a group and by name, but must be counted once.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), fs::path("/Users/me/code")), 1);
}

TEST(RootSuggest, ManyNestedWorkingFoldersMakeOneProject) {
  std::vector<fs::path> working;
  fs::path folder = "/Users/me/deep";
  // Each round goes one level deeper and keeps that path, giving deep/a, deep/a/a and so on. All
  // 400 lie inside deep/a and make one project; deep/b is the second.
  for (int i = 0; i < 400; ++i) working.push_back(folder /= "a");
  working.push_back("/Users/me/deep/b");
  auto none = [](const fs::path&) { return std::optional<std::uint64_t>(); };
  EXPECT_EQ(suggest("/Users/me", working, {}, none), (std::vector<RootSuggestion>{{"/Users/me/deep", std::nullopt, 2}}));
}

class RootCount : public ::testing::Test {
 protected:
  testkit::TempDir tmp;
};

TEST_F(RootCount, GitEntriesOfAnyKindLinksFollowed) {
  tmp.dir("code/folder-git/.git");
  tmp.file("code/file-git/.git", "gitdir: /elsewhere\n");
  // The target lies outside code, so it adds to the count only through the link below.
  tmp.dir("target/.git");
  tmp.symlink("code/linked-git/.git", tmp / "target/.git");
  tmp.symlink("code/dangling-git/.git", tmp / "nowhere");
  tmp.dir("code/plain/inner");
  tmp.symlink("code/link-to-repo", tmp / "target");
  tmp.dir("code/.hidden/.git");
  tmp.file("code/a-file");
  // The three are folder-git, file-git and linked-git. A .git link that leads nowhere does not
  // count, nor does a link to a whole repository, a hidden folder or a plain file.
  EXPECT_EQ(count_repos(tmp / "code"), 3u);
}

TEST_F(RootCount, SubdirsListsRealVisibleFolders) {
  tmp.dir("f/b");
  tmp.dir("f/a");
  tmp.dir("f/.hidden");
  tmp.file("f/file");
  tmp.symlink("f/link", tmp / "f/a");
  ::mkfifo((tmp / "f/fifo").c_str(), 0600);
  auto found = subdirs(tmp / "f");
  ASSERT_TRUE(found.has_value());
  // Directory order is unspecified, so the names are compared as a set.
  std::set<fs::path> got(found->begin(), found->end());
  EXPECT_EQ(got, (std::set<fs::path>{tmp / "f/a", tmp / "f/b"}));
}

TEST_F(RootCount, UnlistableFoldersGiveNone) {
  tmp.file("file");
  // A folder that can't be listed gives no value rather than an empty list or zero, so callers can
  // tell it from an empty folder.
  EXPECT_EQ(subdirs(tmp / "missing"), std::nullopt);
  EXPECT_EQ(subdirs(tmp / "file"), std::nullopt);
  EXPECT_EQ(count_repos(tmp / "missing"), std::nullopt);
  // A link to a folder is listed as that folder.
  tmp.dir("real/r/.git");
  tmp.symlink("link", tmp / "real");
  EXPECT_EQ(count_repos(tmp / "link"), 1u);
}

TEST_F(RootCount, AnUnreadableSubfolderAddsNothing) {
  tmp.dir("code/open/r/.git");
  tmp.dir("code/shut/r/.git");
  fs::permissions(tmp / "code/shut", fs::perms::none);
  const fs::path code = tmp / "code";
  // Permission bits do not stop a process with CAP_DAC_OVERRIDE, such as root, so the count runs
  // without it. The result comes back as text, with "none" for no value.
  auto counted = testkit::run_without_dac_override([&] {
    auto n = count_repos(code);
    return n ? std::to_string(*n) : "none";
  });
  EXPECT_EQ(counted, "1");
  fs::permissions(code, fs::perms::none);
  counted = testkit::run_without_dac_override([&] {
    auto n = count_repos(code);
    return n ? std::to_string(*n) : "none";
  });
  // With the top folder itself closed there is nothing to count from, unlike a closed subfolder,
  // which is just passed over.
  EXPECT_EQ(counted, "none");
  // The outer folder is opened first, since shut can't be reached through a closed parent; both
  // must be open for the temporary folder to be cleared away.
  fs::permissions(code, fs::perms::owner_all);
  fs::permissions(tmp / "code/shut", fs::perms::owner_all);
}

TEST_F(RootCount, OnlyTheFirst400EntriesAreLookedAt) {
  for (int i = 0; i < 401; ++i) tmp.dir("many/r" + std::to_string(i) + "/.git");
  EXPECT_EQ(count_repos(tmp / "many"), 400u);
  EXPECT_EQ(subdirs(tmp / "many")->size(), 400u);
  // Files and hidden entries take their places among the 400 too.
  tmp.file("many/.a-hidden-file");
  tmp.dir("many/.hidden-folder");
  // There are now 403 entries in an unspecified order. The two hidden ones may fall among the
  // first 400 and take up to two places, so anything from 398 to 400 is right.
  EXPECT_LE(count_repos(tmp / "many"), 400u);
  EXPECT_GE(count_repos(tmp / "many"), 398u);
}

TEST(RootSuggestionJson, KeysInOrderUncountedAsNull) {
  core::JsonWriter w;
  w.begin_array();
  write_json(w, RootSuggestion{"/Users/me/code", 3, 0});
  write_json(w, RootSuggestion{"/Users/me/Documents/work", std::nullopt, 2});
  w.end_array();
  // A count of zero is written as 0, and only a missing count becomes null.
  EXPECT_EQ(std::move(w).finish().value(), R"([{"path":"/Users/me/code","repositories":3,"projects":0},)"
                                           R"({"path":"/Users/me/Documents/work","repositories":null,"projects":2}])");
}

}  // namespace
}  // namespace quorvel::desktop::roots
