// Measuring the disk map of a fake home folder, with places outside it of its own.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "mount_namespace.h"
#include "quorvel/desktop/diskmap.h"
#include "testkit.h"

namespace quorvel::desktop::diskmap {
namespace diskmap_test {

namespace fs = std::filesystem;
using core::CancellationToken;
using testkit::ScopedEnv;
using testkit::TempDir;

constexpr std::uint64_t G = 1'000'000'000;

std::uint64_t blocks_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

class DiskMapMeasure : public ::testing::Test {
 protected:
  DiskMapMeasure() {
    outside.applications = t / "Applications";
    outside.shared = {t / "Library", t / "opt/homebrew", t / "usr/local"};
    outside.data_volume = t / "System/Volumes/Data";  // absent: no system bytes
    outside.diskutil.program = t / "no-diskutil";
    outside.volume_space = [](const fs::path&) { return std::optional(std::pair<std::uint64_t, std::uint64_t>{0, 0}); };
  }

  fs::path file(const std::string& rel, std::uint64_t bytes = 20000) { return t.file_of_size("home/" + rel, bytes); }
  std::uint64_t blocks(const std::string& rel) { return blocks_of(home / rel); }

  DiskMap measured(const std::vector<fs::path>& chosen = {}, const std::optional<Found>& found = std::nullopt) {
    CancellationToken token;
    auto r = measure(home, outside, chosen, found, std::nullopt, token, nullptr);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? std::move(r).value() : DiskMap{};
  }

  TempDir t{"quorvel-diskmap"};
  fs::path home = t.dir("home");
  Outside outside;
  ScopedEnv xdg{"XDG_DATA_HOME", nullptr};
};

// Each part's key with its bytes and whether it is complete, in the map's order.
std::string parts_of(const DiskMap& map) {
  std::string out;
  for (const DiskPart& p : map.parts) out += p.key + "=" + std::to_string(p.bytes) + (p.complete ? " " : "- ");
  return out;
}

std::string not_opened_of(const DiskMap& map) {
  std::string out;
  for (const std::string& key : map.not_opened) out += key + " ";
  return out;
}

const DiskPart* part(const DiskMap& map, const std::string& key) {
  for (const DiskPart& p : map.parts) {
    if (p.key == key) return &p;
  }
  return nullptr;
}

TEST_F(DiskMapMeasure, ProtectedFoldersOpenOnlyWithAChosenFolderInside) {
  file("Desktop/notes", 30000);
  file("Desktop/proj/main.c", 10000);
  file("Documents/letters/a.txt", 40000);
  file("Downloads/big.iso", 50000);
  file("Desktop2/x", 7000);
  const std::string desktop = std::to_string(blocks("Desktop/notes") + blocks("Desktop/proj/main.c"));
  const std::string documents = std::to_string(blocks("Documents/letters/a.txt"));
  const std::string other = std::to_string(blocks("Desktop2/x"));
  struct Case {
    const char* what;
    std::vector<fs::path> chosen;
    std::string parts;
    std::string not_opened;
  };
  const std::vector<Case> cases = {
      {"nothing chosen", {}, "home=" + other + " ", "desktop documents downloads "},
      {"a project on the Desktop", {home / "Desktop/proj"}, "desktop=" + desktop + " home=" + other + " ",
       "documents downloads "},
      {"the Desktop itself", {home / "Desktop"}, "desktop=" + desktop + " home=" + other + " ", "documents downloads "},
      {"a folder inside Documents", {home / "Documents/letters"}, "documents=" + documents + " home=" + other + " ",
       "desktop downloads "},
      {"a name that only begins alike", {home / "Desktop2"}, "home=" + other + " ", "desktop documents downloads "},
      {"a folder elsewhere", {t / "elsewhere"}, "home=" + other + " ", "desktop documents downloads "},
  };
  for (const Case& c : cases) {
    const DiskMap map = measured(c.chosen);
    EXPECT_EQ(parts_of(map), c.parts) << c.what;
    EXPECT_EQ(not_opened_of(map), c.not_opened) << c.what;
  }
}

// The Trash, a hidden folder and a plain one: each in its own part, the Trash counted once
// although it lies inside a hidden folder.
TEST_F(DiskMapMeasure, TrashHiddenAndPlainFolders) {
  file(".local/share/Trash/files/old.bin", 60000);
  file(".local/share/Trash/info/old.bin.trashinfo", 100);
  file(".local/share/app/data", 9000);
  file(".cache/pip/wheel", 30000);
  file(".profile", 500);
  file("proj/src/a.c", 20000);
  file("Pictures/a.jpg", 4000);
  file("Music/b.mp3", 4000);
  const std::uint64_t trash = blocks(".local/share/Trash/files/old.bin") + blocks(".local/share/Trash/info/old.bin.trashinfo");
  const std::uint64_t hidden = blocks(".local/share/app/data") + blocks(".cache/pip/wheel") + blocks(".profile");
  const DiskMap map = measured();
  EXPECT_EQ(parts_of(map), "pictures=" + std::to_string(blocks("Pictures/a.jpg")) +
                               " music=" + std::to_string(blocks("Music/b.mp3")) + " trash=" + std::to_string(trash) +
                               " hidden=" + std::to_string(hidden) + " home=" + std::to_string(blocks("proj/src/a.c")) + " ");
  ASSERT_NE(part(map, "trash"), nullptr);
  EXPECT_EQ(part(map, "trash")->path, home / ".local/share/Trash");
  EXPECT_EQ(part(map, "hidden")->path, home);
}

// Mail is never opened: unreadable to the child, it would mark the part incomplete if it were.
TEST_F(DiskMapMeasure, PrivateLibraryFoldersAreNeverOpened) {
  file("Library/Caches/app/blob", 70000);
  file("Library/Mail/V10/mbox", 70000);
  file("Library/Containers/x/data", 70000);
  ::chmod((home / "Library/Mail").c_str(), 0);
  const std::string seen = testkit::run_without_dac_override([&] { return parts_of(measured()); });
  ::chmod((home / "Library/Mail").c_str(), 0755);
  EXPECT_EQ(seen, "library=" + std::to_string(blocks("Library/Caches/app/blob")) + " ");
}

// A found item under Library/Caches is not walked (its unreadable folder would mark the part
// incomplete); its bytes come from the report, once, on the node that holds it.
TEST_F(DiskMapMeasure, FoundItemsAreNotWalkedAndCountOnce) {
  file("Library/Caches/x/unreadable/blob", 90000);
  file("Library/Caches/kept", 10000);
  ::chmod((home / "Library/Caches/x/unreadable").c_str(), 0);
  Found found;
  found.items = {{home / "Library/Caches/x", 3 * G}, {home / "proj/node_modules", 1 * G}};
  found.runtime_bytes = 5;
  file("proj/node_modules/dep/index.js", 8000);
  file("proj/main.js", 2000);
  const std::string seen = testkit::run_without_dac_override([&] {
    const DiskMap map = measured({}, found);
    std::string out = parts_of(map) + "found=" + std::to_string(map.found_bytes.value_or(0));
    for (const DiskPart& p : map.parts) {
      for (const DiskNode& n : p.inside) out += " " + n.path.native() + ":" + std::to_string(n.bytes) + "+" + std::to_string(n.found_bytes);
    }
    return out;
  });
  ::chmod((home / "Library/Caches/x/unreadable").c_str(), 0755);
  const std::uint64_t kept = blocks("Library/Caches/kept"), main = blocks("proj/main.js");
  EXPECT_EQ(seen, "library=" + std::to_string(kept) + " home=" + std::to_string(main) + " found=" +
                      std::to_string(4 * G + 5) + " " + (home / "Library/Caches").native() + ":" + std::to_string(kept) +
                      "+" + std::to_string(3 * G) + " " + (home / "proj").native() + ":" + std::to_string(main) + "+" +
                      std::to_string(1 * G));
}

TEST_F(DiskMapMeasure, PlacesOutsideTheHome) {
  t.file_of_size("Applications/Editor.app/Contents/MacOS/editor", 30000);
  t.file_of_size("Library/Fonts/a.ttf", 20000);
  t.file_of_size("opt/homebrew/Cellar/git/bin/git", 25000);
  const std::uint64_t app = blocks_of(t / "Applications/Editor.app/Contents/MacOS/editor");
  const DiskMap map = measured();
  EXPECT_EQ(parts_of(map), "apps=" + std::to_string(app) + " shared=" +
                               std::to_string(blocks_of(t / "Library/Fonts/a.ttf") +
                                              blocks_of(t / "opt/homebrew/Cellar/git/bin/git")) + " ");
  EXPECT_EQ(part(map, "apps")->path, t / "Applications");
  EXPECT_EQ(part(map, "shared")->path, t / "Library");
}

TEST_F(DiskMapMeasure, OtherBytesAddUpAndAreHeldAtZero) {
  file("proj/a", 40000);
  const std::uint64_t parts = blocks("proj/a");
  Found found;
  found.items = {{t / "found", 100 * G}};
  struct Case {
    std::uint64_t free, total;
    std::optional<Found> found;
    std::uint64_t other;
  };
  const std::vector<Case> cases = {
      {400 * G, 1000 * G, found, 500 * G - parts},
      {400 * G, 1000 * G, std::nullopt, 600 * G - parts},
      {900 * G, 1000 * G, found, 0},  // used 100 GB, found 100 GB, the parts beyond
      {1000 * G, 100 * G, found, 0},  // more free than total
  };
  for (const Case& c : cases) {
    outside.volume_space = [&](const fs::path& p) {
      EXPECT_EQ(p, home);
      return std::optional(std::pair{c.free, c.total});
    };
    const DiskMap map = measured({}, c.found);
    EXPECT_EQ(map.other_bytes, c.other) << c.free << " " << c.total;
    EXPECT_EQ(map.free_bytes, c.free);
    EXPECT_EQ(map.total_bytes, c.total);
  }
  outside.volume_space = [](const fs::path&) { return std::optional<std::pair<std::uint64_t, std::uint64_t>>(); };
  const DiskMap unread = measured({}, found);
  EXPECT_EQ(unread.total_bytes + unread.free_bytes + unread.other_bytes, 0u);
  EXPECT_EQ(unread.system_bytes, std::nullopt);
}

// On Linux only "/usr/local" of the shared places is there: the part is named after it, not
// after an absent "/Library", and its entries are the part's own nodes.
TEST_F(DiskMapMeasure, SharedPartIsNamedAfterThePlaceItMeasures) {
  t.file_of_size("usr/local/bin/tool", 25000);
  t.file_of_size("usr/local/share/doc/x", 5000);
  const DiskMap map = measured();
  ASSERT_NE(part(map, "shared"), nullptr) << parts_of(map);
  EXPECT_EQ(part(map, "shared")->path, t / "usr/local");
  EXPECT_EQ(part(map, "shared")->bytes,
            blocks_of(t / "usr/local/bin/tool") + blocks_of(t / "usr/local/share/doc/x"));
}

// Fixed: a tmpfs on ~/.cache added another volume's bytes to "hidden", and a bind mount of ~/src
// at ~/mirror counted src twice; only mounts deeper down were skipped. Mounts directly in the
// home, in the Library and at a place's own folder are skipped too, so the parts add up to the
// allocated bytes of this volume's files in the home.
TEST_F(DiskMapMeasure, MountsDirectlyInTheHomeAreNotCounted) {
  file(".config/app/settings", 30000);
  file(".zshrc", 3000);
  file("src/main.c", 50000);
  file("src/lib/util.c", 12000);
  file("Library/Logs/app.log", 8000);
  for (const char* empty : {".cache", "mirror", "Library/Caches", "Pictures", "src/deeper"}) t.dir(fs::path("home") / empty);
  std::uint64_t files = 0;  // every file of the home, read before anything is mounted
  for (const auto& e : fs::recursive_directory_iterator(home)) {
    if (!e.is_directory() || e.is_symlink()) files += blocks_of(e.path());
  }
  const auto seen = testkit::run_in_private_mounts([&]() -> std::string {
    for (const char* at : {".cache", "Library/Caches", "Pictures", "src/deeper"}) {
      if (auto why = testkit::tmpfs_mount(home / at, "size=24m"); !why.empty()) return why;
      testkit::write_file(home / at / "big", std::string(20'000'000, 'x'));
    }
    if (auto why = testkit::bind_mount(home / "src", home / "mirror"); !why.empty()) return why;
    const DiskMap map = measured();
    std::uint64_t sum = 0;
    for (const DiskPart& p : map.parts) sum += p.bytes;
    return parts_of(map) + "sum=" + std::to_string(sum);
  });
  if (!seen) GTEST_SKIP() << "no private mount namespace here (needs root)";
  EXPECT_EQ(*seen, "library=" + std::to_string(blocks("Library/Logs/app.log")) +
                       " hidden=" + std::to_string(blocks(".config/app/settings") + blocks(".zshrc")) +
                       " home=" + std::to_string(blocks("src/main.c") + blocks("src/lib/util.c")) +
                       " sum=" + std::to_string(files));
}

// A home folder that can't be listed: the places that need its names are not made, nothing is
// said to be left unopened, and the rest is still measured.
TEST_F(DiskMapMeasure, UnlistableHomeKeepsThePlacesOutside) {
  file("Desktop/a");
  t.file_of_size("Applications/App.app/x", 9000);
  ::chmod(home.c_str(), 0);
  const std::string seen =
      testkit::run_without_dac_override([&] { return parts_of(measured()) + "| " + not_opened_of(measured()); });
  ::chmod(home.c_str(), 0755);
  EXPECT_EQ(seen, "apps=" + std::to_string(blocks_of(t / "Applications/App.app/x")) + " | ");
}

TEST_F(DiskMapMeasure, ProgressIsSentWithoutRepeatsAndNever100) {
  for (int i = 0; i < 40; ++i) file("proj/d" + std::to_string(i) + "/f", 40000);
  std::mutex m;
  std::vector<unsigned> sent;
  ProgressSender sender([&](unsigned pct) { sent.push_back(pct); });
  std::uint64_t last_expected = 0;
  CancellationToken token;
  auto r = measure(home, outside, {}, std::nullopt, blocks("proj/d0/f") * 20, token,
                   [&](std::uint64_t counted, std::uint64_t expected) {
                     // One at a time, so the order of the sends is the order they are recorded in.
                     std::lock_guard lock(m);
                     last_expected = expected;
                     sender(counted, expected);
                   });
  ASSERT_TRUE(r);
  EXPECT_EQ(last_expected, blocks("proj/d0/f") * 20);
  ASSERT_FALSE(sent.empty());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_LT(sent[i], 100u);
    if (i > 0) {
      EXPECT_NE(sent[i], sent[i - 1]);
    }
  }
  EXPECT_NE(std::find(sent.begin(), sent.end(), 99u), sent.end());  // twice the estimate was counted
}

TEST_F(DiskMapMeasure, CancelledMeasurementIsIncomplete) {
  file("proj/a");
  CancellationToken token;
  token.cancel();
  auto r = measure(home, outside, {}, std::nullopt, std::nullopt, token, nullptr);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->complete);
  EXPECT_TRUE(r->parts.empty());
  EXPECT_TRUE(measured().complete);
}

// Names need not be UTF-8: the folder is walked under its own bytes.
TEST_F(DiskMapMeasure, OddNamesAreMeasured) {
  const std::string odd = std::string("bad\xff\nname", 9);
  file(odd + "/f", 30000);
  const DiskMap map = measured();
  EXPECT_EQ(parts_of(map), "home=" + std::to_string(blocks(odd + "/f")) + " ");
}

TEST(DiskMapPlaces, TableOfPlacesAndTheirRoots) {
  const fs::path home = "/h";
  Outside outside = Outside::this_mac();
  std::vector<std::string> not_opened;
  const std::vector<std::string> home_names = {"Library", "Desktop", "Music", ".zshrc", ".Trash", ".local", "code", "Documents"};
  const std::vector<Place> got = places(home, outside, {"/h/Documents/x"}, home_names, {"Caches", "Mail", "Group Containers", "Logs"},
                                        "/h/.local/share/Trash", not_opened);
  const std::vector<Place> expected = {
      {"/Applications", {"/Applications"}, "apps"},
      {"/Library", {"/Library", "/opt/homebrew", "/usr/local", "/Users/Shared"}, "shared"},
      {"/h/Library", {"/h/Library/Caches", "/h/Library/Logs"}, "library"},
      {"/h/Documents", {"/h/Documents"}, "documents"},
      {"/h/Music", {"/h/Music"}, "music"},
      {"/h", {"/h/.zshrc", "/h/.Trash", "/h/.local"}, "hidden"},
      {"/h", {"/h/code"}, "home"},
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(not_opened, (std::vector<std::string>{"desktop", "downloads"}));
}

}  // namespace
}  // namespace quorvel::desktop::diskmap
