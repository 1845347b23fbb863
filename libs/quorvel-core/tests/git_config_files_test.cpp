// A repository's configuration listing made from its files against `git config --list -z` in
// real repositories: where the files tell it, it must be git's listing byte for byte; where they
// can't, there is no listing at all.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "git_fixture.h"
#include "quorvel/core/exec.h"
#include "quorvel/core/git/config_files.h"
#include "testkit.h"
#include "worktree_fixture.h"

using namespace quorvel::core;
namespace fs = std::filesystem;
using quorvel::testkit::GitRepo;
using quorvel::testkit::TempDir;

namespace git_config_files_test {

std::string git_listing(const fs::path& folder) {
  auto out = exec::git(folder).args({"config", "--list", "-z"}).run(CancellationToken());
  EXPECT_TRUE(out && out->succeeded()) << folder;
  return out ? out->stdout : std::string();
}

std::string shown(std::string listing) {
  for (char& c : listing) {
    if (c == '\0') c = '|';
  }
  return listing;
}

void append(const fs::path& file, std::string_view text) {
  quorvel::testkit::write_file(file, quorvel::testkit::read_file(file) + std::string(text));
}

struct Case {
  const char* name;
  // Makes the repository below `dir`; returns the folder discovery would ask about.
  std::function<fs::path(const fs::path& dir)> make;
  bool files_tell;
};

// A repository whose own file is git's, followed by `extra`.
std::function<fs::path(const fs::path&)> with_lines(std::string extra) {
  return [extra](const fs::path& d) {
    GitRepo repo = GitRepo::init(d / "r");
    append(repo / ".git/config", extra);
    return repo.path();
  };
}

const Case kCases[] = {
    {"remotes and branches as git writes them",
     [](const fs::path& d) {
       GitRepo repo = quorvel::testkit::repo_with_commit(d / "r");
       repo.git({"remote", "add", "origin", "https://user:secret@example.com/r.git?x=1"});
       repo.git({"remote", "add", "Up-Stream", "git@example.com:u/r.git"});
       repo.git({"config", "branch.main.remote", "origin"});
       repo.git({"config", "filter.lfs.clean", "git-lfs clean -- %f"});
       return repo.path();
     },
     true},
    {"comments, blank lines, names in any case",
     with_lines("# a comment\n; another\n\n  [CoRe]  # after a header\n\tIgnoreCase = false ; trailing\n"), true},
    {"blanks inside a value kept as spaces, at its ends dropped",
     with_lines("[user]\n\tname =   Ada \t  Lovelace  \t\n"), true},
    {"a key without a value and one with an empty value", with_lines("[x]\n\tflag\n\tempty =\n\tspaced = \n"), true},
    {"a subsection keeps its case", with_lines("[Remote \"Up\"]\n\tURL = ssh://h/x\n"), true},
    {"a comment sign ends an unquoted value", with_lines("[z]\n\tk = a#b\n\tl = c;d\n"), true},
    {"the last line without a line feed", with_lines("[y]\nk=v"), true},
    {"a bare repository",
     [](const fs::path& d) {
       GitRepo repo = GitRepo::init_bare(d / "r.git");
       append(repo / "config", "[remote \"origin\"]\n\turl = /elsewhere\n");
       return repo.path();
     },
     true},
    {"a separated git folder",
     [](const fs::path& d) {
       quorvel::testkit::run_git(d, {"init", "-q", "--separate-git-dir", (d / "store.git").string(), "r"});
       return d / "r";
     },
     true},
    {"a quoted value", with_lines("[q]\n\tk = \"a  b\" c\n"), false},
    {"an escaped value", with_lines("[q]\n\tk = a\\tb\n"), false},
    {"a continued line", with_lines("[q]\n\tk = a\\\n b\n"), false},
    {"an include", with_lines("[include]\n\tpath = more\n"), false},
    {"a conditional include", with_lines("[includeIf \"gitdir:/nowhere/\"]\n\tpath = more\n"), false},
    {"a key on the header's line", with_lines("[s] k = v\n"), false},
    {"a subsection in the dotted form", with_lines("[a.B]\n\tk = v\n"), false},
    {"carriage returns", with_lines("[s]\r\n\tk = v\r\n"), false},
    {"a key git refuses", with_lines("[s]\n\t1k = v\n"), false},
    {"a worktree's own configuration",
     with_lines("[core]\n\trepositoryformatversion = 1\n[extensions]\n\tworktreeConfig = true\n"), false},
    {"a format version git does not read", with_lines("[core]\n\trepositoryformatversion = 2\n"), false},
    {"a linked worktree's folder",
     [](const fs::path& d) {
       GitRepo repo = quorvel::testkit::repo_with_commit(d / "r");
       repo.add_worktree(d / "wt", "side");
       return d / "wt";
     },
     false},
    {"a folder without a repository", [](const fs::path& d) {
       fs::create_directories(d / "plain" / "objects");
       return d / "plain";
     },
     false},
};

TEST(ConfigFiles, ListingEqualsGitsWhereTheFilesTell) {
  auto outside = git::config_files::read_outside(CancellationToken());
  ASSERT_TRUE(outside);
  ASSERT_TRUE(outside->plain);
  for (const Case& c : kCases) {
    TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    const fs::path folder = c.make(base);
    const auto listed = git::config_files::listing(folder, *outside);
    if (!c.files_tell) {
      EXPECT_FALSE(listed.has_value()) << c.name << ": " << shown(listed.value_or(""));
      continue;
    }
    if (!listed) {
      ADD_FAILURE() << c.name << ": no listing";
      continue;
    }
    EXPECT_EQ(shown(*listed), shown(git_listing(folder))) << c.name;
  }
}

// The settings outside a repository come first and the command line's last, as git lists them;
// a conditional include among them leaves every repository to git.
TEST(ConfigFiles, OutsideSettingsAroundTheRepositorysOwn) {
  TempDir dir;
  const fs::path home = fs::canonical(dir.path());
  quorvel::testkit::write_file(home / ".gitconfig", "[user]\n\tname = Someone\n[filter \"lfs\"]\n\tclean = lfs\n");
  quorvel::testkit::ScopedEnv env("HOME", home.string());
  quorvel::testkit::ScopedEnv xdg("XDG_CONFIG_HOME", (home / "xdg").string());
  GitRepo repo = GitRepo::init(home / "r");
  auto outside = git::config_files::read_outside(CancellationToken());
  ASSERT_TRUE(outside && outside->plain);
  EXPECT_NE(outside->before.find(std::string("user.name\nSomeone\0", 18)), std::string::npos);
  EXPECT_NE(outside->after.find(std::string("core.quotepath\noff\0", 19)), std::string::npos);
  const auto listed = git::config_files::listing(repo.path(), *outside);
  ASSERT_TRUE(listed);
  EXPECT_EQ(shown(*listed), shown(git_listing(repo.path())));

  append(home / ".gitconfig", "[includeIf \"gitdir:~/r/\"]\n\tpath = ~/more\n");
  outside = git::config_files::read_outside(CancellationToken());
  ASSERT_TRUE(outside);
  EXPECT_FALSE(outside->plain);
  EXPECT_FALSE(git::config_files::listing(repo.path(), *outside).has_value());
}

}  // namespace git_config_files_test
