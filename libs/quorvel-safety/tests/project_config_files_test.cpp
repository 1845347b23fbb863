// Rules files on disk: the chain, hostile files in place of `.quorvel.toml`, `committed` on real
// repositories, and the chain's fingerprint.
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "git_fixture.h"
#include "project_config_files.h"
#include "quorvel/core/siphash.h"
#include "quorvel/safety/project_config.h"
#include "testkit.h"

namespace quorvel::safety {
namespace project_config_files_test {

namespace fs = std::filesystem;
namespace pc = project_config;
using testkit::GitRepo;
using testkit::TempDir;

// Ends with a newline, which lets the size test append a comment on a line of its own.
constexpr const char* kValid = "version = 1\n[keep]\nnames = [\"keepme\"]\n";

using quorvel::testkit::ScopedEnv;

class ProjectConfigChain : public ::testing::Test {
 protected:
  // Chains report resolved folders. If the temporary path ran through a link, comparing with the
  // unresolved path would fail.
  fs::path root() const { return fs::canonical(tmp_.path()); }
  // The one entry the chain of `root/cand` holds, as its message or "loaded".
  std::string only_entry() {
    // The candidate has to exist, since a path that can't be resolved gives an empty chain and
    // would hide the entry under test.
    tmp_.dir("cand");
    const auto chain = pc::chain(tmp_ / "cand", tmp_.path());
    // An unexpected count is returned as text, so a failing comparison shows how many entries
    // there were.
    if (chain.size() != 1) return "entries: " + std::to_string(chain.size());
    if (const auto* bad = chain[0].unreadable()) return bad->message;
    return "loaded";
  }
  TempDir tmp_;
};

TEST_F(ProjectConfigChain, NearestFirstUpToTheRootAndNeverTheCandidatesOwn) {
  tmp_.file(".quorvel.toml", kValid);
  tmp_.file("a/.quorvel.toml", kValid);
  tmp_.file("a/b/c/.quorvel.toml", kValid);  // the candidate's own: never read
  tmp_.dir("a/b/c");
  // The walk begins at the candidate's parent: a/b has no rules file and adds no entry, then come
  // a and the root, which makes two.
  const auto chain = pc::chain(tmp_ / "a/b/c", tmp_.path());
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].dir(), root() / "a");
  EXPECT_EQ(chain[1].dir(), root());

  // A candidate directly in the root is judged by the root's file.
  tmp_.dir("dist");
  const auto top = pc::chain(tmp_ / "dist", tmp_.path());
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].dir(), root());
}

TEST_F(ProjectConfigChain, EmptyWhenOutsideTheRootOrUnresolvable) {
  // Lies above both folders made below, so a walk that went past the given root would find it and
  // return a chain that is not empty.
  tmp_.file(".quorvel.toml", kValid);
  tmp_.dir("root");
  tmp_.dir("elsewhere");
  EXPECT_TRUE(pc::chain(tmp_ / "elsewhere", tmp_ / "root").empty());
  EXPECT_TRUE(pc::chain(tmp_ / "gone", tmp_.path()).empty());
  EXPECT_TRUE(pc::chain(tmp_ / "root", tmp_ / "gone").empty());
  // The root itself as the candidate: its parent lies above the root.
  EXPECT_TRUE(pc::chain(tmp_ / "root", tmp_ / "root").empty());
  // The value of a hasher that was fed nothing, as the Vectors test confirms. An unresolvable
  // candidate thus hashes like a chain without files.
  EXPECT_EQ(pc::chain_hash(tmp_ / "gone", tmp_.path()), 0xd1fba762150c532cULL);
}

TEST_F(ProjectConfigChain, StopsAtANestedRepositoryBelowTheRoot) {
  // Keeps any folder whose name has no leading dot, so if this file leaked into the nested
  // repository, judge would return a keep for dist.
  tmp_.file(".quorvel.toml", "version = 1\n[keep]\nnames = [\"*\"]\n");
  GitRepo::init(tmp_ / "vendor/nested");
  tmp_.dir("vendor/nested/dist");
  const auto chain = pc::chain(tmp_ / "vendor/nested/dist", tmp_.path());
  EXPECT_TRUE(chain.empty());
  EXPECT_EQ(pc::judge(tmp_ / "vendor/nested/dist", chain), pc::Verdict{});

  // A ".git" file (a linked worktree) stops the chain too; a rules file beside it still counts.
  tmp_.file("wt/.git", "gitdir: /nowhere\n");
  tmp_.file("wt/.quorvel.toml", kValid);
  tmp_.dir("wt/x");
  const auto wt = pc::chain(tmp_ / "wt/x", tmp_.path());
  // The folder holding `.git` is still searched before the walk stops, so wt's file is in the
  // chain and the root's is not.
  ASSERT_EQ(wt.size(), 1u);
  EXPECT_EQ(wt[0].dir(), root() / "wt");
}

TEST_F(ProjectConfigChain, LinkedPathsAreResolvedFirst) {
  tmp_.file("real/.quorvel.toml", kValid);
  tmp_.dir("real/keepme");
  tmp_.symlink("alias", tmp_ / "real");
  // Candidate and root are both given through the link. Both resolve below `real`, and the
  // messages name the resolved path as well.
  const auto chain = pc::chain(tmp_ / "alias/keepme", tmp_ / "alias");
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0].dir(), root() / "real");
  EXPECT_EQ(pc::judge(tmp_ / "alias/keepme", chain).keep, (root() / "real/.quorvel.toml").string() + " keeps folders named keepme");
}

TEST_F(ProjectConfigChain, ValidFile) {
  tmp_.file(".quorvel.toml", kValid);
  EXPECT_EQ(only_entry(), "loaded");
}

TEST_F(ProjectConfigChain, LinkToAValidFileIsNotARegularFile) {
  tmp_.file("elsewhere.toml", kValid);
  tmp_.symlink(".quorvel.toml", tmp_ / "elsewhere.toml");
  // The target would load without complaint, so this result shows that the link itself is examined
  // and not what it points to.
  EXPECT_EQ(only_entry(), "it is not a regular file");
}

TEST_F(ProjectConfigChain, LinkToDevZeroIsNeverRead) {
  // Reading /dev/zero never reaches an end, so a reader that followed the link and read to the end
  // would hang or run out of memory.
  tmp_.symlink(".quorvel.toml", "/dev/zero");
  EXPECT_EQ(only_entry(), "it is not a regular file");
}

TEST_F(ProjectConfigChain, FifoNeverBlocks) {
  // Opening a FIFO for reading normally waits for a writer, and this test has none. A plain
  // blocking open would hang here.
  ASSERT_EQ(::mkfifo((tmp_ / ".quorvel.toml").c_str(), 0644), 0);
  EXPECT_EQ(only_entry(), "it is not a regular file");
  // The fingerprint has to get past the FIFO as well, and it counts the entry: the value differs
  // from that of an empty chain.
  EXPECT_NE(pc::chain_hash(tmp_ / "cand", tmp_.path()), 0xd1fba762150c532cULL);
}

TEST_F(ProjectConfigChain, FolderIsNotARegularFile) {
  tmp_.dir(".quorvel.toml");
  EXPECT_EQ(only_entry(), "it is not a regular file");
}

TEST_F(ProjectConfigChain, SizeLimitIsExactly64KB) {
  // A valid file padded with a comment to the byte count.
  auto padded = [](std::size_t bytes) {
    std::string text = kValid;
    text += "#";
    // kValid and the "#" take 39 bytes and the final newline one more. For 65,536 bytes this adds
    // 65,496 times 'x'. Below 40 the unsigned subtraction would wrap around.
    text.append(bytes - text.size() - 1, 'x');
    text += "\n";
    return text;
  };
  // 64 KB means 64 * 1024 = 65,536 bytes, and the limit itself is still accepted.
  tmp_.file(".quorvel.toml", padded(65536));
  EXPECT_EQ(only_entry(), "loaded");
  tmp_.file(".quorvel.toml", padded(65537));
  EXPECT_EQ(only_entry(), "it is larger than 64 KB");
}

TEST_F(ProjectConfigChain, NotUtf8) {
  // 0xFF and 0xFE do not occur in UTF-8. They sit in a TOML comment, so the whole text is checked
  // and not just its values.
  tmp_.file(".quorvel.toml", "version = 1\n# \xff\xfe\n");
  EXPECT_EQ(only_entry(), "stream did not contain valid UTF-8");
}

TEST_F(ProjectConfigChain, UnreadableFileGivesTheReadingError) {
  tmp_.file(".quorvel.toml", kValid);
  ::chmod((tmp_ / ".quorvel.toml").c_str(), 0);
  // Mode 0 does not stop a process that may override file permissions, such as one run by root, so
  // the read runs without that privilege.
  const std::string got = testkit::run_without_dac_override([&] { return only_entry(); });
  EXPECT_EQ(got, "I/O error at " + (root() / ".quorvel.toml").string() + ": Permission denied (os error 13)");
}

TEST_F(ProjectConfigChain, BrokenFileIsReportedByJudge) {
  tmp_.file(".quorvel.toml", "version = 2\n");
  tmp_.dir("cand");
  // judge wraps the parser's message: the file's path comes first and the cause follows in
  // brackets.
  const auto v = pc::judge(tmp_ / "cand", pc::chain(tmp_ / "cand", tmp_.path()));
  EXPECT_EQ(v.unreadable, (root() / ".quorvel.toml").string() + " can't be read (version 2 is newer than this Quorvel)");
}

// The fingerprint's fixed vectors, fed exactly as a chain entry is.
TEST(ProjectConfigHash, Vectors) {
  EXPECT_EQ(core::SipHasher13().finish(), 0xd1fba762150c532cULL);

  auto one = [](const fs::path& dir, std::string content) {
    // Feeds one entry by hand, without touching the disk, so the expected values depend on the
    // folder and the content given here and on no temporary path.
    core::SipHasher13 h;
    pc::detail::RulesFile file;
    file.state = pc::detail::RulesFile::State::read;
    file.bytes = std::move(content);
    pc::detail::feed_entry(h, dir, file);
    return h.finish();
  };
  EXPECT_EQ(one("/w", "version = 1\n"), 0xe6331135fc4d3a43ULL);
  // This vector and the next have equal content and paths of equal length that differ only in
  // where the slash stands, so the folder must be part of the hash.
  EXPECT_EQ(one("/ab/c", ""), 0xf90273dd2f2d889bULL);
  EXPECT_EQ(one("/a/bc", ""), 0x1f38634a15d4d565ULL);
}

TEST_F(ProjectConfigChain, HashFollowsEveryChangeOfTheChain) {
  tmp_.dir("cand");
  // Walks the chain on disk again at each call, so the values below follow the file changes made
  // between them.
  auto hash = [&] { return pc::chain_hash(tmp_ / "cand", tmp_.path()); };
  const auto empty = hash();
  EXPECT_EQ(empty, 0xd1fba762150c532cULL);

  tmp_.file(".quorvel.toml", kValid);
  const auto valid = hash();
  EXPECT_NE(valid, empty);
  EXPECT_EQ(hash(), valid);

  tmp_.file(".quorvel.toml", "version = 1\n[keep]\nnames = [\"other\"]\n");
  const auto edited = hash();
  EXPECT_NE(edited, valid);

  // Over the limit: hashed by size and time, never read; growing it still changes the value.
  tmp_.file_of_size(".quorvel.toml", 1 << 20);
  const auto big = hash();
  EXPECT_NE(big, edited);
  tmp_.file_of_size(".quorvel.toml", (1 << 20) + 1);
  EXPECT_NE(hash(), big);

  fs::remove(tmp_ / ".quorvel.toml");
  tmp_.symlink(".quorvel.toml", "/dev/zero");
  const auto link = hash();
  EXPECT_NE(link, empty);
  fs::remove(tmp_ / ".quorvel.toml");
  // With the file gone the value returns to the starting one: the hash depends on the present
  // chain and not on earlier calls.
  EXPECT_EQ(hash(), empty);
}

// Real repositories for `committed`.
class ProjectConfigCommitted : public ::testing::Test {
 protected:
  ProjectConfigCommitted() : repo_(GitRepo::init(tmp_ / "repo")) { repo_.commit_file("README", "r\n", "first"); }
  // Must come before repo_, which is created inside this folder during member initialization.
  TempDir tmp_;
  GitRepo repo_;
};

TEST_F(ProjectConfigCommitted, OnlyATrackedUnchangedFileIsCommitted) {
  repo_.write(".quorvel.toml", kValid);
  EXPECT_FALSE(pc::committed(repo_.path())) << "untracked";
  repo_.commit("rules");
  EXPECT_TRUE(pc::committed(repo_.path())) << "clean";

  repo_.write(".quorvel.toml", "version = 1\n");
  EXPECT_FALSE(pc::committed(repo_.path())) << "unstaged edit";
  repo_.git({"add", ".quorvel.toml"});
  // The index now matches the file but the last commit does not, so comparing the file with the
  // index alone would not be enough.
  EXPECT_FALSE(pc::committed(repo_.path())) << "staged edit";
  repo_.commit("edit");
  EXPECT_TRUE(pc::committed(repo_.path()));

  // Same content, older times: git must compare the file's bytes again.
  utimbuf times{1000000000, 1000000000};
  ::utime((repo_ / ".quorvel.toml").c_str(), &times);
  EXPECT_TRUE(pc::committed(repo_.path())) << "stat-dirty but unchanged";

  repo_.write("sub/.quorvel.toml", kValid);
  repo_.commit("sub");
  // The argument is the folder that holds the rules file, which may lie below the top of the
  // repository.
  EXPECT_TRUE(pc::committed(repo_ / "sub"));
}

TEST_F(ProjectConfigCommitted, FalseWithoutRepositoryOrGit) {
  tmp_.file("plain/.quorvel.toml", kValid);
  EXPECT_FALSE(pc::committed(tmp_ / "plain"));
  EXPECT_FALSE(pc::committed(tmp_ / "gone"));

  repo_.commit_file(".quorvel.toml", kValid, "rules");
  // Proves that the answer is true while git can be found, so the false below can only come from
  // the changed PATH.
  ASSERT_TRUE(pc::committed(repo_.path()));
  const TempDir no_programs;
  // PATH now names an empty folder. This has to come after the commit above, which needs git.
  ScopedEnv path("PATH", no_programs.path().string());
  EXPECT_FALSE(pc::committed(repo_.path()));
}

TEST_F(ProjectConfigCommitted, RunsNoProgramTheRepositoryNames) {
  const TempDir bin;
  const fs::path log = bin / "ran.log";
  auto program = [&](const std::string& name) {
    const fs::path p = bin / name;
    // The script logs its own name and then passes its input through unchanged. As a filter it
    // would not alter the answer, so the log is what reveals that it ran.
    testkit::write_file(p, "#!/bin/sh\necho " + name + " >> '" + log.string() + "'\ncat\n");
    ::chmod(p.c_str(), 0755);
    return p.string();
  };
  repo_.write(".gitattributes", ".quorvel.toml filter=evil diff=evil\n");
  repo_.write(".quorvel.toml", kValid);
  repo_.commit("rules");
  // The drivers are configured only after the commit; set earlier, the commit itself could run the
  // clean filter and create the log.
  repo_.git({"config", "filter.evil.clean", program("clean")});
  repo_.git({"config", "filter.evil.smudge", program("smudge")});
  repo_.git({"config", "diff.evil.textconv", program("textconv")});
  repo_.git({"config", "diff.external", program("external")});

  utimbuf times{1000000000, 1000000000};
  ::utime((repo_ / ".quorvel.toml").c_str(), &times);
  // The older file times make git look at the content again, which is when a configured clean
  // filter would normally be started.
  EXPECT_TRUE(pc::committed(repo_.path()));
  repo_.write(".quorvel.toml", "version = 1\n");
  EXPECT_FALSE(pc::committed(repo_.path()));
  // If the log exists, its content is printed and names the programs that ran.
  EXPECT_FALSE(fs::exists(log)) << testkit::read_file(log);
}

}  // namespace
}  // namespace quorvel::safety
