#include "quorvel/core/size_cache.h"

#include "quorvel/core/fs_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "quorvel/core/par.h"
#include "quorvel/core/siphash.h"
#include "quorvel/core/time.h"
#include "loop_mount.h"
#include "mount_namespace.h"
#include "testkit.h"

using namespace quorvel::core;
using namespace quorvel::testkit;

namespace size_cache_test {

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().native());
  std::sort(out.begin(), out.end());
  return out;
}

// Appends `bytes` bytes to the end of `file` in place: the file's folder does not change.
void append(const fs::path& file, std::size_t bytes) { append_file(file, std::string(bytes, 'x')); }

// Writes `bytes` bytes at `offset` in place, neither growing nor shrinking a file that is longer.
void overwrite(const fs::path& file, off_t offset, std::size_t bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << file;
  const std::string data(bytes, 'y');
  ASSERT_EQ(::pwrite(fd, data.data(), data.size(), offset), static_cast<ssize_t>(data.size()));
  ::close(fd);
}

// What `du -s -B1` says of a tree: its apparent and its allocated bytes.
std::uint64_t du(const fs::path& p, bool apparent) {
  std::string cmd = std::string("du -s -B1 ") + (apparent ? "--apparent-size " : "") + "'" + p.native() + "'";
  FILE* f = ::popen(cmd.c_str(), "r");
  EXPECT_NE(f, nullptr);
  unsigned long long n = 0;
  EXPECT_EQ(std::fscanf(f, "%llu", &n), 1);
  ::pclose(f);
  return n;
}

// `r` with the measuring time of `like`, for comparing two measurements' figures.
SizeReport timed_as(SizeReport r, const SizeReport& like) {
  r.measured_at_ms = like.measured_at_ms;
  return r;
}

}  // namespace
using namespace size_cache_test;

class SizeCacheTest : public ::testing::Test {
 protected:
  // A small tree whose folders all carry one old modification time, so any change made by the
  // test moves a folder's time even within the clock's granularity.
  fs::path tree(const std::string& name) {
    auto root = t.dir(name);
    t.file(name + "/a/one.txt", "one");
    t.file(name + "/a/b/two.txt", "two");
    t.file(name + "/c/three.txt", "three");
    for (auto rel : {"", "/a", "/a/b", "/c"}) set_mtime(t / (name + rel), 1'000'000);
    return root;
  }

  SizeCache::Measured measure(const fs::path& p, size::CloneAware aware = size::CloneAware::no) {
    auto r = cache.measure(p, token, aware);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? std::move(r).value() : SizeCache::Measured{};
  }

  std::optional<std::uint64_t> signature(const fs::path& p) {
    auto s = tree_signature(p, token);
    EXPECT_TRUE(s) << (s ? "" : s.error().message());
    return s ? *s : std::nullopt;
  }

  TempDir t{"quorvel-size-cache"};
  CancellationToken token;
  SizeCache cache;
};

TEST_F(SizeCacheTest, UnchangedTreeComesFromTheCache) {
  auto root = tree("proj");
  auto first = measure(root);
  EXPECT_FALSE(first.cached);
  auto second = measure(root);
  EXPECT_TRUE(second.cached);
  EXPECT_EQ(timed_as(second.report, first.report), first.report);
  EXPECT_EQ(cache.paths(), std::vector<fs::path>{root});
}

// Each change to the tree's folders measures again; an ordinary file rewritten in place does not
// while the entry is young.
TEST_F(SizeCacheTest, FolderChangesMeasureAgain) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    bool cached;
  };
  const Case cases[] = {
      {"add deep", [](const fs::path& r) { write_file(r / "a/b/new.txt", "n"); }, false},
      {"remove", [](const fs::path& r) { fs::remove(r / "c/three.txt"); }, false},
      {"move", [](const fs::path& r) { fs::rename(r / "a/one.txt", r / "c/one.txt"); }, false},
      {"new folder", [](const fs::path& r) { fs::create_directory(r / "a/b/d"); }, false},
      {"rewrite in place", [](const fs::path& r) { write_file(r / "a/b/two.txt", "TWO, now longer"); }, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto root = tree("t" + std::to_string(n++));
    auto before = measure(root);
    c.change(root);
    auto after = measure(root);
    EXPECT_EQ(after.cached, c.cached) << c.what;
    if (c.cached) {
      EXPECT_EQ(timed_as(after.report, before.report), before.report) << c.what;
    } else {
      auto fresh = *size::measure(root, token);
      fresh.measured_at_ms = after.report.measured_at_ms;
      EXPECT_EQ(after.report, fresh) << c.what;
    }
  }
}

// The cache told "/p/proj/" from "/p/proj" (in its keys and in the bytes it signed), so such a
// path was measured again each time, and a keep list naming it so dropped it from the file.
TEST_F(SizeCacheTest, PathsAreKeysByComponents) {
  auto root = tree("proj");
  EXPECT_FALSE(measure(root).cached);
  for (const std::string& same : {root.native() + "/", root.native() + "/./", t.path().native() + "//proj"}) {
    EXPECT_TRUE(measure(same).cached) << same;
  }
  t.dir("x");
  EXPECT_FALSE(measure(t.path() / "x/../proj").cached);  // ".." is a component of its own
  const auto paths = cache.paths();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths.front(), root);  // the key stays as the first caller passed it

  auto file = t / "size-cache.json";
  ASSERT_TRUE(cache.save(file, {fs::path(root.native() + "/")}));
  EXPECT_EQ(SizeCache::load(file).paths(), std::vector<fs::path>{root});
}

// Links inside the tree are not folders of it: a change behind a link to a folder outside
// leaves the signature alone.
TEST_F(SizeCacheTest, SignatureNeverFollowsLinks) {
  auto root = tree("proj");
  auto outside = t.dir("outside");
  t.symlink("proj/a/to-outside", outside);
  set_mtime(t / "proj/a", 1'000'000);
  const auto before = signature(root);
  ASSERT_TRUE(before);
  write_file(outside / "new.txt", "n");
  fs::create_directory(outside / "sub");
  EXPECT_EQ(signature(root), before);
}

// lstat reads a path only up to a NUL byte, so such a path signed some shorter folder.
TEST_F(SizeCacheTest, PathWithNulByteIsRefused) {
  auto root = tree("proj");
  const fs::path odd(root.native() + std::string("\0tail", 5));
  auto sig = tree_signature(odd, token);
  ASSERT_FALSE(sig);
  EXPECT_EQ(sig.error().kind(), Error::Kind::io);
  EXPECT_EQ(sig.error().os_error(), EINVAL);
  EXPECT_FALSE(cache.measure(odd, token, size::CloneAware::no));
  EXPECT_TRUE(cache.paths().empty());
}

TEST_F(SizeCacheTest, CloneAwarenessMustMatch) {
  auto root = tree("proj");
  EXPECT_FALSE(measure(root, size::CloneAware::no).cached);
  EXPECT_FALSE(measure(root, size::CloneAware::yes).cached);
  EXPECT_TRUE(measure(root, size::CloneAware::yes).cached);
  EXPECT_FALSE(measure(root, size::CloneAware::no).cached);
}

TEST_F(SizeCacheTest, FilesAndUnsignableTreesAreNeverStored) {
  auto file = t.file("single.bin", "data");
  EXPECT_FALSE(measure(file).cached);
  EXPECT_FALSE(measure(file).cached);
  EXPECT_TRUE(cache.paths().empty());

  auto root = tree("proj");
  ::chmod((root / "a/b").c_str(), 0);
  auto seen = run_without_dac_override([&] {
    std::string out;
    auto sig = tree_signature(root, token);
    out += sig ? (*sig ? "signed" : "unsigned") : sig.error().message();
    for (int i = 0; i < 2; ++i) {
      auto m = cache.measure(root, token, size::CloneAware::no);
      out += m ? (m->cached ? " cached" : " measured") + std::string(" issues=") + std::to_string(m->report.issue_count)
               : " " + m.error().message();
    }
    out += " stored=" + std::to_string(cache.paths().size());
    return out;
  });
  EXPECT_EQ(seen, "unsigned measured issues=1 measured issues=1 stored=0");
}

TEST_F(SizeCacheTest, ErrorsPassThroughAndStoreNothing) {
  auto missing = cache.measure(t / "missing", token, size::CloneAware::no);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "I/O error at " + (t / "missing").native() + ": No such file or directory (os error 2)");
  auto root = tree("proj");
  token.cancel();
  auto cancelled = cache.measure(root, token, size::CloneAware::no);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), Error::Kind::cancelled);
  EXPECT_TRUE(cache.paths().empty());
}

// A measuring that fails (here cancelled) leaves the path's records as they were: the next
// scan still trusts its folders.
TEST_F(SizeCacheTest, FailedMeasureKeepsTheRecords) {
  auto root = tree("proj");
  measure(root);
  CancellationToken cancelled;
  cancelled.cancel();
  ASSERT_FALSE(cache.measure(root, cancelled, size::CloneAware::no));
  EXPECT_TRUE(measure(root).cached);
}

TEST_F(SizeCacheTest, SignatureIsStableAndCoversFoldersOnly) {
  auto root = tree("proj");
  const auto first = signature(root);
  ASSERT_TRUE(first);
  EXPECT_EQ(signature(root), first);
  // The same tree under another path is another signature.
  fs::rename(root, t / "moved");
  EXPECT_NE(signature(t / "moved"), first);
}

// A folder on another file system is hashed (so mounting and unmounting show) but not entered.
TEST_F(SizeCacheTest, SignatureDoesNotEnterMountPoints) {
  auto root = tree("proj");
  auto mnt = t.dir("proj/c/mnt");
  set_mtime(t / "proj/c", 1'000'000);
  const auto unmounted = signature(root);
  if (::mount("quorvel-test", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  fs::create_directory(mnt / "sub");
  const auto mounted = signature(root);
  write_file(mnt / "sub/inside.txt", "x");
  const auto after_inside_change = signature(root);
  EXPECT_NE(mounted, unmounted);
  EXPECT_EQ(after_inside_change, mounted);
  // A mount point met does not keep a report out of the cache.
  EXPECT_FALSE(measure(root).cached);
  auto again = measure(root);
  ::umount2(mnt.c_str(), MNT_DETACH);
  EXPECT_TRUE(again.cached);
  EXPECT_EQ(again.report.mount_points, std::vector<fs::path>{mnt});
  EXPECT_EQ(signature(root), unmounted);
}

// A bind mount shares its file system's device number; the signature walk entered it and
// changed with folders that lie outside the tree. It hashes the mount's root and stops there.
TEST_F(SizeCacheTest, SignatureDoesNotEnterBindMounts) {
  auto root = tree("proj");
  auto mnt = t.dir("proj/c/mnt");
  set_mtime(t / "proj/c", 1'000'000);
  auto elsewhere = tree("elsewhere");
  auto seen = run_in_private_mounts([&] {
    const auto unmounted = tree_signature(root, token);
    if (auto why = bind_mount(elsewhere, mnt); !why.empty()) return why;
    const auto mounted = tree_signature(root, token);
    fs::create_directory(elsewhere / "a/b/new");  // changes elsewhere/a/b, which the walk must not see
    const auto after = tree_signature(root, token);
    if (!unmounted || !mounted || !after || !*mounted) return std::string("no signature");
    return std::string(*mounted != *unmounted ? "mounting shows" : "mounting hidden") +
           (*after == *mounted ? ", inside ignored" : ", inside entered");
  });
  if (!seen) GTEST_SKIP() << "no private mount namespace here (needs root)";
  EXPECT_EQ(*seen, "mounting shows, inside ignored");
}

TEST_F(SizeCacheTest, SaveAndLoadKeepListedEntries) {
  auto a = tree("a"), b = tree("b");
  auto ra = measure(a).report;
  measure(b);
  auto file = t / "data/deeper/size-cache.json";
  // The path to keep is compared by components.
  ASSERT_TRUE(cache.save(file, {t.path() / "x/../a" , fs::path(a.native() + "/"), t / "unknown"}));
  ASSERT_TRUE(cache.save(file, {fs::path(t.path().native() + "//a")}));
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"size-cache.json"});
  const std::string text = size_cache_parts(read_file(file)).first;
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const std::string start = "{\"" + a.native() + "\":{\"format\":" + std::to_string(SizeCache::kFormat) + ",";
  EXPECT_EQ(text.rfind(start + "\"clone_aware\":", 0), 0u) << text;

  auto loaded = SizeCache::load(file);
  EXPECT_EQ(loaded.paths(), std::vector<fs::path>{a});
  auto again = loaded.measure(a, token, size::CloneAware::no);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->cached);
  EXPECT_EQ(timed_as(again->report, ra), ra);
  // The in-memory cache keeps what the file left out.
  EXPECT_EQ(cache.paths().size(), 2u);

  ASSERT_TRUE(cache.save(file, {}));
  EXPECT_EQ(read_file(file), "quorvel size cache\n2\n{}");
}

// Only the folder records of entries of the current layout and the same clone awareness are
// trusted; an entry of an earlier layout is measured again and replaced.
TEST_F(SizeCacheTest, LoadedEntriesNeedCurrentFormat) {
  auto root = tree("proj");
  measure(root);
  auto file = t / "size-cache.json";
  ASSERT_TRUE(cache.save(file, {root}));
  // Each case changes the entry in the earlier form, a JSON document alone, which still loads.
  const auto [document, records] = size_cache_parts(read_file(file));
  Json saved = Json::parse(document);
  const std::string key = root.native();
  saved[key]["folders"] = records;
  saved[key].erase("folders_at");
  saved[key].erase("folders_size");
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    bool cached;
  };
  const Case cases[] = {
      {"as saved", [](Json&) {}, true},
      {"format 3", [](Json& e) { e["format"] = 3; }, false},
      {"format 4, whose records hold no git findings", [](Json& e) { e["format"] = 4; }, false},
      {"no format", [](Json& e) { e.erase("format"); }, false},
      {"other clone awareness", [](Json& e) { e["clone_aware"] = true; }, false},
      {"no folder records", [](Json& e) { e.erase("folders"); }, false},
      {"another inode of the root",
       [&](Json& e) {
         auto records = *folder_records_from_text(e["folders"].get<std::string>());
         const auto root_record = std::find_if(records.begin(), records.end(), [&](const FolderRecord& r) {
           return r.ino == static_cast<std::uint64_t>(fs_identity::identify(root)->id.ino);
         });
         root_record->ino ^= 1ULL << 63;
         e["folders"] = folder_records_text(records);
       },
       false},
  };
  for (const auto& c : cases) {
    Json doc = saved;
    c.change(doc[key]);
    write_file(file, doc.dump());
    auto loaded = SizeCache::load(file);
    ASSERT_EQ(loaded.paths().size(), 1u) << c.what;
    auto m = loaded.measure(root, token, size::CloneAware::no);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->cached, c.cached) << c.what;
    // Whatever was there, the path now holds a current entry.
    ASSERT_TRUE(loaded.save(file, {root}));
    EXPECT_TRUE(loaded.measure(root, token, size::CloneAware::no)->cached) << c.what;
    const std::string saved_as = R"("format":)" + std::to_string(SizeCache::kFormat) + R"(,"clone_aware":false,)";
    EXPECT_NE(read_file(file).find(saved_as), std::string::npos);
  }
}

// The text form reads back what was written, odd names and absent times included, and refuses
// any record cut short or holding a malformed number.
TEST(FolderRecordsText, RoundTripAndRefusals) {
  FolderRecord full;
  full.dev = UINT64_MAX;
  full.ino = 42;
  full.mtime_ns = -5;
  full.ctime_ns = 1'700'000'000'123'456'789;
  full.listed_at_ms = 1'700'000'000'123;
  full.folders = {"a b", "-", "0", "\n"};
  full.mounts = {"mnt"};
  full.grown = {"state.db", "x.log"};
  full.logical_bytes = 1;
  full.allocated_bytes = 4096;
  full.clone_shared_bytes = 2;
  full.files = 3;
  full.symlinks = 4;
  full.linked = {LinkedRecord{1, 2, 3, 4, 5}, LinkedRecord{6, 7, 8, 9, 10}};
  full.newest_change_ms = 7;
  full.git = FolderRecord::kHoldsGit | FolderRecord::kGitNames;
  const FolderRecord bare;
  const std::vector<FolderRecord> records{full, bare, full};
  const std::string text = folder_records_text(records);
  EXPECT_EQ(*folder_records_from_text(text), records);
  EXPECT_TRUE(folder_records_from_text("")->empty());
  for (const std::string& bad : {text.substr(0, text.size() - 1), text.substr(0, text.size() / 2), std::string("x/"),
                                std::string("1/2/3/4/5/99/")}) {
    EXPECT_FALSE(folder_records_from_text(bad)) << bad;
  }
}

// What the walk notes for the search for repositories: every folder holding an entry named
// ".git" of any kind or being a git directory, in path order, and the depth of the tree. A warm
// walk brings the same from its trusted records, and looks at a git directory's HEAD again, as
// it may be rewritten in place.
TEST_F(SizeCacheTest, WalkNotesRepositoriesAndTrustedRecordsKeepThem) {
  const fs::path root = t.dir("tree");
  t.dir("tree/z/.git");
  t.file("tree/b/.git", "gitdir: /elsewhere/.git/worktrees/b\n");
  t.file("tree/store.git/HEAD", "ref: refs/heads/main\n");
  t.dir("tree/store.git/objects");
  t.dir("tree/store.git/refs");
  t.file("tree/miss/HEAD", "not a reference\n");
  t.dir("tree/miss/objects");
  t.dir("tree/miss/refs");
  t.dir("tree/a/deep/er");
  const std::vector<fs::path> all = {root / "b", root / "store.git", root / "z"};
  const auto cold = measure(root);
  EXPECT_FALSE(cold.cached);
  EXPECT_EQ(cold.findings.repositories, all);
  EXPECT_EQ(cold.findings.deepest, 3u);
  EXPECT_TRUE(cold.findings.complete);
  const auto warm = measure(root);
  EXPECT_TRUE(warm.cached);
  EXPECT_EQ(warm.findings, cold.findings);
  overwrite(root / "store.git/HEAD", 0, 4);  // "yyyy: refs/...": no reference any more
  const auto after = measure(root);
  EXPECT_TRUE(after.cached);
  EXPECT_EQ(after.findings.repositories, (std::vector<fs::path>{root / "b", root / "z"}));
}

TEST_F(SizeCacheTest, BadFilesLoadEmpty) {
  const std::string report =
      R"({"root":"/r","logical_bytes":1,"allocated_bytes":2,"externally_linked_bytes":0,"files":1,"dirs":1,)"
      R"("symlinks":0,"mount_points":[],"issue_count":0,"issues":[],"measured_at_ms":5})";
  const std::string good = R"({"format":3,"signature":18446744073709551615,"clone_aware":true,"report":)" + report + "}";
  std::string no_files = good;
  no_files.replace(no_files.find(R"("files":1,)"), 10, "");
  auto file = t / "size-cache.json";
  struct Case {
    std::string text;
    std::size_t entries;
  };
  const Case cases[] = {
      {R"({"/r":)" + good + "}", 1},
      {R"({"/r":)" + good + R"(,"/s":)" + good + "}", 2},
      {"not json", 0},
      {R"({"/r":)" + good + "} trailing", 0},
      {R"({"/r":)" + good + R"(,"/s":)" + no_files + "}", 0},
      {R"({"/r":{"format":3,"signature":1,"report":)" + report + "}}", 0},
      {R"({"/r":{"format":4,"clone_aware":true,"report":)" + report + R"(,"folders":""}})", 1},
      {R"({"/r":{"format":4,"clone_aware":true,"report":)" + report + R"(,"folders":"1/2/3/"}})", 0},
      {R"({"/r":{"format":4,"clone_aware":true,"report":)" + report + R"(,"folders":[]}})", 0},
      {"[]", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    write_file(file, c.text);
    EXPECT_EQ(SizeCache::load(file).paths().size(), c.entries) << c.text;
  }
  EXPECT_TRUE(SizeCache::load(t / "missing.json").paths().empty());

  // The largest signature survives a load and a save whole.
  write_file(file, R"({"/r":)" + good + "}");
  auto loaded = SizeCache::load(file);
  ASSERT_TRUE(loaded.save(file, {"/r"}));
  EXPECT_NE(read_file(file).find(R"({"/r":{"format":3,"signature":18446744073709551615,)"), std::string::npos);
  EXPECT_EQ(SizeCache::load(file).paths(), std::vector<fs::path>{"/r"});
}

TEST_F(SizeCacheTest, FailedSaveLeavesTheOldFile) {
  auto root = tree("proj");
  measure(root);
  // A rename over a folder fails; the folder and what it holds stay, and no temporary remains.
  auto blocked = t.dir("data/size-cache.json");
  t.file("data/size-cache.json/keep.txt", "keep");
  auto r = cache.save(blocked, {root});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::io);
  EXPECT_EQ(r.error().path(), blocked);
  EXPECT_EQ(read_file(blocked / "keep.txt"), "keep");
  EXPECT_EQ(names_in(t / "data"), std::vector<std::string>{"size-cache.json"});
}

// The file can't hold a name that is not UTF-8. One such folder failed the whole save, losing
// every entry; now only its own entry is left out (it is measured again next time).
TEST_F(SizeCacheTest, SaveLeavesOutOnlyNamesThatAreNotUtf8) {
  auto root = tree("proj");
  auto odd = tree(std::string("odd-\xff"));
  auto file = t / "size-cache.json";
  measure(root);
  measure(odd);
  ASSERT_TRUE(cache.save(file, {odd, root}));
  EXPECT_EQ(SizeCache::load(file).paths(), std::vector<fs::path>{root});
  EXPECT_EQ(cache.paths().size(), 2u);

  // A valid key whose report lists a mount point with such a name is left out the same way.
  auto outer = tree("outer");
  auto mnt = t.dir(std::string("outer/a/mnt-\xfe"));
  set_mtime(t / "outer/a", 1'000'000);
  auto seen = run_in_private_mounts([&] {
    if (auto why = bind_mount(t / "proj", mnt); !why.empty()) return why;
    auto r = cache.measure(outer, token, size::CloneAware::no);
    if (!r || r->report.mount_points != std::vector<fs::path>{mnt}) return std::string("not measured as expected");
    if (auto saved = cache.save(file, {root, outer}); !saved) return saved.error().message();
    std::string out;
    for (const auto& p : SizeCache::load(file).paths()) out += p.native() + ";";
    return out;
  });
  if (!seen) GTEST_SKIP() << "no private mount namespace here (needs root)";
  EXPECT_EQ(*seen, root.native() + ";");
}

// A file past the bound (here a sparse one of a gigabyte and a byte) loads as an empty cache
// rather than being held in memory whole.
TEST_F(SizeCacheTest, FilePastTheBoundLoadsEmpty) {
  auto root = tree("proj");
  auto file = t / "size-cache.json";
  measure(root);
  ASSERT_TRUE(cache.save(file, {root}));
  ASSERT_EQ(SizeCache::load(file).paths().size(), 1u);
  ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(cache_file::kMaxFileBytes + 1)), 0);
  EXPECT_TRUE(SizeCache::load(file).paths().empty());
}

// A fifo where the file should be loads as an empty cache instead of waiting for a writer.
TEST_F(SizeCacheTest, FifoInPlaceOfTheFileLoadsEmpty) {
  auto file = t / "size-cache.json";
  ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
  EXPECT_TRUE(SizeCache::load(file).paths().empty());
}

// Both programs may save at once: every save succeeds, the file always reads whole, and no
// temporary is left behind.
TEST_F(SizeCacheTest, ConcurrentSavesNeverMix) {
  auto a = tree("a"), b = tree("b");
  SizeCache first, second;
  ASSERT_TRUE(first.measure(a, token, size::CloneAware::no));
  ASSERT_TRUE(second.measure(b, token, size::CloneAware::no));
  auto file = t / "data/size-cache.json";
  ASSERT_TRUE(first.save(file, {a}));
  auto results = par::par_map(std::vector<int>{0, 1, 0, 1, 0, 1, 0, 1}, 8, [&](int which) {
    std::string out;
    for (int i = 0; i < 25; ++i) {
      auto saved = which == 0 ? first.save(file, {a}) : second.save(file, {b});
      if (!saved) return saved.error().message();
      const auto paths = SizeCache::load(file).paths();
      if (paths != std::vector<fs::path>{a} && paths != std::vector<fs::path>{b}) return std::string("torn file");
    }
    return out;
  });
  EXPECT_EQ(results, std::vector<std::string>(8));
  EXPECT_EQ(names_in(t / "data"), std::vector<std::string>{"size-cache.json"});
}

// Scan workers share one cache; all of them store, and later all of them reuse.
TEST_F(SizeCacheTest, SharedByParallelWorkers) {
  std::vector<fs::path> roots;
  for (int i = 0; i < 24; ++i) roots.push_back(tree("p" + std::to_string(i)));
  auto run = [&] {
    return par::par_map(roots, 8, [&](const fs::path& p) {
      auto m = cache.measure(p, token, size::CloneAware::yes);
      return m ? (m->cached ? 1 : 0) : -1;
    });
  };
  EXPECT_EQ(run(), std::vector<int>(24, 0));
  EXPECT_EQ(run(), std::vector<int>(24, 1));
  EXPECT_EQ(cache.paths().size(), 24u);
}

// Signatures are fed piece by piece; any split of the same bytes must give the one-call hash.
TEST(SipHash, FeedingInPiecesEqualsOneCall) {
  std::string bytes;
  for (int i = 0; i < 70; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
  for (std::size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 70u}) {
    const std::string_view whole(bytes.data(), len);
    for (std::size_t cut = 0; cut <= len; ++cut) {
      SipHasher13 h;
      h.write(whole.substr(0, cut));
      h.write({});
      h.write(whole.substr(cut));
      EXPECT_EQ(h.finish(), siphash13(whole)) << "length " << len << " cut " << cut;
    }
  }
  SipHasher13 h;
  h.write_u64(0x0706050403020100ULL);
  EXPECT_EQ(h.finish(), siphash13(std::string_view("\x00\x01\x02\x03\x04\x05\x06\x07", 8)));
  EXPECT_NE(siphash13("a"), siphash13("b"));
}

namespace size_cache_test {

// A file of an ordinary kind grown in place changes no folder: its figure is trusted for up to a
// day after its folder's listing, never longer, and never when the listing lies ahead of the
// clock (a clock set back).
TEST_F(SizeCacheTest, FolderRecordsAgeAfterADay) {
  struct Case {
    const char* what;
    std::int64_t later_ms;  // the clock at the second measuring, after the first
    bool cached;
  };
  const Case cases[] = {
      {"a minute later", 60'000, true},
      {"an hour later", 3'600'000, true},
      {"just within the day", SizeCache::kMaxRecordAgeMs - 1, true},
      {"a day later", SizeCache::kMaxRecordAgeMs, false},
      {"a week later", 7 * SizeCache::kMaxRecordAgeMs, false},
      {"the clock set back", -60'000, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto root = tree("t" + std::to_string(n++));
    std::int64_t now = time::now_ms();
    SizeCache clocked;
    clocked.set_clock([&] { return now; });
    const auto before = clocked.measure(root, token, size::CloneAware::no);
    ASSERT_TRUE(before);
    append(root / "a/b/two.txt", 100'000);
    now += c.later_ms;
    auto after = clocked.measure(root, token, size::CloneAware::no);
    ASSERT_TRUE(after) << c.what;
    EXPECT_EQ(after->cached, c.cached) << c.what;
    if (c.cached) {
      EXPECT_EQ(after->report.logical_bytes, before->report.logical_bytes) << c.what;
    } else {
      EXPECT_EQ(after->report.logical_bytes, du(root, true)) << c.what;
      EXPECT_EQ(after->report.allocated_bytes, du(root, false)) << c.what;
      // The new figure is recorded and trusted from now on.
      EXPECT_TRUE(clocked.measure(root, token, size::CloneAware::no)->cached) << c.what;
    }
  }
}

// Measuring again after each kind of change gives what `du -s -B1` gives, while listing only
// the folders that changed: a file of a kind grown in place, a folder added (with a tree in it),
// a file replaced by a hard link to another file of the tree or from outside it, a folder
// removed, and an ordinary file rewritten in place once a day has passed.
TEST_F(SizeCacheTest, WarmMeasureEqualsDu) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& root, const fs::path& outside)> change;
    std::int64_t later_ms = 0;
  };
  const Case cases[] = {
      {"log grown in place", [](const fs::path& r, const fs::path&) { append(r / "a/b/build.log", 300'000); }},
      {"database shrunk in place", [](const fs::path& r, const fs::path&) { fs::resize_file(r / "c/state.db", 10); }},
      {"folder added",
       [](const fs::path& r, const fs::path&) {
         write_file(r / "a/new/deeper/x.bin", std::string(70'000, 'x'));
         write_file(r / "a/new/y.txt", "y");
       }},
      {"hard link inside replaces a file",
       [](const fs::path& r, const fs::path&) {
         fs::remove(r / "c/three.txt");
         fs::create_hard_link(r / "a/one.txt", r / "c/three.txt");
       }},
      {"hard link from outside replaces a file",
       [](const fs::path& r, const fs::path& outside) {
         fs::remove(r / "a/b/two.txt");
         fs::create_hard_link(outside, r / "a/b/two.txt");
       }},
      {"folder removed", [](const fs::path& r, const fs::path&) { fs::remove_all(r / "a/b"); }},
      // A folder holding no folder is counted from its record without being opened: a change
      // inside it, or another folder in its place, must still be seen.
      {"file added in a folder holding no folder",
       [](const fs::path& r, const fs::path&) { write_file(r / "d/e/added.bin", std::string(30'000, 'a')); }},
      {"folder holding no folder replaced by another",
       [](const fs::path& r, const fs::path&) {
         fs::remove_all(r / "d/e");
         write_file(r / "d/e/other.bin", std::string(60'000, 'o'));
       }},
      {"a day after a rewrite in place",
       [](const fs::path& r, const fs::path&) { append(r / "a/one.txt", 50'000); }, SizeCache::kMaxRecordAgeMs},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "w" + std::to_string(n++);
    auto root = tree(name);
    t.file_of_size(name + "/a/b/build.log", 20'000);
    t.file_of_size(name + "/c/state.db", 40'000);
    t.file_of_size(name + "/d/e/plain.txt", 10'000);
    auto outside = t.file_of_size(name + "-outside.bin", 90'000);
    set_mtime(root / "a/b", 1'000'000);
    set_mtime(root / "c", 1'000'000);
    std::int64_t now = time::now_ms();
    SizeCache clocked;
    clocked.set_clock([&] { return now; });
    ASSERT_TRUE(clocked.measure(root, token, size::CloneAware::yes));
    c.change(root, outside);
    now += c.later_ms;
    auto warm = clocked.measure(root, token, size::CloneAware::yes);
    ASSERT_TRUE(warm) << c.what;
    EXPECT_EQ(warm->report.allocated_bytes, du(root, false)) << c.what;
    EXPECT_EQ(warm->report.logical_bytes, du(root, true)) << c.what;
    auto fresh = *size::measure_with(root, token, size::CloneAware::yes);
    EXPECT_EQ(timed_as(warm->report, fresh), fresh) << c.what;
    // And once more, every folder trusted: still the same figures.
    auto again = clocked.measure(root, token, size::CloneAware::yes);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->cached) << c.what;
    EXPECT_EQ(timed_as(again->report, fresh), fresh) << c.what;
  }
}

// The saved file: a head line, the document's length, the document, then the records it places.
// Records whose names are not UTF-8 are kept as they are; a file broken in any of its parts
// loads as an empty cache.
TEST_F(SizeCacheTest, RecordsFollowTheDocumentAndABrokenFileLoadsEmpty) {
  auto root = tree("proj");
  t.file_of_size(std::string("proj/odd-\xff/x.bin"), 5'000);
  auto file = t / "size-cache.json";
  measure(root);
  ASSERT_TRUE(cache.save(file, {root}));
  const std::string saved = read_file(file);
  ASSERT_TRUE(saved.starts_with("quorvel size cache\n"));
  EXPECT_NE(saved.find("odd-\xff"), std::string::npos);
  SizeCache loaded = SizeCache::load(file);
  ASSERT_EQ(loaded.paths(), std::vector<fs::path>{root});
  auto warm = loaded.measure(root, token, size::CloneAware::no);
  ASSERT_TRUE(warm);
  EXPECT_TRUE(warm->cached);
  EXPECT_EQ(warm->report.allocated_bytes, du(root, false));

  const auto [document, records] = size_cache_parts(saved);
  ASSERT_FALSE(records.empty());
  auto with = [&](const std::string& doc, const std::string& rest, std::optional<std::size_t> said = std::nullopt) {
    return "quorvel size cache\n" + std::to_string(said.value_or(doc.size())) + "\n" + doc + rest;
  };
  auto replaced = [&](const std::string& what, const std::string& by) {
    std::string doc = document;
    const std::size_t at = doc.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos) doc.replace(at, what.size(), by);
    return doc;
  };
  const std::string size_key = "\"folders_size\":" + std::to_string(records.size());
  const std::string cases[] = {
      with(document, records.substr(0, records.size() - 1)),                 // records cut short
      with(document, records, document.size() + records.size() + 1),        // a length past the end
      "quorvel size cache\nx\n" + document + records,                       // no length
      "quorvel size cache\n" + std::to_string(document.size()),              // no line feed
      with(replaced("\"folders_at\":0", "\"folders_at\":1"), records),      // records placed past the end
      with(replaced("\"folders_at\":0,", ""), records),                      // a size without a place
      with(replaced(size_key, "\"folders_size\":-1"), records),             // a size that is no count
      with(document, "1/2/3/" + records.substr(6)),                            // records that don't read
  };
  for (const std::string& text : cases) {
    write_file(file, text);
    EXPECT_TRUE(SizeCache::load(file).paths().empty()) << text.substr(0, 200);
  }
}

// A scan that finds nothing new leaves the file as it is (an unchanged tree gives the same
// records whichever threads walked it); a change in the tree, another saver's file in its place,
// or another set of paths to keep writes it again.
TEST_F(SizeCacheTest, SaveWritesOnlyWhatChanged) {
  auto root = tree("proj");
  auto other = tree("other");
  auto file = t / "size-cache.json";
  measure(root);
  measure(other);
  ASSERT_TRUE(cache.save(file, {root, other}));
  auto inode = [&] {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  struct Step {
    const char* what;
    std::function<void(SizeCache&)> between;
    std::vector<fs::path> keep;
    bool written;
  };
  const Step steps[] = {
      {"nothing changed", [](SizeCache&) {}, {root, other}, false},
      {"a file added", [&](SizeCache&) { write_file(root / "a/added.txt", "new"); }, {root, other}, true},
      {"nothing changed again", [](SizeCache&) {}, {root, other}, false},
      {"one path fewer to keep", [](SizeCache&) {}, {root}, true},
      {"another saver's file", [&](SizeCache&) {
         SizeCache another;
         ASSERT_TRUE(another.measure(other, token, size::CloneAware::no));
         ASSERT_TRUE(another.save(file, {other}));
       }, {root}, true},
  };
  for (const Step& step : steps) {
    SizeCache loaded = SizeCache::load(file);
    step.between(loaded);
    ASSERT_TRUE(loaded.measure(root, token, size::CloneAware::no)) << step.what;
    ASSERT_TRUE(loaded.measure(other, token, size::CloneAware::no)) << step.what;
    if (std::string(step.what) == "another saver's file") {
      // The file changed under this cache after it was read.
      const auto before = inode();
      ASSERT_TRUE(loaded.save(file, step.keep)) << step.what;
      EXPECT_NE(inode(), before) << step.what;
      continue;
    }
    const auto before = inode();
    ASSERT_TRUE(loaded.save(file, step.keep)) << step.what;
    EXPECT_EQ(inode() != before, step.written) << step.what;
    std::vector<fs::path> held = SizeCache::load(file).paths();
    std::vector<fs::path> keep = step.keep;
    std::sort(held.begin(), held.end());
    std::sort(keep.begin(), keep.end());
    EXPECT_EQ(held, keep) << step.what;
  }
}

// An emulator's disk image grown by 200 MB kept its old figure: files that tools grow, shrink
// or rewrite in place (disk images, emulator state, databases and their journals, logs and
// transcripts) are looked at on every measuring, so any change to one shows at once. An
// ordinary file beside them is not looked at.
TEST_F(SizeCacheTest, FilesGrownInPlaceByToolsMeasureAgainAtOnce) {
  struct Case {
    const char* file;
    std::function<void(const fs::path&)> change;
    bool cached;
    bool resized = true;
  };
  const auto grow = [](const fs::path& f) { append(f, 256 * 1024); };
  const Case cases[] = {
      {"userdata-qemu.img.qcow2", grow, false},
      {"sdcard.img", [](const fs::path& f) { fs::resize_file(f, 4096); }, false},
      // A sparse image keeps its length while a write fills a hole.
      {"system.img", [](const fs::path& f) { overwrite(f, 4 * 1024 * 1024, 512 * 1024); }, false},
      {"snapshots/default_boot/ram.bin", [](const fs::path& f) { overwrite(f, 0, 100); }, false, false},
      {"data/state.sqlite", grow, false},
      {"data/state.sqlite-wal", grow, false},
      {"data/history.db-journal", grow, false},
      {"logs/Session.JSONL", grow, false},
      {"logs/emulator.log", grow, false},
      {"config.ini", grow, true},
      {"data/notes.txt", grow, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "Pixel" + std::to_string(n++) + ".avd";
    auto root = t.dir(name);
    for (const char* f : {"userdata-qemu.img.qcow2", "snapshots/default_boot/ram.bin", "data/state.sqlite",
                          "data/state.sqlite-wal", "data/history.db-journal", "data/notes.txt", "logs/Session.JSONL",
                          "logs/emulator.log", "config.ini", "sdcard.img"}) {
      t.file_of_size(name + "/" + f, 64 * 1024);
    }
    t.file(name + "/system.img");
    fs::resize_file(root / "system.img", 8 * 1024 * 1024);
    // Old times on every file, so a rewrite within the clock's granularity still moves them.
    for (const auto& e : fs::recursive_directory_iterator(root)) set_mtime(e.path(), 1'000'000);
    set_mtime(root, 1'000'000);

    const auto before = measure(root);
    ASSERT_FALSE(before.cached);
    c.change(root / c.file);
    const auto after = measure(root);
    // No folder changed: every folder is trusted, only the files grown in place are read.
    EXPECT_TRUE(after.cached) << c.file;
    auto fresh = *size::measure(root, token);
    if (!c.cached) {
      EXPECT_EQ(after.report.logical_bytes, fresh.logical_bytes) << c.file;
      EXPECT_EQ(after.report.allocated_bytes, fresh.allocated_bytes) << c.file;
      if (c.resized) {
        EXPECT_NE(after.report.allocated_bytes, before.report.allocated_bytes) << c.file;
      }
    } else {
      EXPECT_EQ(after.report.logical_bytes, before.report.logical_bytes) << c.file;
    }
  }
}

// A disk image the signature must read but can't (its folder lists names but denies reading
// entries) makes the tree unsigned, so it is measured every time instead of trusted.
TEST_F(SizeCacheTest, UnreadableImageLeavesTheTreeUnsigned) {
  auto root = tree("proj");
  t.file("proj/c/disk.img", "image");
  set_mtime(t / "proj/c", 1'000'000);
  ASSERT_TRUE(signature(root).has_value());
  ::chmod((root / "c").c_str(), 0600);
  auto seen = run_without_dac_override([&] {
    auto sig = tree_signature(root, token);
    return sig ? (*sig ? std::string("signed") : std::string("unsigned")) : sig.error().message();
  });
  ::chmod((root / "c").c_str(), 0755);
  EXPECT_EQ(seen, "unsigned");
}

// Only regular files are signed: a fifo named like a disk image, a link named like a database
// (pointing at an endless device) and a folder named like a log are never opened or followed,
// and the tree is still cached.
TEST_F(SizeCacheTest, SpecialEntriesNamedLikeImagesAreNotRead) {
  auto root = tree("proj");
  ASSERT_EQ(::mkfifo((root / "a/disk.img").c_str(), 0644), 0);
  t.symlink("proj/a/state.db", "/dev/zero");
  t.dir("proj/c/build.log");
  for (auto rel : {"proj", "proj/a", "proj/c", "proj/c/build.log"}) set_mtime(t / rel, 1'000'000);
  ASSERT_TRUE(signature(root).has_value());
  EXPECT_FALSE(measure(root).cached);
  EXPECT_TRUE(measure(root).cached);
}

// A save killed between writing its temporary and renaming it left "size-cache.XXXXXX.tmp"
// behind, one more with every such run. The next save removes those: old enough and not held
// by a saver still at work. Anything else of a like name stays.
TEST_F(SizeCacheTest, SaveRemovesStaleTemporaries) {
  auto root = tree("proj");
  measure(root);
  auto data = t.dir("data");
  const std::int64_t old_s = time::now_ms() / 1000 - 3600;
  const auto old_file = [&](const std::string& name) {
    auto p = t.file("data/" + name, "{\"half\":");
    set_mtime(p, old_s);
    return p;
  };
  old_file("size-cache.a1B2c3.tmp");
  old_file("size-cache.zzzzzz.tmp");
  t.file("data/size-cache.n0w000.tmp", "{");  // a saver's, just made
  auto held = old_file("size-cache.h31d00.tmp");
  old_file("size-cache.tmp");
  old_file("size-cache.abc.tmp");
  old_file("other.abcdef.tmp");
  auto target = old_file("target.json");
  t.symlink("data/size-cache.l1nk00.tmp", target);
  t.dir("data/size-cache.f01der.tmp");
  ASSERT_EQ(::mkfifo((data / "size-cache.f1f000.tmp").c_str(), 0644), 0);

  const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  ASSERT_TRUE(cache.save(data / "size-cache.json", {root}));
  ::close(holder);

  EXPECT_EQ(names_in(data), (std::vector<std::string>{
                                "other.abcdef.tmp", "size-cache.abc.tmp", "size-cache.f01der.tmp", "size-cache.f1f000.tmp",
                                "size-cache.h31d00.tmp", "size-cache.json", "size-cache.l1nk00.tmp",
                                "size-cache.n0w000.tmp", "size-cache.tmp", "target.json"}));
  EXPECT_EQ(SizeCache::load(data / "size-cache.json").paths(), std::vector<fs::path>{root});
}

// A cache file of the earlier layout (a tree signature, no folder records) still loads, but
// its figures are never handed back: each tree is measured again and recorded.
TEST_F(SizeCacheTest, EarlierCacheFilesStillLoad) {
  auto plain = tree("plain");
  const auto sig = signature(plain);
  ASSERT_TRUE(sig);
  const auto report = *to_json_text(*size::measure(plain, token));
  append(plain / "a/one.txt", 200'000);
  auto file = t / "size-cache.json";
  write_file(file, "{" + json_quote(plain.native()) + R"(:{"format":3,"signature":)" + std::to_string(*sig) +
                       R"(,"clone_aware":false,"report":)" + report + "}}");
  auto loaded = SizeCache::load(file);
  EXPECT_EQ(loaded.paths().size(), 1u);
  auto m = loaded.measure(plain, token, size::CloneAware::no);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->cached);
  EXPECT_EQ(m->report.logical_bytes, du(plain, true));
  EXPECT_TRUE(loaded.measure(plain, token, size::CloneAware::no)->cached);
}

}  // namespace size_cache_test

// A worktree measured after its build folder takes the folder's totals: its figures equal du's,
// hard links between the two counted once, its entry records none of the build folder's
// folders, and a warm scan trusts both. A link added inside the build folder to a file the
// worktree's record counts as its own is not counted twice.
TEST_F(SizeCacheTest, WorktreeTakesItsBuildFolderAndRecordsNoneOfIt) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& wt)> change;  // between the first scan and the warm one
    bool build_first = true;                          // whether the warm scan measures it first
    bool warm_cached = true;
  };
  const Case cases[] = {
      {"unchanged", [](const fs::path&) {}},
      {"link added in the build folder to a source file",
       [](const fs::path& wt) { fs::create_hard_link(wt / "src/main.c", wt / "target/deep/er/main.o"); }, true, false},
      {"file added deep in the build folder",
       [](const fs::path& wt) { write_file(wt / "target/deep/er/new.o", std::string(30'000, 'n')); }},
      {"worktree measured before its build folder", [](const fs::path&) {}, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "wt" + std::to_string(n++);
    auto wt = t.dir(name);
    t.file_of_size(name + "/src/main.c", 12'000);
    t.file_of_size(name + "/docs/readme.md", 3'000);
    auto shared = t.file_of_size(name + "/target/deep/er/lib.a", 50'000);
    t.hardlink(name + "/src/lib.a", shared);
    t.file_of_size(name + "/target/out.bin", 80'000);
    const fs::path target = wt / "target";
    auto file = t / (name + "-cache.json");

    auto scan = [&](bool build_first) {
      SizeCache scan_cache = SizeCache::load(file);
      if (build_first) {
        EXPECT_TRUE(scan_cache.measure(target, token, size::CloneAware::no)) << c.what;
      }
      auto m = scan_cache.measure(wt, token, size::CloneAware::no);
      EXPECT_TRUE(m) << c.what;
      if (!build_first) {
        EXPECT_TRUE(scan_cache.measure(target, token, size::CloneAware::no)) << c.what;
      }
      EXPECT_TRUE(scan_cache.save(file, {wt, target})) << c.what;
      return m ? *m : SizeCache::Measured{};
    };
    auto cold = scan(true);
    EXPECT_FALSE(cold.cached) << c.what;
    EXPECT_EQ(cold.report.logical_bytes, size_cache_test::du(wt, true)) << c.what;
    EXPECT_EQ(cold.report.allocated_bytes, size_cache_test::du(wt, false)) << c.what;
    // The worktree's records are of its own folders only: the root, src and docs.
    {
      const auto [document, all_records] = size_cache_parts(read_file(file));
      const Json doc = *parse_strict(document);
      const Json& entry = doc.at(wt.native());
      const auto records = folder_records_from_text(
          all_records.substr(entry.at("folders_at").get<std::size_t>(), entry.at("folders_size").get<std::size_t>()));
      ASSERT_TRUE(records) << c.what;
      EXPECT_EQ(records->size(), 3u) << c.what;
    }

    c.change(wt);
    auto warm = scan(c.build_first);
    EXPECT_EQ(warm.cached, c.warm_cached) << c.what;
    EXPECT_EQ(warm.report.logical_bytes, size_cache_test::du(wt, true)) << c.what;
    EXPECT_EQ(warm.report.allocated_bytes, size_cache_test::du(wt, false)) << c.what;
    auto fresh = *size::measure_with(wt, token, size::CloneAware::no);
    EXPECT_EQ(timed_as(warm.report, fresh).files, fresh.files) << c.what;
    EXPECT_EQ(warm.report.externally_linked_bytes, fresh.externally_linked_bytes) << c.what;
    EXPECT_EQ(warm.report.dirs, fresh.dirs) << c.what;

    // And once more, unchanged: trusted, the same figures. A scan that took other folders'
    // totals than the one before lists the worktree whole once more.
    auto again = scan(true);
    if (c.build_first) {
      EXPECT_TRUE(again.cached) << c.what;
    }
    EXPECT_EQ(again.report.allocated_bytes, size_cache_test::du(wt, false)) << c.what;
  }
}

// A large tree is walked by several threads at once, each folder handed to whichever is idle:
// the report must be the one a single walk gives, to its order of issues (more than are
// listed, spread over many folders), with hard links met by different threads counted once
// and links from outside still noticed, cold and warm.
TEST_F(SizeCacheTest, TreeWalkedOnManyThreadsGivesTheReportOfOneWalk) {
  auto root = t.dir("big");
  constexpr int kPackages = 24;
  auto pkg = [](int i) { return "big/pkg" + std::to_string(100 + i % kPackages); };
  auto outside = t.file_of_size("outside.bin", 40'000);
  for (int i = 0; i < kPackages; ++i) {
    t.file_of_size(pkg(i) + "/lib/a.js", 1'000 + 4'096 * i);
    t.file_of_size(pkg(i) + "/lib/deep/er/x.js", 70'000 + i);
    t.file(pkg(i) + "/README", "r");
    for (int k = 0; k < 3; ++k) t.file(pkg(i) + "/locked" + std::to_string(k) + "/f", "f");
    fs::create_directory_symlink("lib", t / (pkg(i) + "/link"));
  }
  for (int i = 0; i < kPackages; ++i) t.hardlink(pkg(i + 1) + "/lib/twin.js", t / (pkg(i) + "/lib/a.js"));
  t.hardlink(pkg(5) + "/lib/out.bin", outside);
  t.hardlink(pkg(17) + "/lib/deep/out2.bin", outside);

  auto compare = [&](const SizeReport& got, const SizeReport& one) -> std::string {
    if (size_cache_test::timed_as(got, one) == one) return {};
    return "files " + std::to_string(got.files) + "/" + std::to_string(one.files) + " bytes " +
           std::to_string(got.allocated_bytes) + "/" + std::to_string(one.allocated_bytes) + " external " +
           std::to_string(got.externally_linked_bytes) + "/" + std::to_string(one.externally_linked_bytes) +
           " issues " + std::to_string(got.issue_count) + "/" + std::to_string(one.issue_count) +
           (got.issues == one.issues ? "" : " (listed otherwise)");
  };

  // Readable: cold, then warm from the records, against one walk and du, a few times over, since
  // which thread walks what differs from run to run.
  const SizeReport one = *size::measure_with(root, token, size::CloneAware::no);
  EXPECT_EQ(one.allocated_bytes, size_cache_test::du(root, false));
  EXPECT_EQ(one.externally_linked_bytes, 40'960u);
  for (int round = 0; round < 4; ++round) {
    SizeCache fresh_cache;
    auto cold = fresh_cache.measure(root, token, size::CloneAware::no);
    ASSERT_TRUE(cold);
    EXPECT_FALSE(cold->cached);
    EXPECT_EQ(compare(cold->report, one), "") << "cold, round " << round;
    auto warm = fresh_cache.measure(root, token, size::CloneAware::no);
    ASSERT_TRUE(warm);
    EXPECT_TRUE(warm->cached);
    EXPECT_EQ(compare(warm->report, one), "") << "warm, round " << round;
  }

  // Unreadable folders in every package: 72 issues, the first 50 listed in the walk's order.
  if (!can_bypass_permissions()) GTEST_SKIP() << "needs root to drop its permission bypass";
  for (int i = 0; i < kPackages; ++i) {
    for (int k = 0; k < 3; ++k) fs::permissions(t / (pkg(i) + "/locked" + std::to_string(k)), fs::perms::none);
  }
  const std::string seen = run_without_dac_override([&]() -> std::string {
    CancellationToken child_token;
    const SizeReport single = *size::measure_with(root, child_token, size::CloneAware::no);
    if (single.issue_count != 3 * kPackages || single.issues.size() != kMaxListedIssues) {
      return "one walk: " + std::to_string(single.issue_count) + " issues";
    }
    for (int round = 0; round < 4; ++round) {
      SizeCache child_cache;
      auto got = child_cache.measure(root, child_token, size::CloneAware::no);
      if (!got) return got.error().message();
      if (std::string diff = compare(got->report, single); !diff.empty()) {
        return "round " + std::to_string(round) + ": " + diff;
      }
    }
    return "same";
  });
  for (int i = 0; i < kPackages; ++i) {
    for (int k = 0; k < 3; ++k) fs::permissions(t / (pkg(i) + "/locked" + std::to_string(k)), fs::perms::owner_all);
  }
  EXPECT_EQ(seen, "same");
}

// On a file system that shares extents, folders walked by other threads still ask for the bytes
// their files share with clones: reflinked copies spread over many packages, cold and warm, give
// what one clone-aware walk gives.
TEST_F(SizeCacheTest, ClonesInFoldersWalkedByOtherThreadsAreCounted) {
  std::string why;
  auto vol = quorvel::testkit::LoopMount::btrfs(&why);
  if (!vol) GTEST_SKIP() << "no btrfs volume for the clone case: " << why;
  const fs::path root = *vol / "big";
  constexpr int kPackages = 16;
  const std::string block(256 << 10, 'c');
  for (int i = 0; i < kPackages; ++i) {
    const fs::path lib = root / ("pkg" + std::to_string(100 + i)) / "lib" / "deep";
    fs::create_directories(lib);
    const int fa = ::open((lib / "a.bin").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fa, 0);
    ASSERT_EQ(::write(fa, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    ASSERT_EQ(::fsync(fa), 0);
    const int fb = ::open((lib / "b.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fb, 0);
    ASSERT_EQ(::ioctl(fb, FICLONE, fa), 0) << "reflink";
    ::close(fa);
    ::close(fb);
  }
  ::sync();
  const SizeReport one = *size::measure_with(root, token, size::CloneAware::yes);
  ASSERT_EQ(one.clone_shared_bytes, 2u * kPackages * block.size());
  for (int round = 0; round < 3; ++round) {
    SizeCache cache;
    auto cold = cache.measure(root, token, size::CloneAware::yes);
    ASSERT_TRUE(cold);
    EXPECT_EQ(cold->report.clone_shared_bytes, one.clone_shared_bytes) << "cold, round " << round;
    EXPECT_EQ(cold->report.allocated_bytes, one.allocated_bytes) << "cold, round " << round;
    auto warm = cache.measure(root, token, size::CloneAware::yes);
    ASSERT_TRUE(warm);
    EXPECT_EQ(warm->report.clone_shared_bytes, one.clone_shared_bytes) << "warm, round " << round;
  }
}
