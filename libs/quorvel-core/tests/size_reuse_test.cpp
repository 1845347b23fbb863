// A folder measured once in a scan: walks of the folders holding it take its totals instead of
// entering it again, and must come out exactly as a walk that enters everything, and as `du`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "loop_mount.h"
#include "mount_namespace.h"
#include "quorvel/core/size.h"
#include "quorvel/core/size_cache.h"
#include "testkit.h"

using namespace quorvel::core;
using namespace quorvel::testkit;

namespace size_reuse_test {

// `du -s -B1` of a tree: its allocated bytes, hard-linked files once.
std::uint64_t du_allocated(const fs::path& p) {
  const std::string cmd = "du -s -B1 '" + p.native() + "' 2>/dev/null";
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return 0;
  unsigned long long n = 0;
  if (std::fscanf(f, "%llu", &n) != 1) n = 0;
  ::pclose(f);
  return n;
}

// Everything a report says but the time it was made, mount points sorted: one line to compare,
// also across a forked child.
std::string report_line(const Result<SizeReport>& r) {
  if (!r) return r.error().message();
  auto mounts = r->mount_points;
  std::sort(mounts.begin(), mounts.end());
  std::string out = "files=" + std::to_string(r->files) + " dirs=" + std::to_string(r->dirs) +
                    " symlinks=" + std::to_string(r->symlinks) + " logical=" + std::to_string(r->logical_bytes) +
                    " allocated=" + std::to_string(r->allocated_bytes) +
                    " external=" + std::to_string(r->externally_linked_bytes) +
                    " clones=" + std::to_string(r->clone_shared_bytes) +
                    " newest=" + std::to_string(r->newest_change_ms.value_or(-1)) +
                    " ctime=" + std::to_string(r->newest_ctime_ms.value_or(-1)) + " mounts=";
  for (const auto& m : mounts) out += m.native() + ";";
  out += " issues=" + std::to_string(r->issue_count);
  for (const auto& i : r->issues) out += " " + i.path.native() + "|" + std::string(issue_kind_name(i.kind));
  return out;
}

// The worktree `wt` measured after its items (in the order given, each through the same record
// of measured folders), and the same worktree walked whole.
struct Walks {
  std::string reused;
  std::string fresh;
  std::vector<std::string> items_reused;
  std::vector<std::string> items_fresh;
};

Walks walk_both(const fs::path& wt, const std::vector<std::string>& items,
                size::CloneAware aware = size::CloneAware::yes) {
  CancellationToken token;
  Walks w;
  size::MeasuredFolders measured;
  for (const auto& item : items) {
    w.items_reused.push_back(report_line(size::measure_with(wt / item, token, aware, measured)));
    w.items_fresh.push_back(report_line(size::measure_with(wt / item, token, aware)));
  }
  w.reused = report_line(size::measure_with(wt, token, aware, measured));
  w.fresh = report_line(size::measure_with(wt, token, aware));
  return w;
}

void make_sparse(const fs::path& p, off_t length) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "data", 4, length / 2), 4);
  ASSERT_EQ(::ftruncate(fd, length), 0);
  ::close(fd);
}

}  // namespace size_reuse_test
using namespace size_reuse_test;

// One table of worktrees holding build folders and caches, with hard links inside an item,
// across an item and its worktree, across two items, out of the worktree, and nested items.
TEST(MeasuredFolders, WorktreeAfterItsItemsEqualsAFreshWalkAndDu) {
  struct Case {
    const char* name;
    std::function<void(TempDir&)> make;  // fills t/"wt"
    std::vector<std::string> items;      // measured first, in this order
  };
  const std::vector<Case> cases = {
      {"plain item",
       [](TempDir& t) {
         t.file("wt/src/main.c", "int main;");
         t.file_of_size("wt/target/debug/app", 90000);
         t.symlink("wt/target/latest", "debug");
       },
       {"target"}},
      {"links inside the item",
       [](TempDir& t) {
         auto f = t.file_of_size("wt/target/a.o", 20000);
         t.hardlink("wt/target/deps/a.o", f);
         t.file("wt/README", "r");
       },
       {"target"}},
      {"link across item and worktree",
       [](TempDir& t) {
         auto f = t.file_of_size("wt/target/a.o", 30000);
         t.hardlink("wt/src/a.o", f);
       },
       {"target"}},
      {"link met in the worktree before the item",
       [](TempDir& t) {
         auto f = t.file_of_size("wt/a.o", 30000);
         t.hardlink("wt/zz/target/a.o", f);
         t.hardlink("wt/zz/target/b.o", f);
       },
       {"zz/target"}},
      {"link across two items and the worktree",
       [](TempDir& t) {
         auto f = t.file_of_size("wt/target/pkg.tgz", 40000);
         t.hardlink("wt/node_modules/pkg.tgz", f);
         t.hardlink("wt/pkg.tgz", f);
         t.file_of_size("wt/node_modules/other.js", 5000);
       },
       {"target", "node_modules"}},
      {"link out of the worktree",
       [](TempDir& t) {
         auto f = t.file_of_size("store/pkg.js", 50000);
         t.hardlink("wt/node_modules/pkg.js", f);
         auto g = t.file_of_size("wt/node_modules/half.js", 7000);
         t.hardlink("store/half.js", g);
         t.hardlink("wt/half.js", g);
       },
       {"node_modules"}},
      {"empty linked file across",
       [](TempDir& t) {
         auto e = t.file("wt/target/empty", "");
         t.hardlink("wt/empty", e);
       },
       {"target"}},
      {"sparse file",
       [](TempDir& t) {
         t.dir("wt/target");
         make_sparse(t / "wt/target/disk.img", 16 << 20);
         t.file("wt/Cargo.toml", "[package]");
       },
       {"target"}},
      {"nested items, inner first",
       [](TempDir& t) {
         auto f = t.file_of_size("wt/a/b/c/deep.bin", 12000);
         t.hardlink("wt/a/linked.bin", f);
         t.hardlink("wt/top.bin", f);
         t.file_of_size("wt/a/b/other.bin", 3000);
       },
       {"a/b", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t{"quorvel-reuse"};
    c.make(t);
    const Walks w = walk_both(t / "wt", c.items);
    EXPECT_EQ(w.reused, w.fresh);
    EXPECT_EQ(w.items_reused, w.items_fresh);
    CancellationToken token;
    size::MeasuredFolders measured;
    for (const auto& item : c.items) ASSERT_TRUE(size::measure_with(t / "wt" / item, token, size::CloneAware::yes, measured));
    auto reused = size::measure_with(t / "wt", token, size::CloneAware::yes, measured);
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->allocated_bytes, du_allocated(t / "wt"));
  }
}

// The worktree's walk takes an item's totals as they were and does not enter it: what changed
// inside since shows only in a fresh walk. (A scan measures its items and their worktrees
// within moments of each other.)
TEST(MeasuredFolders, TotalsAreTakenNotWalkedAgain) {
  TempDir t{"quorvel-reuse"};
  t.file_of_size("wt/target/a.o", 20000);
  CancellationToken token;
  size::MeasuredFolders measured;
  ASSERT_TRUE(size::measure_with(t / "wt/target", token, size::CloneAware::yes, measured));
  const std::string before = report_line(size::measure_with(t / "wt", token, size::CloneAware::yes));
  t.file_of_size("wt/target/b.o", 100000);
  EXPECT_EQ(report_line(size::measure_with(t / "wt", token, size::CloneAware::yes, measured)), before);
  EXPECT_NE(report_line(size::measure_with(t / "wt", token, size::CloneAware::yes)), before);
}

// Totals measured without clone awareness can't stand in for a clone-aware walk; the other way
// round they can.
TEST(MeasuredFolders, CloneAwarenessDecidesWhatIsTaken) {
  TempDir t{"quorvel-reuse"};
  t.file_of_size("wt/target/a.o", 20000);
  CancellationToken token;
  size::MeasuredFolders measured;
  ASSERT_TRUE(size::measure_with(t / "wt/target", token, size::CloneAware::no, measured));
  ASSERT_TRUE(measured.find(FileId{}) == nullptr);
  auto target = fs_identity::identify(t / "wt/target");
  ASSERT_TRUE(target);
  ASSERT_NE(measured.find(target->id), nullptr);
  EXPECT_FALSE(measured.find(target->id)->clone_aware);

  // The worktree walk enters the folder itself: its result is the fresh one all the same.
  EXPECT_EQ(report_line(size::measure_with(t / "wt", token, size::CloneAware::yes, measured)),
            report_line(size::measure_with(t / "wt", token, size::CloneAware::yes)));
  ASSERT_TRUE(size::measure_with(t / "wt/target", token, size::CloneAware::yes, measured));
  EXPECT_TRUE(measured.find(target->id)->clone_aware);
  EXPECT_EQ(report_line(size::measure_with(t / "wt", token, size::CloneAware::no, measured)),
            report_line(size::measure_with(t / "wt", token, size::CloneAware::no)));
}

// Reflinked copies on btrfs, one in the item and one in the worktree: the shared bytes are the
// item's plus the worktree's own, as a whole walk finds them.
TEST(MeasuredFolders, ClonesOnBtrfsAddUp) {
  std::string why;
  auto vol = LoopMount::btrfs(&why);
  if (!vol) GTEST_SKIP() << "no btrfs volume for the clone case: " << why;
  const fs::path wt = *vol / "wt";
  fs::create_directories(wt / "target");
  const fs::path a = wt / "target/a.bin", b = wt / "b.bin";
  {
    const int fa = ::open(a.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fa, 0);
    const std::string block(1 << 20, 'q');
    ASSERT_EQ(::write(fa, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    ASSERT_EQ(::fsync(fa), 0);
    const int fb = ::open(b.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fb, 0);
    ASSERT_EQ(::ioctl(fb, FICLONE, fa), 0) << "reflink";
    ASSERT_EQ(::fsync(fb), 0);
    ::close(fa);
    ::close(fb);
  }
  const Walks w = walk_both(wt, {"target"});
  EXPECT_EQ(w.reused, w.fresh);
  EXPECT_NE(w.fresh.find("clones=2097152"), std::string::npos) << w.fresh;
}

// A bind mount inside an item is named from the worktree's root in the worktree's report, as a
// whole walk names it.
TEST(MeasuredFolders, MountInsideAnItemNamedFromTheWorktree) {
  TempDir t{"quorvel-reuse"};
  t.file_of_size("wt/target/a.o", 10000);
  const fs::path at = t.dir("wt/target/mnt");
  auto seen = run_in_private_mounts([&] {
    if (auto why = bind_mount("/usr", at); !why.empty()) return why;
    const Walks w = walk_both(t / "wt", {"target"});
    // The mount is signed, not entered, by both kinds of walk.
    CancellationToken token;
    size::MeasuredFolders measured;
    std::optional<std::uint64_t> walked;
    (void)size::measure_with(t / "wt", token, size::CloneAware::no, measured, &walked);
    auto alone = tree_signature(t / "wt", token);
    if (!walked || !alone || walked != *alone) return std::string("signatures differ");
    return w.reused + "\n" + w.fresh;
  });
  if (!seen) GTEST_SKIP() << "no private mount namespace here (needs root)";
  const auto cut = seen->find('\n');
  ASSERT_NE(cut, std::string::npos) << *seen;
  EXPECT_EQ(seen->substr(0, cut), seen->substr(cut + 1));
  EXPECT_NE(seen->find("mounts=" + at.native() + ";"), std::string::npos) << *seen;
}

// An item whose walk met an unreadable folder is not kept: the worktree's walk enters it and
// names the problem from its own root. Root loses its permission bypass in a child.
TEST(MeasuredFolders, ItemWithAProblemIsWalkedAgain) {
  TempDir t{"quorvel-reuse"};
  t.file("wt/target/ok.o", "ok");
  t.file("wt/target/closed/c.o", "c");
  const fs::path closed = t / "wt/target/closed";
  ::chmod(closed.c_str(), 0);
  const std::string seen = run_without_dac_override([&] {
    const Walks w = walk_both(t / "wt", {"target"});
    const std::string by_du = std::to_string(du_allocated(t / "wt"));
    return w.reused + "\n" + w.fresh + "\n" + by_du;
  });
  ::chmod(closed.c_str(), 0755);
  const auto first = seen.find('\n');
  const auto second = seen.find('\n', first + 1);
  ASSERT_NE(second, std::string::npos) << seen;
  const std::string reused = seen.substr(0, first);
  EXPECT_EQ(reused, seen.substr(first + 1, second - first - 1));
  EXPECT_NE(reused.find("issues=1 " + closed.native() + "|permission_denied"), std::string::npos) << reused;
  EXPECT_NE(reused.find("allocated=" + seen.substr(second + 1) + " "), std::string::npos) << seen;
}

// The measuring walk signs the tree on its way, in the order the system lists folders, with the
// totals of folders measured before: it must give what the signature walk gives in name order,
// or a later scan would never find the tree unchanged.
TEST(MeasuredFolders, WalkSignsAsTheSignatureWalkDoes) {
  TempDir t{"quorvel-reuse"};
  // Enough names that the system's listing order is not name order.
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string((i * 37) % 60);
    t.file("wt/src/f" + n + ".c", n);
    t.dir("wt/pkgs/p" + n + "/lib");
  }
  t.file_of_size("wt/target/disk.img", 4096);
  t.file("wt/logs/run.log", "started");
  t.file("wt/state.sqlite", "db");
  t.symlink("wt/to-src", "src");
  const fs::path wt = t / "wt";
  CancellationToken token;
  auto signed_alone = tree_signature(wt, token);
  ASSERT_TRUE(signed_alone && *signed_alone);
  const std::optional<std::uint64_t> expected = *signed_alone;

  std::optional<std::uint64_t> fresh;
  size::MeasuredFolders alone;
  ASSERT_TRUE(size::measure_with(wt, token, size::CloneAware::no, alone, &fresh));
  EXPECT_EQ(fresh, expected);

  std::optional<std::uint64_t> reused, item;
  size::MeasuredFolders measured;
  ASSERT_TRUE(size::measure_with(wt / "pkgs", token, size::CloneAware::no, measured, &item));
  EXPECT_EQ(item, *tree_signature(wt / "pkgs", token));
  ASSERT_TRUE(size::measure_with(t / "wt/pkgs/p7", token, size::CloneAware::no, measured));
  ASSERT_TRUE(size::measure_with(wt, token, size::CloneAware::no, measured, &reused));
  EXPECT_EQ(reused, expected);

  // What the signature watches still changes it: a folder added deep down, a log grown in place.
  t.dir("wt/pkgs/p3/lib/new");
  const std::optional<std::uint64_t> added = tree_signature(wt, token).value();
  EXPECT_NE(added, expected);
  std::optional<std::uint64_t> walked;
  size::MeasuredFolders again;
  ASSERT_TRUE(size::measure_with(wt, token, size::CloneAware::no, again, &walked));
  EXPECT_EQ(walked, added);
  write_file(t / "wt/logs/run.log", "started and went on");
  EXPECT_NE(tree_signature(wt, token).value(), added);
}

// A walk that met a problem gives no signature, as the signature walk gives none.
TEST(MeasuredFolders, NoSignatureFromAWalkWithAProblem) {
  TempDir t{"quorvel-reuse"};
  t.file("wt/ok.c", "ok");
  const fs::path closed = t.dir("wt/closed");
  ::chmod(closed.c_str(), 0);
  const std::string seen = run_without_dac_override([&] {
    CancellationToken token;
    size::MeasuredFolders measured;
    std::optional<std::uint64_t> sig = 1;
    auto r = size::measure_with(t / "wt", token, size::CloneAware::no, measured, &sig);
    auto alone = tree_signature(t / "wt", token);
    return std::string(r && r->issue_count == 1 ? "issue " : "no issue ") + (sig ? "signed " : "unsigned ") +
           (alone && !*alone ? "unsigned" : "signed");
  });
  ::chmod(closed.c_str(), 0755);
  EXPECT_EQ(seen, "issue unsigned unsigned");
}
