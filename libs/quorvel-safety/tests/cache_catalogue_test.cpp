// The catalogue's shape and the pure pattern functions: segment matching, where patterns point,
// which entry a path belongs to, and the folders a child pattern finds.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "../src/cache_internal.h"
#include "quorvel/core/places.h"
#include "quorvel/safety/cache.h"
#include "quorvel/safety/cache_catalogue.h"
#include "testkit.h"

namespace quorvel::safety {
namespace cache_catalogue_test {

namespace fs = std::filesystem;
using cache::catalogue;

// Adding up one level is enough, because the Shape test below refuses a child that has children of
// its own.
std::size_t count_children() {
  std::size_t n = 0;
  for (const CacheSpec& top : catalogue()) n += top.children.size();
  return n;
}

// Every found-able entry: leaf top-level entries and every child.
std::vector<const CacheSpec*> findable() {
  // The result holds pointers into the catalogue, not copies. They stay good only while the
  // catalogue's own storage lives, so this relies on catalogue() handing out a lasting list
  // instead of building a fresh one for each call.
  std::vector<const CacheSpec*> out;
  for (const CacheSpec& top : catalogue()) {
    // A top-level entry with children is left out itself, since it merely says where its children
    // are looked for. Its children stand in for it in the next loop.
    if (!top.has_children()) out.push_back(&top);
    for (const CacheSpec& child : top.children) out.push_back(&child);
  }
  return out;
}

TEST(CacheCatalogue, Shape) {
  // These totals are exact, so adding or removing an entry means changing them here. An entry put
  // in the middle also shifts the fixed indexes used by this test, NamedRows and LinuxPlaces.
  EXPECT_EQ(catalogue().size(), 105u);
  EXPECT_EQ(count_children(), 116u);
  std::size_t leaves = 0, scanned = 0, name_holds = 0, owner = 0, tmp = 0, absolute = 0;
  for (const CacheSpec& top : catalogue()) {
    if (!top.has_children()) {
      ++leaves;
      // A leaf may carry neither a version kind nor a content scan. The 60 scanned entries counted
      // further down are therefore all children.
      EXPECT_FALSE(top.version_kind) << top.pattern;
      EXPECT_FALSE(top.scan_contents) << top.pattern;
    }
    owner += top.owner_only;
    // The result of starts_with is a bool and adds as 0 or 1, so these sums count the entries for
    // which the test holds.
    tmp += top.pattern.starts_with("{tmp}");
    absolute += top.pattern.starts_with("/");
    for (const CacheSpec& child : top.children) {
      // This keeps the catalogue two levels deep. With a third level, count_children and findable
      // would miss the entries at the bottom.
      EXPECT_FALSE(child.has_children()) << child.pattern;
      EXPECT_FALSE(child.rebuild.empty()) << child.pattern;
    }
  }
  for (const CacheSpec* e : findable()) {
    scanned += e->scan_contents;
    for (const Hold& h : e->holds) name_holds += h.kind == HoldKind::FileName;
    // A hold that goes by file name is tied to scan_contents: an entry carrying one without the
    // scan fails here.
    if (std::any_of(e->holds.begin(), e->holds.end(), [](const Hold& h) { return h.kind == HoldKind::FileName; })) {
      EXPECT_TRUE(e->scan_contents) << e->name;
    }
  }
  EXPECT_EQ(leaves, 44u);
  // The 44 leaves and 116 children give 160. The other 61 of the 105 top-level entries have
  // children and are not counted.
  EXPECT_EQ(findable().size(), 160u);
  EXPECT_EQ(scanned, 60u);
  EXPECT_EQ(name_holds, 1u);
  EXPECT_EQ(owner, 1u);
  EXPECT_EQ(tmp, 1u);
  EXPECT_EQ(absolute, 1u);
  // Together with the owner count of 1 above, these two lines say that Bazel is the sole
  // owner_only entry at the top level.
  EXPECT_EQ(catalogue()[62].name, "Bazel");
  EXPECT_TRUE(catalogue()[62].owner_only);
}

// A segment is literal or holds exactly one placeholder in a place the matcher reads it.
bool valid_segment(std::string_view s) {
  int placeholders = 0;
  for (std::string_view p : {"{version}", "{any}", "{hash}", "{n}"}) {
    // Searching again from one past the last hit counts repeats too, so "{any}{any}" gives 2 and
    // is refused below.
    for (std::size_t at = s.find(p); at != std::string_view::npos; at = s.find(p, at + 1)) ++placeholders;
  }
  // Counting braces apart from known placeholders exposes misspelt or unknown ones: "{foo}" has no
  // known placeholder but two braces, and so fails as a literal.
  std::size_t braces = std::count(s.begin(), s.end(), '{') + std::count(s.begin(), s.end(), '}');
  if (placeholders == 0) return braces == 0 && !s.empty() && s != "." && s != "..";
  // One placeholder accounts for exactly two braces. "{any}{foo}" has one known placeholder but
  // four braces, and is refused.
  if (placeholders != 1 || braces != 2) return false;
  // A hash has to fill the whole segment, with no text around it.
  if (s.find("{hash}") != std::string_view::npos) return s == "{hash}";
  // A number may have text before it but none after: "build-cache-{n}" passes, "{n}-old" does not.
  if (s.find("{n}") != std::string_view::npos) return s.ends_with("{n}");
  // What is left is {version} or {any}, which may have literal text on both sides, as in
  // "gradle-{version}-bin".
  return true;
}

TEST(CacheCatalogue, EverySegmentIsLiteralOrOnePlaceholder) {
  for (const CacheSpec& top : catalogue()) {
    for (const CacheSpec& child : top.children) {
      // Child patterns alone are checked. A top-level pattern may start with a place such as
      // "{cache}", which valid_segment would refuse as an unknown placeholder.
      for (std::string_view seg : cache::segments(child.pattern)) {
        EXPECT_TRUE(valid_segment(seg)) << top.name << ": " << child.pattern;
      }
    }
  }
}

TEST(CacheCatalogue, NamedRows) {
  // Rows are reached by index, so a failure here may mean that an entry moved and not that its
  // contents changed.
  const auto& c = catalogue();
  EXPECT_EQ(c[0].pattern, ".npm/_cacache");
  EXPECT_EQ(c[12].children.size(), 19u);
  EXPECT_EQ(c[12].children[4].version_kind, VersionKind(VersionKind::Rule::gradle_version));
  EXPECT_EQ(c[12].children[4].skip.size(), 1u);
  EXPECT_EQ(c[16].children[0].version_kind, VersionKind(runtimes::Runtime::node));
  EXPECT_EQ(c[16].children[0].version_manager, runtimes::VersionManager::nvm);
  EXPECT_EQ(c[16].children[0].skip.size(), 6u);
  EXPECT_EQ(c[31].holds.size(), 1u);
  EXPECT_EQ(c[31].holds[0].path, "fuzz");
  EXPECT_TRUE(c[31].holds[0].block);
  EXPECT_EQ(c[56].children[0].version_manager, runtimes::VersionManager::cypress);
  EXPECT_EQ(c[84].children.size(), 2u);
  EXPECT_EQ(c[90].children[0].scripts, true);
  EXPECT_TRUE(c[90].scripts);
  EXPECT_EQ(c[102].name, "Claude Cowork VMs");
  EXPECT_EQ(c[104].pattern, ".vscode-oss/extensions");
  // The downloads only: Hugging Face's home beside them keeps the login token.
  EXPECT_EQ(c[57].pattern, ".cache/huggingface/hub");
  EXPECT_EQ(c[57].name, "Hugging Face models");
}

// On Linux each place under "Library" is where the tool keeps it there, the rest of the entry as
// it was; a tool with nothing on Linux points nowhere.
TEST(CacheCatalogue, LinuxPlaces) {
  struct Case {
    std::size_t index;
    std::string_view name;
    std::string_view pattern;
  };
  const Case cases[] = {
      {0, "npm cache", ".npm/_cacache"},
      {1, "Yarn cache", "{cache}/yarn"},
      {4, "pnpm store", "{data}/pnpm/store"},
      {5, "pip cache", "{cache}/pip"},
      {7, "Homebrew cache", "{cache}/Homebrew"},
      {8, "CocoaPods cache", cache::kNowhere},
      {9, "Xcode DerivedData", cache::kNowhere},
      {15, "Android SDK packages", "Android/Sdk"},
      {17, "Node versions", "{data}/fnm/node-versions"},
      {30, "sccache", "{cache}/sccache"},
      {31, "Go build cache", "{cache}/go-build"},
      {36, "SwiftPM cache", cache::kNowhere},
      {60, "SWC", "{cache}"},
      {71, "JetBrains caches", "{cache}/JetBrains"},
      {72, "JetBrains settings", "{config}/JetBrains"},
      {73, "JetBrains logs", cache::kNowhere},
      {77, "VS Code", "{config}/Code"},
      {84, "Cursor", "{config}/Cursor"},
      {96, "App update downloads", cache::kNowhere},
      {97, "App update downloads", "{cache}"},
      {102, "Claude Cowork VMs", cache::kNowhere},
  };
  const auto& c = catalogue();
  for (const Case& k : cases) {
    // The name is checked beside the pattern so that a shifted row shows up as such. It can't
    // serve as the key, because rows 96 and 97 share one name and differ in pattern.
    EXPECT_EQ(c[k.index].name, k.name) << k.index;
    EXPECT_EQ(c[k.index].pattern, k.pattern) << k.index;
  }
  EXPECT_EQ(c[31].holds.size(), 1u);  // an entry keeps what it carries when it moves
  EXPECT_EQ(c[71].children[0].pattern, "{any}");
}

struct SegmentCase {
  const char* segment;
  const char* name;
  bool matches;
};

TEST(CacheCatalogue, SegmentMatches) {
  // {version} wants digits, a dot and a digit, so "12" and "8.x" fail while "8.7-rc-1" passes.
  // {any} refuses an empty part or one starting with a dot, even after literal text:
  // "AndroidStudio.old" leaves ".old". {hash} takes 32 hex digits in either case, and 31 or 33
  // fail. Literal text is compared with its case.
  const SegmentCase cases[] = {
      {"{version}", "8.7", true},
      {"{version}", "8.7-rc-1", true},
      {"{version}", "20.11.0", true},
      {"{version}", "3.12.1-rc1", true},
      {"{version}", "8.x", false},
      {"{version}", "v8.7", false},
      {"{version}", "12", false},
      {"{version}", "12.", false},
      {"{version}", "12.x", false},
      {"{version}", "", false},
      {"gradle-{version}-bin", "gradle-8.7-bin", true},
      {"gradle-{version}-bin", "gradle-8.7-all", false},
      {"gradle-{version}-bin", "gradle--bin", false},
      {"{any}", "", false},
      {"{any}", ".hidden", false},
      {"{any}", "v20.1.0", true},
      {"AndroidStudio{any}", "AndroidStudio", false},
      {"AndroidStudio{any}", "AndroidStudio.old", false},
      {"AndroidStudio{any}", "AndroidStudio2024.1", true},
      {"_bazel_{any}", "_bazel_ann", true},
      {"{any}-updater", "-updater", false},
      {"{any}-updater", "com.app-updater", true},
      {"build-cache-{n}", "build-cache-1", true},
      {"build-cache-{n}", "build-cache-12", true},
      {"build-cache-{n}", "build-cache-", false},
      {"build-cache-{n}", "build-cache-1a", false},
      {"{hash}", "0123456789abcdefABCDEF0123456789", true},
      {"{hash}", "0123456789abcdef0123456789abcde", false},
      {"{hash}", "0123456789abcdef0123456789abcdef0", false},
      {"{hash}", "0123456789abcdef0123456789abcdeg", false},
      {"modules-2", "modules-2", true},
      {"modules-2", "Modules-2", false},
  };
  for (const SegmentCase& c : cases) {
    EXPECT_EQ(cache::segment_matches(c.segment, c.name), c.matches) << c.segment << " / " << c.name;
  }
}

TEST(CacheCatalogue, RootOf) {
  Places places{"/h", "/t", "/r"};
  // The doubled slash has its own case because joining "/t" with the absolute path "/x" would give
  // "/x" and leave the temporary folder. An unfinished "{tm" is taken as a plain name below the
  // home.
  const std::pair<const char*, const char*> cases[] = {
      {"{tmp}", "/t"},
      {"{tmp}/x", "/t/x"},
      {"{tmp}//x", "/t/x"},
      {"", "/h"},
      {"/private/var/tmp", "/r/private/var/tmp"},
      {"/", "/r"},
      {".npm/_cacache", "/h/.npm/_cacache"},
      {"{tm", "/h/{tm"},
      {"{cache}/pip", "/h/.cache/pip"},
      {"{config}/Code", "/h/.config/Code"},
      {"{data}", "/h/.local/share"},
      {"{nowhere}", "/h/.quorvel-not-here"},
  };
  for (const auto& [pattern, want] : cases) EXPECT_EQ(places.root_of(pattern), fs::path(want)) << pattern;
  // The variables come from a function passed in, so this case doesn't depend on the environment
  // the tests run in.
  Places moved{"/h", "/t", "/r", core::places::Bases::of("/h", [](std::string_view name) {
                 return name == "XDG_CACHE_HOME" ? std::optional<std::string>("/c") : std::nullopt;
               })};
  EXPECT_EQ(moved.root_of("{cache}/pip"), fs::path("/c/pip"));
}

// Composer's and fnm's macOS places move onto the XDG folders other entries name: each folder
// was found twice, its bytes counted twice.
TEST(CacheCatalogue, AFolderTwoEntriesNameIsFoundOnce) {
  testkit::TempDir dir;
  const fs::path home = dir.dir("home");
  dir.dir("home/.cache/composer/files");
  dir.dir("home/.local/share/fnm/node-versions/v20.1.0");
  Places places{home, dir / "t", dir / "r"};
  std::vector<std::pair<fs::path, std::string>> found;
  for (const FoundCache& f : cache::dev_caches(places)) found.emplace_back(f.path, std::string(f.spec->name));
  // Comparing whole lists pins the order as well, and a folder found a second time would make the
  // list longer and fail.
  EXPECT_EQ(found, (std::vector<std::pair<fs::path, std::string>>{
                       {home / ".local/share/fnm/node-versions/v20.1.0", "Node version"},
                       {home / ".cache/composer", "Composer cache"}}));
}

TEST(CacheCatalogue, PlacesFollowTheCacheVariableForTheRealHomeOnly) {
  testkit::TempDir dir;
  testkit::ScopedEnv home("HOME", (dir / "me").c_str());
  testkit::ScopedEnv cache("XDG_CACHE_HOME", (dir / "c").c_str());
  EXPECT_EQ(Places::of(dir / "me").root_of("{cache}/pip"), dir / "c/pip");
  // The variable is still set here, yet a home other than HOME gets its default folder.
  EXPECT_EQ(Places::of(dir / "other").root_of("{cache}/pip"), dir / "other/.cache/pip");
}

TEST(CacheCatalogue, PlacesOfAnotherHomePointNowhere) {
  testkit::TempDir dir;
  testkit::ScopedEnv home("HOME", (dir / "me").c_str());
  Places other = Places::of(dir / "other");
  // With both places below the other home, "{tmp}" and absolute patterns can't resolve to this
  // machine's own shared folders.
  EXPECT_EQ(other.tmp, dir / "other/.quorvel-not-here");
  EXPECT_EQ(other.root, dir / "other/.quorvel-not-here");
  Places mine = Places::of(dir / "me");
  EXPECT_EQ(mine.root, fs::path("/"));
}

TEST(CacheCatalogue, PlacesOfTheRealHomeUseTmpdir) {
  testkit::TempDir dir;
  fs::create_directories(dir / "me");
  fs::create_directories(dir / "t");
  fs::create_symlink(dir / "t", dir / "t-link");
  testkit::ScopedEnv home("HOME", (dir / "me").c_str());
  testkit::ScopedEnv tmp("TMPDIR", (dir / "t-link").c_str());
  // The trailing slash is deliberate: as paths, "me/" and "me" compare unequal, yet this must
  // still be taken for the real home, and it is kept as given.
  Places mine = Places::of(dir / "me/");
  EXPECT_EQ(mine.home, dir / "me/");
  // TMPDIR names a link here, and the place holds the folder it leads to.
  EXPECT_EQ(mine.tmp, fs::canonical(dir / "t"));
  // A relative TMPDIR is passed over in favour of "/tmp", itself resolved through links.
  testkit::ScopedEnv relative("TMPDIR", "t");
  EXPECT_EQ(Places::of(dir / "me").tmp, fs::canonical("/tmp"));
}

struct LookupCase {
  const char* path;
  const char* top;    // pattern of the top-level entry, or null for no match
  const char* entry;  // pattern of the matched entry
};

TEST(CacheCatalogue, Lookup) {
  Places places{"/h", "/t", "/r"};
  // Only the entry's own folder matches, neither its parent nor what lies below, unless a child
  // pattern names that too, as "{version}/kotlin-dsl" does. A trailing slash is accepted, but "."
  // and ".." are refused even where the path would lead to a real entry. "metro-cache" fits two
  // patterns and must give the literal one.
  const LookupCase cases[] = {
      {"/h/.npm/_cacache", ".npm/_cacache", ".npm/_cacache"},
      {"/h/.npm/_cacache/", ".npm/_cacache", ".npm/_cacache"},
      {"/h/.npm/_cacache/x", nullptr, nullptr},
      {"/h/.npm", nullptr, nullptr},
      {"/h/.gradle/caches", nullptr, nullptr},
      {"/h/.gradle/caches/modules-2", ".gradle/caches", "modules-2"},
      {"/h/.gradle/caches/modules-2/files-2.1", nullptr, nullptr},
      {"/h/.gradle/caches/8.7", ".gradle/caches", "{version}"},
      {"/h/.gradle/caches/8.7/kotlin-dsl", ".gradle/caches", "{version}/kotlin-dsl"},
      {"/h/.gradle/caches/../caches/modules-2", nullptr, nullptr},
      {"/h/.gradle/caches/./modules-2", nullptr, nullptr},
      {"/h/.nvm/versions/node/..", nullptr, nullptr},
      {"/h/.nvm/versions/node/.", nullptr, nullptr},
      {"/h/.nvm/versions/node/v20.1.0", ".nvm/versions/node", "{any}"},
      {"/h/x/../.npm/_cacache", nullptr, nullptr},
      {"/h/.cache", nullptr, nullptr},
      {"/h/.cache/swc-native-abc", "{cache}", "swc-native-{any}"},
      {"/h/.cache/com.app-updater", "{cache}", "{any}-updater"},
      {"/h/.cache/pip", "{cache}/pip", "{cache}/pip"},
      {"/h/Library/Caches/pip", nullptr, nullptr},
      {"/h/.cache/JetBrains/IdeaIC2024.1", "{cache}/JetBrains", "{any}"},
      {"/h/.quorvel-not-here/x/vm_bundles/claudevm.bundle", nullptr, nullptr},
      {"/r/private/var/tmp/_bazel_ann/cache", "/private/var/tmp", "_bazel_{any}/cache"},
      {"/private/var/tmp/_bazel_ann/cache", nullptr, nullptr},
      {"/t/metro-cache", "{tmp}", "metro-cache"},
      {"/t/metro-abc", "{tmp}", "metro-{any}"},
      {"/t", nullptr, nullptr},
      {"/h/.cache/huggingface", nullptr, nullptr},
      {"/h/.cache/huggingface/hub", ".cache/huggingface/hub", ".cache/huggingface/hub"},
      {"/h/Library/Application Support/x/vm_bundles/claudevm.bundle", nullptr, nullptr},
      {"/h/.config/Code/CachedData/abc", "{config}/Code", "CachedData/{any}"},
      {"/h/.config/Code/User/workspaceStorage/abc", "{config}/Code", "User/workspaceStorage/{any}"},
  };
  for (const LookupCase& c : cases) {
    auto m = cache::lookup(places, c.path);
    if (c.top == nullptr) {
      EXPECT_FALSE(m) << c.path << " matched " << (m ? m->entry->pattern : "");
      continue;
    }
    // ASSERT stops the test here, since the lines below read through the match.
    ASSERT_TRUE(m) << c.path;
    EXPECT_EQ(m->top->pattern, c.top) << c.path;
    EXPECT_EQ(m->entry->pattern, c.entry) << c.path;
  }
  // A name that is not UTF-8 below an entry with children matches nothing.
  EXPECT_FALSE(cache::lookup(places, "/h/.nvm/versions/node/v\xff"));
}

TEST(CacheCatalogue, ExpandKeepsRealFoldersWithUtf8Names) {
  testkit::TempDir dir;
  // Of the names below ndk, just "25.1" and the one with a line feed should come back. The others
  // are hidden, a file, a link to a folder, or not UTF-8.
  dir.dir("root/ndk/25.1");
  dir.dir("root/ndk/.hidden");
  dir.file("root/ndk/file-not-folder");
  dir.dir("elsewhere/26.0");
  dir.symlink("root/ndk/linked", dir / "elsewhere/26.0");
  dir.dir(std::string("root/ndk/bad\xff"));
  dir.dir("root/ndk/line\nfeed");
  dir.dir("root/single");
  dir.symlink("root/single-link", dir / "root/single");

  std::vector<fs::path> got = cache::expand(dir / "root", "ndk/{any}");
  // A set is compared, so the order in which folders are listed doesn't matter.
  std::set<fs::path> names(got.begin(), got.end());
  EXPECT_EQ(names, (std::set<fs::path>{dir / "root/ndk/25.1", dir / "root/ndk/line\nfeed"}));

  EXPECT_EQ(cache::expand(dir / "root", "single"), std::vector<fs::path>{dir / "root/single"});
  // A literal segment must name a real folder as well: a link or a file gives nothing, and a
  // missing root gives an empty list instead of an error.
  EXPECT_TRUE(cache::expand(dir / "root", "single-link").empty());
  EXPECT_TRUE(cache::expand(dir / "root", "ndk/file-not-folder").empty());
  EXPECT_TRUE(cache::expand(dir / "missing", "{any}").empty());
}

TEST(CacheCatalogue, SkipAndKeyNames) {
  // Case is ignored, and the name must fit from its start or by its ending: "server.KEY" counts,
  // while "my_id_rsa", a bare "key" and the public half "id_rsa.pub" don't.
  EXPECT_TRUE(cache::looks_like_key("ID_RSA"));
  EXPECT_TRUE(cache::looks_like_key("server.KEY"));
  EXPECT_TRUE(cache::looks_like_key("keystore.bin"));
  EXPECT_FALSE(cache::looks_like_key("id_rsa.pub"));
  EXPECT_FALSE(cache::looks_like_key("key"));
  EXPECT_FALSE(cache::looks_like_key("my_id_rsa"));
  // Skips go by whole path segments, so "node_modules.pem" and "notcertifi" don't count. The
  // certificate cases also need the right file in the right folder: "certifi/other.pem" isn't
  // skipped, nor is "ssl/cert.pem" without "openssl" before it.
  EXPECT_TRUE(cache::skipped(cache::kSkipRuntimes, "lib/node_modules/npm/x.pem"));
  EXPECT_FALSE(cache::skipped(cache::kSkipRuntimes, "node_modules.pem"));
  EXPECT_TRUE(cache::skipped(cache::kSkipRuntimes, "lib/python3/certifi/cacert.pem"));
  EXPECT_FALSE(cache::skipped(cache::kSkipRuntimes, "lib/python3/notcertifi/cacert.pem"));
  EXPECT_FALSE(cache::skipped(cache::kSkipRuntimes, "certifi/other.pem"));
  EXPECT_TRUE(cache::skipped(cache::kSkipRuntimes, "openssl/ssl/cert.pem"));
  EXPECT_FALSE(cache::skipped(cache::kSkipRuntimes, "ssl/cert.pem"));
}

}  // namespace
}  // namespace quorvel::safety
