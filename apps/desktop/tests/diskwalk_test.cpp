// The parallel disk walk on real trees: hard links, mounts, unreadable folders, odd roots,
// cancellation, deep chains, and agreement with du.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

#include "mount_namespace.h"
#include "quorvel/desktop/diskwalk.h"
#include "testkit.h"

namespace quorvel::desktop::diskwalk {
namespace diskwalk_test {

namespace fs = std::filesystem;
using core::CancellationToken;
using testkit::TempDir;

std::uint64_t blocks_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// The first number a shell command prints.
std::uint64_t number_from(const std::string& cmd) {
  FILE* f = ::popen(cmd.c_str(), "r");
  unsigned long long n = 0;
  if (!f || std::fscanf(f, "%llu", &n) != 1) ADD_FAILURE() << cmd;
  if (f) ::pclose(f);
  return n;
}

// What du says a tree holds on its own file system, less the folders' own blocks, which the walk
// does not count.
std::uint64_t du_without_folders(const fs::path& tree) {
  const std::string quoted = "'" + tree.native() + "'";
  const std::uint64_t du = number_from("du -s -B1 -x " + quoted);
  const std::uint64_t folders =
      number_from("find " + quoted + " -xdev -type d -printf '%b\\n' | awk '{s+=$1} END {printf \"%d\\n\", s}'");
  return du - folders * 512;
}

Walked walked(const std::vector<Root>& roots, std::size_t parts, unsigned workers = 4, const PathSet& known = {},
              const PathSet& closed = {}) {
  CancellationToken token;
  auto r = walk(roots, parts, known, workers, token, nullptr, closed);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? std::move(r).value() : Walked{};
}

// A node as a set compares it: its path, part, its parent's path and its bytes.
using NodeKey = std::tuple<std::string, std::size_t, std::string, std::uint64_t>;

std::set<NodeKey> node_set(const Walked& w) {
  std::set<NodeKey> out;
  for (const Node& n : w.nodes) {
    out.emplace(n.path.native(), n.part, n.parent ? w.nodes[*n.parent].path.native() : "-", n.bytes);
  }
  return out;
}

std::set<std::pair<std::string, std::string>> shapes(const Walked& w) {
  std::set<std::pair<std::string, std::string>> out;
  for (const auto& [path, part, parent, bytes] : node_set(w)) out.emplace(path, parent);
  return out;
}

std::uint64_t top_bytes(const Walked& w) {
  std::uint64_t sum = 0;
  for (const Node& n : w.nodes) sum += n.parent ? 0 : n.bytes;
  return sum;
}

// Totals and nodes as one line a forked child can hand back.
std::string summary(const Walked& w) {
  std::string out;
  for (const PartTotal& p : w.parts) out += std::to_string(p.bytes) + (p.complete ? "+" : "-") + " ";
  for (const auto& [path, part, parent, bytes] : node_set(w)) {
    out += path + "|" + std::to_string(part) + "|" + parent + "|" + std::to_string(bytes) + "\n";
  }
  return out;
}

// A seeded tree: folders three levels deep and more, files of assorted sizes, hard links inside
// it and to `elsewhere`, links to files and folders, a FIFO and a socket.
void make_tree(const TempDir& t, const std::string& top, const fs::path& elsewhere) {
  std::mt19937_64 rng(0x5eed);
  std::vector<std::string> folders{top};
  for (int i = 0; i < 120; ++i) {
    const std::string& parent = folders[rng() % folders.size()];
    folders.push_back(parent + "/d" + std::to_string(i));
    t.dir(folders.back());
  }
  std::vector<fs::path> files;
  for (int i = 0; i < 600; ++i) {
    const std::string& at = folders[rng() % folders.size()];
    files.push_back(t.file_of_size(at + "/f" + std::to_string(i), rng() % 3 == 0 ? 0 : rng() % 70000));
  }
  for (int i = 0; i < 40; ++i) {
    t.hardlink(folders[rng() % folders.size()] + "/h" + std::to_string(i), files[rng() % files.size()]);
  }
  for (int i = 0; i < 10; ++i) ::link(files[i * 7].c_str(), (elsewhere / ("out" + std::to_string(i))).c_str());
  t.symlink(top + "/to-file", files[3]);
  t.symlink(top + "/to-folder", t / folders[5]);
  t.symlink(top + "/dangling", t / "nowhere");
  ASSERT_EQ(::mkfifo((t / (top + "/fifo")).c_str(), 0644), 0);
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock = (t / (top + "/sock")).native();
  if (sock.size() < sizeof addr.sun_path) {
    std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ::close(s);
}

class DiskWalk : public ::testing::Test {
 protected:
  TempDir t{"quorvel-diskwalk"};
};

TEST_F(DiskWalk, AgreesWithDuOnOneAndEightWorkers) {
  make_tree(t, "tree", t.dir("elsewhere"));
  const Walked one = walked({Root{t / "tree", 0, true}}, 1, 1);
  const Walked eight = walked({Root{t / "tree", 0, true}}, 1, 8);
  EXPECT_EQ(one.parts, (std::vector<PartTotal>{{du_without_folders(t / "tree"), true}}));
  EXPECT_EQ(eight.parts, one.parts);
  // A hard-linked file counts in whichever node meets it first, so only the nodes themselves
  // compare; what the top nodes hold adds up either way.
  EXPECT_EQ(shapes(eight), shapes(one));
  EXPECT_GT(one.nodes.size(), 3u);
  const std::uint64_t loose = one.parts[0].bytes - top_bytes(one);
  EXPECT_EQ(top_bytes(eight) + loose, eight.parts[0].bytes);
}

TEST_F(DiskWalk, FileWithThreeLinksInTwoPartsCountsOnce) {
  const fs::path first = t.file_of_size("a/x/file", 40000);
  t.hardlink("a/y/again", first);
  t.hardlink("b/third", first);
  t.file_of_size("b/own", 5000);
  const std::uint64_t file = blocks_of(first), own = blocks_of(t / "b/own");
  // One worker takes the newest task first: the root queued last is listed first.
  const Walked one = walked({Root{t / "a", 0, false}, Root{t / "b", 1, false}}, 2, 1);
  EXPECT_EQ(one.parts, (std::vector<PartTotal>{{0, true}, {file + own, true}}));
  for (unsigned workers : {2u, 8u}) {
    const Walked w = walked({Root{t / "a", 0, false}, Root{t / "b", 1, false}}, 2, workers);
    EXPECT_EQ(w.parts[0].bytes + w.parts[1].bytes, file + own) << workers;
  }
}

// A part's own folder holding A, which holds B and C: nodes A, B and C; deeper folders credit
// the node above them, and A holds everything below it.
TEST_F(DiskWalk, NodesGoTwoLevelsDeep) {
  const fs::path top = t.dir("part");
  t.file_of_size("part/loose", 1000);
  t.file_of_size("part/A/a", 10000);
  t.file_of_size("part/A/B/b", 20000);
  t.file_of_size("part/A/B/D/d", 30000);
  t.file_of_size("part/A/C/c", 40000);
  const Walked w = walked({Root{top, 0, true}}, 1);
  const auto b = [&](const char* rel) { return blocks_of(t / rel); };
  const std::uint64_t B = b("part/A/B/b") + b("part/A/B/D/d"), C = b("part/A/C/c"), A = b("part/A/a") + B + C;
  EXPECT_EQ(node_set(w), (std::set<NodeKey>{{(top / "A").native(), 0, "-", A},
                                            {(top / "A/B").native(), 0, (top / "A").native(), B},
                                            {(top / "A/C").native(), 0, (top / "A").native(), C}}));
  EXPECT_EQ(w.parts, (std::vector<PartTotal>{{A + b("part/loose"), true}}));

  // The same folder as a root with a node of its own: itself, then one level below.
  const Walked rooted = walked({Root{top, 0, false}}, 1);
  EXPECT_EQ(node_set(rooted), (std::set<NodeKey>{{top.native(), 0, "-", A + b("part/loose")},
                                                 {(top / "A").native(), 0, top.native(), A}}));
}

TEST_F(DiskWalk, OddRoots) {
  const fs::path file = t.file_of_size("plain", 12345);
  const fs::path link = t.symlink("link", t.dir("target"));
  t.file_of_size("target/inside", 50000);
  const fs::path fifo = t / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const fs::path known = t.dir("known");
  t.file_of_size("known/inside", 50000);
  struct Case {
    const char* what;
    std::vector<Root> roots;
    std::vector<PartTotal> parts;
    std::set<NodeKey> nodes;
  };
  const std::vector<Case> cases = {
      {"no roots", {}, {{0, true}, {0, true}}, {}},
      {"a missing root", {Root{t / "missing", 1, false}}, {{0, true}, {0, true}}, {}},
      {"a plain file", {Root{file, 1, false}}, {{0, true}, {blocks_of(file), true}}, {}},
      {"a link, not followed", {Root{link, 0, false}}, {{blocks_of(link), true}, {0, true}}, {}},
      {"a FIFO, never opened", {Root{fifo, 0, false}}, {{0, true}, {0, true}}, {}},
      {"a device", {Root{"/dev/zero", 0, false}}, {{0, true}, {0, true}}, {}},
      {"a known folder", {Root{known, 0, false}}, {{0, true}, {0, true}}, {{known.native(), 0, "-", 0}}},
      {"a known own folder", {Root{known, 0, true}}, {{0, true}, {0, true}}, {}},
      {"a part past the count", {Root{file, 2, false}}, {{0, true}, {0, true}}, {}},
  };
  for (const Case& c : cases) {
    const Walked w = walked(c.roots, 2, 3, PathSet{known.native()});
    EXPECT_EQ(w.parts, c.parts) << c.what;
    EXPECT_EQ(node_set(w), c.nodes) << c.what;
  }
}

// A known folder below a root keeps its node, with nothing of its own; a closed one is not
// entered either.
TEST_F(DiskWalk, KnownAndClosedFoldersAreNotEntered) {
  const fs::path top = t.dir("top");
  t.file_of_size("top/cache/big", 90000);
  t.file_of_size("top/share/Trash/files/gone", 90000);
  t.file_of_size("top/share/kept", 3000);
  const Walked w = walked({Root{top, 0, true}}, 1, 2, PathSet{(top / "cache").native()},
                          PathSet{(top / "share/Trash").native()});
  const std::uint64_t kept = blocks_of(t / "top/share/kept");
  EXPECT_EQ(w.parts, (std::vector<PartTotal>{{kept, true}}));
  EXPECT_EQ(node_set(w), (std::set<NodeKey>{{(top / "cache").native(), 0, "-", 0},
                                            {(top / "share").native(), 0, "-", kept},
                                            {(top / "share/Trash").native(), 0, (top / "share").native(), 0}}));
}

// CI runs as root: the walk runs in a child that has lost the permission bypass.
TEST_F(DiskWalk, UnreadableFolderMarksItsPartAndTheRestIsCounted) {
  t.file_of_size("p/open/a", 20000);
  t.file_of_size("p/closed/b", 20000);
  t.file_of_size("q/c", 30000);
  const fs::path closed = t / "p/closed";
  ::chmod(closed.c_str(), 0);
  const std::string seen = testkit::run_without_dac_override([&] {
    return summary(walked({Root{t / "p", 0, true}, Root{t / "q", 1, true}}, 2));
  });
  ::chmod(closed.c_str(), 0755);
  const std::uint64_t a = blocks_of(t / "p/open/a"), c = blocks_of(t / "q/c");
  EXPECT_EQ(seen, std::to_string(a) + "- " + std::to_string(c) + "+ " + (t / "p/closed").native() + "|0|-|0\n" +
                      (t / "p/open").native() + "|0|-|" + std::to_string(a) + "\n");
}

// A folder taken away after its parent was listed: its part is marked, the rest still counts.
TEST_F(DiskWalk, FolderRemovedMidWalk) {
  t.file_of_size("tree/a/f", 9000);
  t.file_of_size("tree/b/f", 9000);
  std::atomic<int> calls{0};
  CancellationToken token;
  // One worker lists the root first, then b (the newest task), then a.
  auto r = walk({Root{t / "tree", 0, true}}, 1, {}, 1, token, [&](std::uint64_t) {
    if (calls++ == 0) fs::rename(t / "tree/a", t / "moved");
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->parts, (std::vector<PartTotal>{{blocks_of(t / "tree/b/f"), false}}));
}

// Another file system mounted inside, a bind mount of the tree into itself and one of /usr:
// none of them is counted or entered, and no node is made for them.
TEST_F(DiskWalk, MountsInsideAreNeitherCountedNorEntered) {
  const fs::path top = t.dir("tree");
  t.file_of_size("tree/data/one", 30000);
  t.file_of_size("tree/x/two", 3000);
  const fs::path tmpfs = t.dir("tree/tmp"), self = t.dir("tree/x/self"), usr = t.dir("tree/x/deep/er/usr");
  const auto seen = testkit::run_in_private_mounts([&] {
    for (auto [from, at] : {std::pair{top, self}, std::pair{fs::path("/usr"), usr}}) {
      if (auto why = testkit::bind_mount(from, at); !why.empty()) return why;
    }
    if (auto why = testkit::tmpfs_mount(tmpfs); !why.empty()) return why;
    testkit::write_file(tmpfs / "inside/file", std::string(100000, 'x'));
    return summary(walked({Root{top, 0, true}}, 1, 1)) + "=\n" + summary(walked({Root{top, 0, true}}, 1, 8));
  });
  if (!seen) GTEST_SKIP() << "no private mount namespace here (needs root)";
  std::string expected = summary(walked({Root{top, 0, true}}, 1));
  for (const fs::path& gone : {tmpfs, self}) {
    const std::string line = gone.native() + "|0|";
    const auto at = expected.find(line);
    ASSERT_NE(at, std::string::npos) << expected;
    expected.erase(at, expected.find('\n', at) + 1 - at);
  }
  EXPECT_EQ(*seen, expected + "=\n" + expected);
}

// Fixed: a root was walked whatever it was, so another file system or a bind mount given as a
// root (a tmpfs on ~/.cache, ~/src bound at ~/mirror) was counted. A root where a mount begins
// is skipped as a folder below would be, with no node; plain roots beside it count as before.
TEST_F(DiskWalk, RootsWhereAMountBeginsAreSkipped) {
  t.file_of_size("home/src/main.c", 30000);
  t.file_of_size("home/.config/app", 5000);
  const fs::path src = t / "home/src", config = t / "home/.config";
  const fs::path cache = t.dir("home/.cache"), mirror = t.dir("home/mirror"), pictures = t.dir("home/Pictures");
  const std::vector<Root> roots = {{src, 0, false},   {config, 0, false}, {cache, 0, false},
                                   {mirror, 0, false}, {pictures, 1, true}};
  const auto seen = testkit::run_in_private_mounts([&]() -> std::string {
    for (const fs::path& at : {cache, pictures}) {
      if (auto why = testkit::tmpfs_mount(at); !why.empty()) return why;
      testkit::write_file(at / "inside/file", std::string(100000, 'x'));
    }
    if (auto why = testkit::bind_mount(src, mirror); !why.empty()) return why;
    auto entry = read_entry(mirror);
    if (!entry || !entry->mount_root || !entry->folder) return "the bind mount is not read as a mount";
    entry = read_entry(src);
    if (!entry || entry->mount_root) return "a plain folder is read as a mount";
    return summary(walked(roots, 2, 1)) + "=\n" + summary(walked(roots, 2, 8));
  });
  if (!seen) GTEST_SKIP() << "no private mount namespace here (needs root)";
  const std::string expected = summary(walked({{src, 0, false}, {config, 0, false}}, 2));
  EXPECT_EQ(*seen, expected + "=\n" + expected);
  EXPECT_EQ(expected.substr(0, expected.find(' ')),
            std::to_string(blocks_of(src / "main.c") + blocks_of(config / "app")) + "+");
}

// Cancelled from another thread after the first folder: the walk returns what it counted so
// far, and no worker runs on once it has returned.
TEST_F(DiskWalk, CancelFromAnotherThreadMidWalk) {
  t.file_of_size("tree/f", 8192);
  for (int d = 0; d < 60; ++d) t.file_of_size("tree/d" + std::to_string(d) + "/f", 8192);
  const std::uint64_t whole = walked({Root{t / "tree", 0, true}}, 1).parts[0].bytes;
  CancellationToken token;
  std::mutex m;
  std::condition_variable cv;
  bool asked = false;
  std::thread canceller([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return asked; });
    token.cancel();
  });
  std::atomic<int> calls{0};
  std::atomic<bool> returned{false}, late{false};
  auto progress = [&](std::uint64_t) {
    if (returned) late = true;
    if (calls++ != 0) return;
    {
      std::lock_guard lock(m);
      asked = true;
    }
    cv.notify_all();
    while (!token.is_cancelled()) std::this_thread::yield();
  };
  auto r = walk({Root{t / "tree", 0, true}}, 1, {}, 4, token, progress);
  returned = true;
  canceller.join();
  ASSERT_TRUE(r);
  EXPECT_GT(r->parts[0].bytes, 0u);
  EXPECT_LT(r->parts[0].bytes, whole);
  EXPECT_LE(calls.load(), 4);  // at most one folder more per worker once cancelled
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(late);
}

// A worker that meets an exception fails the walk, and the other workers still end.
TEST_F(DiskWalk, ExceptionInAWorkerFailsTheWalk) {
  for (int d = 0; d < 20; ++d) t.file_of_size("tree/d" + std::to_string(d) + "/f", 100);
  for (unsigned workers : {1u, 4u}) {
    CancellationToken token;
    auto r = walk({Root{t / "tree", 0, true}}, 1, {}, workers, token,
                  [](std::uint64_t) { throw std::runtime_error("progress failed"); });
    ASSERT_FALSE(r) << workers;
    EXPECT_EQ(r.error(), "disk walk worker");
  }
}

// A chain of 1,000 folders with names of ten bytes, about 11,000 bytes of path: folders past
// the system's path limit are opened one name at a time and the whole chain is counted. The
// chain lives in a folder on a tmpfs of a child's own, removed with it.
TEST_F(DiskWalk, ThousandLevelChainCountedWhole) {
  const fs::path top = t.dir("deep"), chain = top / "chain";
  const auto seen = testkit::run_in_private_mounts([&]() -> std::string {
    if (auto why = testkit::tmpfs_mount(top, "size=64m"); !why.empty()) return why;
    if (::mkdir(chain.c_str(), 0755) != 0) return "mkdir failed";
    int fd = ::open(chain.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < 1000; ++i) {
      if (::mkdirat(fd, "level-name", 0755) != 0) return "mkdir failed";
      const int next = ::openat(fd, "level-name", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
      const int f = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (f < 0 || ::write(f, "abc", 3) != 3) return "write failed";
      ::close(f);
    }
    ::close(fd);
    const Walked w = walked({Root{chain, 0, true}}, 1, 3);
    std::string out = std::to_string(w.parts[0].bytes) + (w.parts[0].complete ? "+" : "-") + " nodes=" +
                      std::to_string(w.nodes.size()) + " top=" + std::to_string(w.nodes.empty() ? 0 : w.nodes[0].bytes);
    return out + "\n" + std::to_string(du_without_folders(top));
  });
  if (!seen) GTEST_SKIP() << "no private mount namespace here (needs root)";
  const auto cut = seen->find('\n');
  ASSERT_NE(cut, std::string::npos) << *seen;
  const std::string du = seen->substr(cut + 1);
  EXPECT_NE(du, "0");
  EXPECT_EQ(seen->substr(0, cut), du + "+ nodes=2 top=" + du);
}

// Names are bytes: a line feed or invalid UTF-8 in a folder's name reaches the node unchanged.
TEST_F(DiskWalk, OddNamesCarriedAsBytes) {
  const std::string odd = std::string("line\nfeed-\xff\xfe", 12);
  t.file_of_size("top/" + odd + "/f", 9000);
  const Walked w = walked({Root{t / "top", 0, true}}, 1);
  ASSERT_EQ(w.nodes.size(), 1u);
  EXPECT_EQ(w.nodes[0].path.native(), (t / "top").native() + "/" + odd);
  EXPECT_EQ(w.nodes[0].bytes, blocks_of(t / "top" / odd / "f"));
}

TEST_F(DiskWalk, ReadDirListsEveryKindWithNamesForFoldersOnly) {
  make_tree(t, "tree", t.dir("elsewhere"));
  auto buffer = std::make_unique<std::byte[]>(kListBuffer);
  auto entries = read_dir(t / "tree", {buffer.get(), kListBuffer});
  ASSERT_TRUE(entries) << entries.error().message();
  std::size_t expected = 0;
  for (const auto& e : fs::directory_iterator(t / "tree")) {
    (void)e;
    ++expected;
  }
  EXPECT_EQ(entries->size(), expected);
  for (const Entry& e : *entries) {
    EXPECT_EQ(e.name.has_value(), e.folder);
    if (!e.folder) continue;
    EXPECT_EQ(e.allocated, 0u);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(t / "tree" / *e.name)));
  }
}

TEST_F(DiskWalk, ReadDirFailures) {
  t.file("file", "x");
  t.symlink("link", t.dir("folder"));
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0644), 0);
  std::vector<std::byte> buffer(kListBuffer);
  const std::pair<const char*, int> cases[] = {{"missing", ENOENT}, {"file", ENOTDIR}, {"link", ENOTDIR}, {"fifo", ENOTDIR}};
  for (const auto& [name, error] : cases) {
    auto r = read_dir(t / name, buffer);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().os_error(), error) << name;
    EXPECT_EQ(r.error().path(), t / name);
  }
}

}  // namespace
}  // namespace quorvel::desktop::diskwalk
