#include "quorvel/core/size.h"
#include "quorvel/core/size_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "loop_mount.h"
#include "mount_namespace.h"
#include "testkit.h"

using namespace quorvel::core;
using namespace quorvel::testkit;

namespace size_test {

struct stat lstat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

std::uint64_t allocated(const fs::path& p) { return static_cast<std::uint64_t>(lstat_of(p).st_blocks) * 512; }
std::uint64_t logical(const fs::path& p) { return static_cast<std::uint64_t>(lstat_of(p).st_size); }

// What `du` says about a tree: its apparent and its allocated bytes.
std::uint64_t du(const fs::path& p, bool apparent) {
  std::string cmd = std::string("du -s -B1 ") + (apparent ? "--apparent-size " : "") + "'" + p.native() + "'";
  FILE* f = ::popen(cmd.c_str(), "r");
  EXPECT_NE(f, nullptr);
  unsigned long long n = 0;
  EXPECT_EQ(std::fscanf(f, "%llu", &n), 1);
  ::pclose(f);
  return n;
}

SizeReport measured(const fs::path& root, size::CloneAware aware = size::CloneAware::no) {
  CancellationToken token;
  auto r = size::measure_with(root, token, aware);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return r ? std::move(r).value() : SizeReport{};
}

// What a walk counted, as one line a forked child can hand back.
std::string counts_of(const Result<SizeReport>& r) {
  if (!r) return r.error().message();
  std::string out = "files=" + std::to_string(r->files) + " dirs=" + std::to_string(r->dirs) +
                    " symlinks=" + std::to_string(r->symlinks) + " logical=" + std::to_string(r->logical_bytes) +
                    " allocated=" + std::to_string(r->allocated_bytes) + " issues=" + std::to_string(r->issue_count) +
                    " mounts=";
  auto mounts = r->mount_points;
  std::sort(mounts.begin(), mounts.end());
  for (const auto& m : mounts) out += m.native() + ";";
  return out;
}

// A tmpfs mounted on a folder of a test tree, unmounted at the end.
class TmpfsMount {
 public:
  explicit TmpfsMount(const fs::path& at) : at_(at) {
    mounted_ = ::mount("quorvel-test", at.c_str(), "tmpfs", 0, "size=4m") == 0;
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// A chain of `depth` nested folders, each holding one file, made through descriptors because
// its paths grow past the system's limit.
void make_chain(const fs::path& top, int depth, const std::string& name) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << "level " << i;
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    ::close(fd);
    fd = next;
    const int f = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(f, 0);
    ASSERT_EQ(::write(f, "abc", 3), 3);
    ::close(f);
  }
  ::close(fd);
}

// Cuts a chain into pieces short enough for path-based removal, moving each piece up to `top`.
void cut_chain(const fs::path& top, int depth, const std::string& name, int piece) {
  const int topfd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int cut = (depth / piece) * piece; cut > 0; cut -= piece) {
    int fd = ::dup(topfd);
    for (int i = 0; i < cut - 1 && fd >= 0; ++i) {
      const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    if (fd < 0) break;
    const std::string moved = "piece-" + std::to_string(cut);
    ::renameat(fd, name.c_str(), topfd, moved.c_str());
    ::close(fd);
  }
  ::close(topfd);
}

}  // namespace
using namespace size_test;

class SizeWalk : public ::testing::Test {
 protected:
  TempDir t{"quorvel-size"};
};

TEST_F(SizeWalk, MissingRootFailsNamingIt) {
  CancellationToken token;
  auto r = size::measure(t / "missing", token);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "I/O error at " + (t / "missing").native() + ": No such file or directory (os error 2)");
}

// Roots that are not folders are counted as themselves alone, never followed or asked for clones.
TEST_F(SizeWalk, RootThatIsNotAFolder) {
  auto file = t.file_of_size("tree/data.bin", 10000);
  auto link = t.symlink("link", "tree");
  auto r = measured(file, size::CloneAware::yes);
  EXPECT_EQ(r.root, file);
  EXPECT_EQ(r.files, 1u);
  EXPECT_EQ(r.dirs, 0u);
  EXPECT_EQ(r.logical_bytes, 10000u);
  EXPECT_EQ(r.allocated_bytes, allocated(file));
  EXPECT_EQ(r.clone_shared_bytes, 0u);

  auto l = measured(link);
  EXPECT_EQ(l.symlinks, 1u);
  EXPECT_EQ(l.files + l.dirs, 0u);
  EXPECT_EQ(l.logical_bytes, logical(link));
}

TEST_F(SizeWalk, EmptyFolderCountsItself) {
  auto d = t.dir("empty");
  auto r = measured(d);
  EXPECT_EQ(r.dirs, 1u);
  EXPECT_EQ(r.files, 0u);
  EXPECT_EQ(r.logical_bytes, logical(d));
  EXPECT_TRUE(r.mount_points.empty());
  EXPECT_EQ(r.issue_count, 0u);
}

// The walker's zoo: links to a file and a folder, dangling and self links, a fifo, a socket and
// hard links. Bytes agree with `du`; links are never followed.
TEST_F(SizeWalk, ZooAgreesWithDu) {
  auto root = t.dir("zoo");
  t.file_of_size("zoo/a/big.bin", 200000);
  auto small = t.file("zoo/a/b/small.txt", "hello");
  t.hardlink("zoo/a/b/small-again.txt", small);
  t.symlink("zoo/to-file", "a/b/small.txt");
  t.symlink("zoo/to-dir", "a");
  t.symlink("zoo/to-outside", t.dir("outside"));
  t.file_of_size("outside/not-counted.bin", 50000);
  t.symlink("zoo/dangling", "nowhere");
  t.symlink("zoo/self", "self");
  ASSERT_EQ(::mkfifo((t / "zoo/fifo").c_str(), 0644), 0);
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (t / "zoo/sock").c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  auto r = measured(root);
  ::close(s);
  EXPECT_EQ(r.files, 4u);  // big, small (once), fifo, socket
  EXPECT_EQ(r.dirs, 3u);   // zoo, a, b
  EXPECT_EQ(r.symlinks, 5u);
  EXPECT_EQ(r.logical_bytes, du(root, true));
  EXPECT_EQ(r.allocated_bytes, du(root, false));
  EXPECT_EQ(r.externally_linked_bytes, 0u);
  EXPECT_EQ(r.issue_count, 0u);
}

TEST_F(SizeWalk, HardLinksCountedOnceAndOutsideLinksNoted) {
  auto inside = t.file_of_size("tree/one.bin", 30000);
  t.hardlink("tree/sub/one-again.bin", inside);
  auto shared = t.file_of_size("tree/shared.bin", 70000);
  t.hardlink("elsewhere.bin", shared);

  auto r = measured(t / "tree");
  EXPECT_EQ(r.files, 2u);
  EXPECT_EQ(r.logical_bytes, du(t / "tree", true));
  EXPECT_EQ(r.allocated_bytes, du(t / "tree", false));
  EXPECT_EQ(r.externally_linked_bytes, allocated(shared));

  // The table is per walk: measuring the subfolder alone sees one of two links.
  auto sub = measured(t / "tree/sub");
  EXPECT_EQ(sub.files, 1u);
  EXPECT_EQ(sub.externally_linked_bytes, allocated(inside));
}

// A root that is itself a file with another link: the table is read after every walk, not only
// after a folder's.
TEST_F(SizeWalk, HardLinkedRootFileIsExternallyLinked) {
  auto file = t.file_of_size("one.bin", 20000);
  t.hardlink("two.bin", file);
  auto r = measured(file);
  EXPECT_EQ(r.files, 1u);
  EXPECT_EQ(r.allocated_bytes, allocated(file));
  EXPECT_EQ(r.externally_linked_bytes, allocated(file));
}

// Enough linked files to make the link table grow several times, as a package store does.
TEST_F(SizeWalk, ManyLinkedFilesLikeAPackageStore) {
  std::uint64_t store_bytes = 0;
  for (int i = 0; i < 300; ++i) {
    auto f = t.file_of_size("store/" + std::to_string(i % 7) + "/f" + std::to_string(i), 100 + i * 37);
    store_bytes += allocated(f);
    t.hardlink("proj/a/f" + std::to_string(i), f);
    if (i % 2 == 0) t.hardlink("proj/b/f" + std::to_string(i), f);
  }
  auto proj = measured(t / "proj");
  EXPECT_EQ(proj.files, 300u);
  EXPECT_EQ(proj.externally_linked_bytes, store_bytes);
  EXPECT_EQ(proj.allocated_bytes, du(t / "proj", false));
  auto all = measured(t.path());
  EXPECT_EQ(all.files, 300u);
  EXPECT_EQ(all.externally_linked_bytes, 0u);
  EXPECT_EQ(all.logical_bytes, du(t.path(), true));
}

TEST_F(SizeWalk, NewestTimesCoverEveryEntry) {
  auto root = t.dir("tree");
  auto newest = t.file("tree/a/new.txt", "x");
  t.file("tree/old.txt", "y");
  set_mtime(t / "tree/old.txt", 1000);
  set_mtime(t / "tree/a", 2000);
  set_mtime(root, 3000);
  set_mtime(newest, 4102444800);  // 2100-01-01
  auto r = measured(root);
  EXPECT_EQ(r.newest_change_ms, 4102444800000);
  ASSERT_TRUE(r.newest_ctime_ms);
  EXPECT_GE(*r.newest_ctime_ms, lstat_of(newest).st_ctim.tv_sec * 1000);
  EXPECT_GT(r.measured_at_ms, 0);

  // Before 1970 a modification time is absent, not negative.
  auto old = t.file("old-only/f", "z");
  set_mtime(old, -5000);
  set_mtime(t / "old-only", -6000);
  EXPECT_FALSE(measured(t / "old-only").newest_change_ms);
}

TEST_F(SizeWalk, MountPointListedNotEntered) {
  auto root = t.dir("tree");
  t.file_of_size("tree/kept.bin", 4096);
  auto mnt = t.dir("tree/sub/mnt");
  TmpfsMount m(mnt);
  if (!m.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  write_file(mnt / "inside/hidden.bin", std::string(100000, 'x'));

  auto r = measured(root);
  EXPECT_EQ(r.mount_points, std::vector<fs::path>{mnt});
  EXPECT_EQ(r.dirs, 2u);  // tree, sub
  EXPECT_EQ(r.files, 1u);
  EXPECT_EQ(r.logical_bytes, logical(root) + logical(t / "tree/sub") + 4096);
  EXPECT_EQ(r.issue_count, 0u);
}

// CI runs as root, so the walks run in a child that has lost the permission bypass.
TEST_F(SizeWalk, UnreadableFolderIsAnIssueAndTheRestIsCounted) {
  auto root = t.dir("tree");
  t.file("tree/a.txt", "a");
  t.file("tree/open/b.txt", "b");
  auto closed = t.dir("tree/closed");
  t.file("tree/closed/c.txt", "c");
  ::chmod(closed.c_str(), 0);
  auto seen = run_without_dac_override([&] {
    CancellationToken token;
    auto r = size::measure(root, token);
    if (!r) return r.error().message();
    std::string out = "files=" + std::to_string(r->files) + " dirs=" + std::to_string(r->dirs) +
                      " count=" + std::to_string(r->issue_count);
    for (const auto& i : r->issues) out += " " + i.path.native() + "|" + std::string(issue_kind_name(i.kind)) + "|" + i.message;
    return out;
  });
  EXPECT_EQ(seen, "files=2 dirs=3 count=1 " + closed.native() + "|permission_denied|Permission denied (os error 13)");
}

TEST_F(SizeWalk, SixtyUnreadableFoldersListFifty) {
  auto root = t.dir("tree");
  for (int i = 0; i < 60; ++i) {
    auto d = t.dir("tree/d" + std::to_string(i));
    t.file("tree/d" + std::to_string(i) + "/f", "x");
    ::chmod(d.c_str(), 0);
  }
  auto seen = run_without_dac_override([&] {
    CancellationToken token;
    auto r = size::measure(root, token);
    if (!r) return r.error().message();
    return std::to_string(r->issue_count) + " " + std::to_string(r->issues.size()) + " " +
           std::to_string(r->dirs) + " " + std::to_string(r->files);
  });
  EXPECT_EQ(seen, "60 50 61 0");
}

// A walk that formed full paths failed past the system's path limit and counted only part of a
// deep tree; listing through descriptors counts all of it.
TEST_F(SizeWalk, DeepTreeCountedExactly) {
  constexpr int depth = 1000;
  const std::string name = "level-name";  // 1,000 levels of 11 bytes: about 11,000 bytes of path
  auto root = t.dir("deep");
  make_chain(root, depth, name);
  auto r = measured(root);
  // The cache's signature walk reaches the bottom too: a failure anywhere would give none.
  CancellationToken token;
  auto sig = tree_signature(root, token);
  cut_chain(root, depth, name, 200);
  EXPECT_EQ(r.dirs, depth + 1u);
  EXPECT_EQ(r.files, std::uint64_t{depth});
  EXPECT_EQ(r.issue_count, 0u);
  ASSERT_TRUE(sig);
  EXPECT_TRUE(sig->has_value());
}

// The size cache's walk hands folders to idle threads; a folder handed out and taken back by
// the walk that handed it is walked on that walk's own thread. A chain thousands deep must not
// turn that into a call per level: it is counted as one walk counts it, cold and warm.
TEST_F(SizeWalk, DeepChainThroughTheCacheCountedExactly) {
  constexpr int depth = 5000;
  const std::string name = "d";
  auto root = t.dir("deep");
  make_chain(root, depth, name);
  SizeCache cache;
  CancellationToken token;
  auto cold = cache.measure(root, token, size::CloneAware::no);
  auto warm = cache.measure(root, token, size::CloneAware::no);
  cut_chain(root, depth, name, 200);
  ASSERT_TRUE(cold) << cold.error().message();
  EXPECT_EQ(cold->report.dirs, depth + 1u);
  EXPECT_EQ(cold->report.files, std::uint64_t{depth});
  EXPECT_EQ(cold->report.issue_count, 0u);
  ASSERT_TRUE(warm) << warm.error().message();
  EXPECT_TRUE(warm->cached);
  EXPECT_EQ(warm->report.dirs, depth + 1u);
  EXPECT_EQ(warm->report.files, std::uint64_t{depth});
}

// A bind mount shares its file system's device number. Counted by device alone, a bind of the
// tree into itself was counted twice and a bind of /usr inside a small tree added gigabytes;
// both are mount points, listed and neither entered nor counted.
TEST_F(SizeWalk, BindMountsAreListedNotEntered) {
  auto root = t.dir("tree");
  t.file_of_size("tree/data/one.bin", 30000);
  t.file("tree/data/two.txt", "two");
  t.symlink("tree/link", "data");
  auto self = t.dir("tree/self");
  auto usr = t.dir("tree/deeper/usr");
  CancellationToken token;
  const SizeReport before = measured(root);
  SizeReport expected = before;
  expected.dirs -= 2;
  expected.logical_bytes -= logical(self) + logical(usr);
  expected.allocated_bytes -= allocated(self) + allocated(usr);
  expected.mount_points = {usr, self};

  auto seen = run_in_private_mounts([&] {
    for (auto [from, at] : {std::pair{root, self}, std::pair{fs::path("/usr"), usr}}) {
      if (auto why = bind_mount(from, at); !why.empty()) return why;
    }
    return counts_of(size::measure(root, token));
  });
  if (!seen) GTEST_SKIP() << "no private mount namespace here (needs root)";
  EXPECT_EQ(*seen, counts_of(expected));
}

namespace size_test {

// A chain of `depth` folders "d", each level also holding a file "f" and a sibling folder "s"
// with a file "g". Gives the counts a walk must find: "files=F dirs=D logical=L".
std::string make_chain_with_siblings(const fs::path& top, int depth) {
  std::uint64_t files = 0, dirs = 1, logical_bytes = 0;
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    for (const char* name : {"d", "s"}) {
      if (::mkdirat(fd, name, 0755) != 0) return "mkdir failed at level " + std::to_string(i);
    }
    const std::string body(static_cast<std::size_t>(i % 97), 'x');
    for (const char* name : {"f", "s/g"}) {
      const int f = ::openat(fd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (f < 0 || ::write(f, body.data(), body.size()) != static_cast<ssize_t>(body.size())) return "write failed";
      ::close(f);
      ++files;
      logical_bytes += body.size();
    }
    dirs += 2;
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd >= 0) ::close(fd);
  // Folder sizes are read once the tree is complete.
  struct stat st;
  ::lstat(top.c_str(), &st);
  logical_bytes += static_cast<std::uint64_t>(st.st_size);
  fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    for (const char* name : {"d", "s"}) {
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) logical_bytes += static_cast<std::uint64_t>(st.st_size);
    }
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd >= 0) ::close(fd);
  return "files=" + std::to_string(files) + " dirs=" + std::to_string(dirs) + " logical=" + std::to_string(logical_bytes);
}

}  // namespace
using namespace size_test;

// A tree 5,000 folders deep with a sibling folder and a file at every level, walked with at most
// 256 open files. Holding one descriptor per level while siblings waited lost most of it. The
// tree lives on a tmpfs of the child's own, which spares the disk 20,000 removals.
TEST_F(SizeWalk, DeepTreeWithSiblingsUnderFewDescriptors) {
  auto top = t.dir("deep");
  auto seen = run_in_private_mounts([&] {
    if (auto why = tmpfs_mount(top, "size=256m"); !why.empty()) return why;
    const std::string expected = make_chain_with_siblings(top, 5000);
    const rlimit low{256, 256};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return std::string("setrlimit failed");
    CancellationToken token;
    auto r = size::measure(top, token);
    if (!r) return r.error().message();
    auto sig = tree_signature(top, token);
    return expected + " issues=0 signature=yes\n" + "files=" + std::to_string(r->files) +
           " dirs=" + std::to_string(r->dirs) + " logical=" + std::to_string(r->logical_bytes) +
           " issues=" + std::to_string(r->issue_count) + " signature=" + (sig && *sig ? "yes" : "no");
  });
  if (!seen) GTEST_SKIP() << "no private mount namespace here (needs root)";
  const auto cut = seen->find('\n');
  ASSERT_NE(cut, std::string::npos) << *seen;
  EXPECT_EQ(seen->substr(cut + 1), seen->substr(0, cut));
}

TEST_F(SizeWalk, CancelledTokenGivesNoReport) {
  t.file("tree/f", "x");
  CancellationToken token;
  token.cancel();
  auto r = size::measure(t / "tree", token);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "operation was cancelled");
}

// Cancelled from another thread while it runs, a walk gives the cancelled error; a walk that
// got to its end first gives the whole count, never a part.
TEST_F(SizeWalk, CancelFromAnotherThread) {
  auto root = t.dir("tree");
  for (int d = 0; d < 40; ++d) {
    for (int f = 0; f < 250; ++f) t.file("tree/d" + std::to_string(d) + "/f" + std::to_string(f));
  }
  int cancelled = 0;
  for (int attempt = 0; attempt < 10 && cancelled == 0; ++attempt) {
    CancellationToken token;
    std::atomic<bool> started{false};
    std::thread canceller([&] {
      while (!started.load()) std::this_thread::yield();
      token.cancel();
    });
    started = true;
    auto r = size::measure(root, token);
    canceller.join();
    if (r) {
      EXPECT_EQ(r->files, 10000u);
    } else {
      EXPECT_EQ(r.error().kind(), Error::Kind::cancelled);
      ++cancelled;
    }
  }
  EXPECT_EQ(cancelled, 1);
}

// A file and its reflinked clone on btrfs share all their blocks; only a clone-aware walk says so.
TEST_F(SizeWalk, CloneAwareWalkCountsSharedBlocks) {
  std::string why;
  auto vol = LoopMount::btrfs(&why);
  if (!vol) GTEST_SKIP() << "no btrfs volume for the clone case: " << why;
  auto root = *vol / "tree";
  fs::create_directories(root);
  const fs::path a = root / "a.bin", b = root / "b.bin";
  {
    const int fa = ::open(a.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fa, 0);
    std::string block(1 << 20, 'q');
    ASSERT_EQ(::write(fa, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    ASSERT_EQ(::fsync(fa), 0);
    const int fb = ::open(b.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fb, 0);
    ASSERT_EQ(::ioctl(fb, FICLONE, fa), 0) << "reflink";
    ASSERT_EQ(::fsync(fb), 0);
    ::close(fa);
    ::close(fb);
  }
  auto aware = measured(root, size::CloneAware::yes);
  EXPECT_EQ(aware.clone_shared_bytes, allocated(a) + allocated(b));
  EXPECT_GT(aware.clone_shared_bytes, 0u);
  EXPECT_EQ(measured(root).clone_shared_bytes, 0u);

  // A file with a second link is never asked: its blocks stay whole in the count.
  ASSERT_EQ(::link(b.c_str(), (root / "b-again.bin").c_str()), 0);
  EXPECT_EQ(measured(root, size::CloneAware::yes).clone_shared_bytes, allocated(a));
}

TEST(SizeJson, RoundTripsWithKeysInOrder) {
  SizeReport r;
  r.root = "/Users/me/proj";
  r.logical_bytes = 10;
  r.allocated_bytes = 4096;
  r.externally_linked_bytes = 1;
  r.clone_shared_bytes = 2;
  r.files = 3;
  r.dirs = 4;
  r.symlinks = 5;
  r.mount_points = {"/Users/me/proj/vol"};
  r.issue_count = 7;
  r.issues = {ScanIssue::from_io("/Users/me/proj/x", 13), ScanIssue::from_io("/Users/me/proj/y", 2),
              ScanIssue::from_io("/Users/me/proj/z", 5)};
  r.measured_at_ms = 1700000000000;
  r.newest_change_ms = -1;
  auto text = to_json_text(r);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"j({"root":"/Users/me/proj","logical_bytes":10,"allocated_bytes":4096,"externally_linked_bytes":1,)j"
            R"j("clone_shared_bytes":2,"files":3,"dirs":4,"symlinks":5,"mount_points":["/Users/me/proj/vol"],)j"
            R"j("issue_count":7,"issues":[{"path":"/Users/me/proj/x","kind":"permission_denied","message":"Permission denied (os error 13)"},)j"
            R"j({"path":"/Users/me/proj/y","kind":"vanished","message":"No such file or directory (os error 2)"},)j"
            R"j({"path":"/Users/me/proj/z","kind":"other","message":"Input/output error (os error 5)"}],)j"
            R"j("measured_at_ms":1700000000000,"newest_change_ms":-1,"newest_ctime_ms":null})j");
  auto back = size_report_from_json(*parse_strict(*text));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
}

TEST(ScanIssueFromIo, ClassifiesByErrorNumber) {
  struct Case {
    int err;
    IssueKind kind;
    const char* message;
  };
  const Case cases[] = {
      {EPERM, IssueKind::permission_denied, "Operation not permitted (os error 1)"},
      {EACCES, IssueKind::permission_denied, "Permission denied (os error 13)"},
      {ENOENT, IssueKind::vanished, "No such file or directory (os error 2)"},
      {ENOTDIR, IssueKind::other, "Not a directory (os error 20)"},
      {ELOOP, IssueKind::other, "Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& c : cases) {
    const auto issue = ScanIssue::from_io("/x/y", c.err);
    EXPECT_EQ(issue, (ScanIssue{"/x/y", c.kind, c.message})) << c.err;
  }
}

// An unreadable folder whose name is not UTF-8: its issue is written with U+FFFD in the name,
// and the rest of the report with it, where the whole report used to fail.
TEST_F(SizeWalk, IssueNamedInInvalidUtf8IsWrittenLossy) {
  auto root = t.dir("tree");
  t.file("tree/ok.txt", "ok");
  auto closed = t.dir(std::string("tree/bad-\xff\xfe-name"));
  ::chmod(closed.c_str(), 0);
  auto seen = run_without_dac_override([&] {
    CancellationToken token;
    auto r = size::measure(root, token);
    if (!r) return r.error().message();
    auto text = to_json_text(*r);
    return text ? *text : text.error().message();
  });
  const std::string lossy_path = root.native() + "/bad-\xEF\xBF\xBD\xEF\xBF\xBD-name";
  EXPECT_NE(seen.find(R"("issue_count":1,"issues":[{"path":")" + lossy_path + R"(","kind":"permission_denied")"),
            std::string::npos)
      << seen;
  EXPECT_NE(seen.find(R"("files":1,"dirs":2,)"), std::string::npos) << seen;
}

// A mount point or root can't be written lossy: a reader would take the changed name for a
// real path.
TEST(SizeJson, InvalidUtf8PathFailsTheWrite) {
  SizeReport r;
  r.root = "/tmp/ok";
  r.mount_points = {std::string("/tmp/\xff")};
  auto text = to_json_text(r);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "serialization error: path contains invalid UTF-8 characters");
}

TEST(SizeJson, ReadingTable) {
  const std::string base = R"("root":"/r","logical_bytes":1,"allocated_bytes":2,"externally_linked_bytes":0,)"
                           R"("dirs":1,"symlinks":0,"mount_points":[],"issue_count":0,"measured_at_ms":5)";
  struct Case {
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {base + R"(,"files":3,"issues":[])", true},
      {base + R"(,"files":3,"issues":[],"newest_change_ms":null,"extra":{"x":1})", true},
      {base + R"(,"issues":[])", false},                                     // no "files"
      {base + R"(,"files":3,"issues":[{"path":"/p","kind":"gone","message":"m"}])", false},
      {base + R"(,"files":3,"issues":[{"path":"/p","kind":"vanished"}])", false},
      {base + R"(,"files":3,"issues":[{"path":"/p","kind":"vanished","message":"m","more":1}])", true},
      {base + R"(,"files":-3,"issues":[])", false},
      {base + R"(,"files":3,"files":3,"issues":[])", false},                  // a key given twice
  };
  for (const auto& c : cases) {
    auto doc = parse_strict("{" + c.body + "}");
    const bool ok = doc && size_report_from_json(*doc);
    EXPECT_EQ(ok, c.ok) << c.body;
  }
  auto r = size_report_from_json(*parse_strict("{" + base + R"(,"files":3,"issues":[]})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->clone_shared_bytes, 0u);
  EXPECT_FALSE(r->newest_change_ms);
  EXPECT_FALSE(r->newest_ctime_ms);
}
