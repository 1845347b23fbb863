// The readers of one history walk and of one configuration listing, on outputs as git prints them.
#include <gtest/gtest.h>

#include <string>

#include "quorvel/core/git/config_list.h"
#include "quorvel/core/git/history.h"

namespace quorvel::core {
namespace {

using namespace std::string_literals;
namespace history = git::history;
namespace config_list = git::config_list;

// A full object name made of one repeated digit.
std::string id(char c) { return std::string(40, c); }

std::string line(std::string_view time, std::initializer_list<std::string> commits) {
  std::string out(time);
  for (const auto& c : commits) out += " " + c;
  return out + "\n";
}

TEST(GitHistory, EachStartCountsWhatItReachesOfTheWalk) {
  // 4 merges 2 and 3, both on 1; 1's parent 0 was left out (a remote holds it); 5 stands alone.
  const std::string walk = line("40", {id('4'), id('2'), id('3')}) + line("30", {id('3'), id('1')}) +
                           line("20", {id('2'), id('1')}) + line("10", {id('1'), id('0')}) + line("50", {id('5')});
  auto known = history::read(walk, {id('4'), id('3'), id('1'), id('5'), id('9'), id('4')});
  ASSERT_TRUE(known.has_value());
  const std::map<std::string, history::Known> expected{
      {id('4'), {4, 40}},  // the merge, both sides and their shared parent once
      {id('3'), {2, 30}},
      {id('1'), {1, 10}},
      {id('5'), {1, 50}},
      {id('9'), {0, std::nullopt}},  // a start the walk did not list: a remote holds it
  };
  EXPECT_EQ(*known, expected);
}

TEST(GitHistory, OutputNotAsTheWalkPrintsItIsNoAnswer) {
  const std::string bad[] = {
      "x " + id('1') + "\n",              // a time that is no number
      "10\n",                             // no commit
      "10 " + id('1') + " HEAD\n",        // a parent that is no object name
      "10 " + id('1').substr(1) + "\n",   // a short name
      "10  " + id('1') + "\n",            // two blanks
      "10 " + std::string(40, 'A') + "\n",  // upper case
  };
  for (const std::string& output : bad) EXPECT_EQ(history::read(output, {id('1')}), std::nullopt) << output;
  // An empty walk: every start is a remote's.
  EXPECT_EQ(history::read("", {id('1')}), (std::map<std::string, history::Known>{{id('1'), {}}}));
  EXPECT_TRUE(history::is_object_id(std::string(64, 'f')));
  EXPECT_FALSE(history::is_object_id("--all"));
}

TEST(GitConfigList, RemotesAndFilterDrivers) {
  const std::string listing =
      "core.bare\nfalse\0remote.origin.url\nhttps://user:tok@example.com/a.git?x=1\0remote.origin.fetch\n+r\0"
      "filter.lfs.clean\ngit-lfs clean\0filter.a.b.smudge\nx\0remote.up.stream.url\n/srv/b\0novalue\0"s;
  EXPECT_EQ(config_list::remotes(listing),
            (std::vector<Remote>{{"origin", "https://example.com/a.git"}, {"up.stream", "/srv/b"}}));
  EXPECT_EQ(config_list::filter_drivers(listing), (std::set<std::string>{"lfs", "a.b"}));
  // What one worktree sees may differ from another's: no shared answer.
  for (const std::string& extra : {"includeif.gitdir:/x.path\n/y"s, "extensions.worktreeconfig\ntrue"s}) {
    EXPECT_EQ(config_list::filter_drivers(listing + extra + '\0'), std::nullopt) << extra;
  }
}

TEST(GitConfigList, AValueIsTheLastOneSet) {
  const std::string listing = "core.excludesfile\n~/a\0core.excludesfilex\n/b\0core.excludesfile\n~/c\0novalue\0"s;
  EXPECT_EQ(config_list::value(listing, "core.excludesfile"), "~/c");
  EXPECT_EQ(config_list::value(listing, "novalue"), std::nullopt);
  EXPECT_EQ(config_list::value(listing, "core.attributesfile"), std::nullopt);
}

}  // namespace
}  // namespace quorvel::core
