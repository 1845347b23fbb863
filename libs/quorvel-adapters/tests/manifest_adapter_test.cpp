/*
 * Checks ManifestAdapter, whose paths, version sources and format check come from a manifest
 * instead of code for one agent. Tests get a manifest either from the built-in list by id or by
 * parsing a short text, then build a temporary home and ask the adapter again after changing it.
 * The format check and its limits come first, then the order of the version sources, then the
 * switch between an installed and a removed agent, and last detection, stores and attribution.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "quorvel/adapters/manifest_adapter.h"
#include "testkit.h"

using namespace quorvel;
using namespace quorvel::adapters;
using testkit::TempHome;
namespace fs = std::filesystem;

namespace manifest_adapter_test {

// An unknown id marks the test as failed but doesn't stop it; the caller goes on with an empty
// manifest.
manifest::Manifest builtin(std::string_view id) {
  for (auto& m : manifest::builtin())
    if (m.id == id) return m;
  ADD_FAILURE() << "no built-in manifest " << id;
  return {};
}

// The error is read just when the check fails, since GoogleTest evaluates the streamed message in
// that case alone. The test then goes on with an empty manifest.
manifest::Manifest parsed(std::string_view text) {
  auto m = manifest::Manifest::parse(text);
  EXPECT_TRUE(m) << m.error();
  return m ? std::move(m).value() : manifest::Manifest{};
}

// A manifest whose format check reads ~/.t/s/* for the key "sessionId".
const char* kTool = R"(
id = "t"
name = "T"
[detect]
paths = ["~/.t"]
[format]
glob = "~/.t/s/*"
json_has = ["sessionId"]
)";

// Builds valid JSON of exactly the given size. The head takes 24 bytes and the closing quote and
// brace 2, so 8,388,608 bytes need 8,388,582 letters of padding. The size must be at least 26, or
// the unsigned subtraction wraps round.
std::string json_of_size(std::uint64_t bytes) {
  std::string head = R"({"sessionId":"x","pad":")";
  std::string out = head + std::string(bytes - head.size() - 2, 'a') + "\"}";
  return out;
}

// Returns the names as readdir yields them, unsorted on purpose: the adapter's limit on entries
// counts in that order. The two dot entries are left out so that the count equals what the test
// created.
std::vector<std::string> listing_order(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  while (const dirent* e = ::readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(dir);
  return names;
}

}  // namespace
using namespace manifest_adapter_test;

// The adapter is built once, but verified() looks at the disk again on each call, so a test can
// change files between two checks.
class FormatCheck : public ::testing::Test {
 protected:
  bool verified() { return adapter_.format_verified(context_); }
  TempHome home_;
  Context context_ = Context::for_home(home_.home());
  ManifestAdapter adapter_{parsed(kTool)};
};

TEST_F(FormatCheck, NoMatchNoFormatOrMissingKeyIsNotVerified) {
  EXPECT_FALSE(verified());
  home_.file(".t/s/a.json", R"({"other":1})");
  EXPECT_FALSE(verified());
  home_.file(".t/s/b.json", R"([{"sessionId":"x"}, 2])");  // an array whose first element holds it
  EXPECT_TRUE(verified());
  // The matching b.json is still there, but a manifest without a format table has nothing to check
  // it against.
  EXPECT_FALSE(ManifestAdapter(parsed("id='n'\nname='N'\ndetect.paths=['~/.t']\n")).format_verified(context_));
}

TEST_F(FormatCheck, DotNamesAreSkippedAndFiveSortedMatchesKept) {
  // The hidden file does hold the key, so the check fails because of its name: the star doesn't
  // match a leading dot.
  home_.file(".t/s/.hidden.json", R"({"sessionId":"x"})");
  EXPECT_FALSE(verified());
  // Seven files are made and a to e are kept. None holds the key yet, so the next steps can show
  // which of them are read.
  for (char c = 'a'; c <= 'g'; ++c) home_.file(std::string(".t/s/") + c + ".json", "{}");
  EXPECT_EQ(glob_matches(home_ / ".t/s/*"),
            (std::vector<fs::path>{home_ / ".t/s/a.json", home_ / ".t/s/b.json", home_ / ".t/s/c.json",
                                   home_ / ".t/s/d.json", home_ / ".t/s/e.json"}));
  home_.file(".t/s/f.json", R"({"sessionId":"x"})");  // sixth by path: never read
  EXPECT_FALSE(verified());
  // The fifth file is the last one within the limit, so the key counts here although it didn't in
  // f.json.
  home_.file(".t/s/e.json", R"({"sessionId":"x"})");
  EXPECT_TRUE(verified());
}

TEST_F(FormatCheck, AJsonlFileIsJudgedByItsFirstLine) {
  // The key is on the second line, which isn't looked at.
  home_.file(".t/s/a.jsonl", "{\"type\":\"meta\"}\n{\"sessionId\":\"x\"}\n");
  EXPECT_FALSE(verified());
  // The first line ends in CRLF and the second is broken JSON. Neither does harm, as the line is
  // parsed by itself.
  home_.file(".t/s/b.jsonl", "{\"sessionId\":\"x\"}\r\n{broken\n");
  EXPECT_TRUE(verified());  // the first match lacks the key, the next is tried
}

TEST_F(FormatCheck, AMatchLargerThan8MiBIsSkipped) {
  // Both files hold the key, so size alone decides. The limit of 8 MiB is 8 * 1024 * 1024 =
  // 8,388,608 bytes and is itself still allowed; one byte more is not.
  home_.file(".t/s/big.json", json_of_size(8'388'609));
  EXPECT_FALSE(verified());
  home_.file(".t/s/big.json", json_of_size(8'388'608));
  EXPECT_TRUE(verified());
}

TEST_F(FormatCheck, AFifoOrDeviceMatchIsNotReadAndDoesNotBlock) {
  home_.dir(".t/s");
  // Opening a FIFO for reading blocks until a writer appears, and /dev/zero has no end. The
  // adapter must check the file type before it reads, or this test would hang.
  ASSERT_EQ(::mkfifo((home_ / ".t/s/a.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", home_ / ".t/s/b.json");
  EXPECT_FALSE(verified());
  // Without keys a FIFO, a device or a folder named like the data passed as the format.
  ManifestAdapter keyless(parsed("id='t'\nname='T'\ndetect.paths=['~/.t']\nformat.glob='~/.t/s/*'\n"));
  home_.dir(".t/s/c.json");
  EXPECT_FALSE(keyless.format_verified(context_));
  // With no keys to look for, a regular file that matches is enough, even an empty one.
  home_.file(".t/s/d.json", "");
  EXPECT_TRUE(keyless.format_verified(context_));
}

TEST_F(FormatCheck, AtMostAThousandEntriesAreReadPerFolder) {
  for (int i = 0; i < 1001; ++i) home_.dir(".t/s/d" + std::to_string(i));
  // Taken before the f.json files are added. Those go into the sub-folders, so the entries of .t/s
  // itself stay the same.
  const auto order = listing_order(home_ / ".t/s");
  ASSERT_EQ(order.size(), 1001u);
  ManifestAdapter deep(parsed("id='t'\nname='T'\ndetect.paths=['~/.t']\n"
                              "format = { glob = '~/.t/s/*/f.json', json_has = ['sessionId'] }\n"));
  home_.file(".t/s/" + order.back() + "/f.json", R"({"sessionId":"x"})");  // the 1,001st entry read
  EXPECT_FALSE(deep.format_verified(context_));
  // The first entry is within the thousand, so the same file is now found. This shows that the
  // earlier failure came from the limit and not from the pattern.
  home_.file(".t/s/" + order.front() + "/f.json", R"({"sessionId":"x"})");
  EXPECT_TRUE(deep.format_verified(context_));
}

TEST(ManifestVersion, SourcesInOrder) {
  TempHome home;
  Context context = Context::for_home(home.home());
  testkit::StandinFolder programs({"plutil"});
  util::PlutilOptions plutil{programs.program("plutil")};
  // The manifest names three sources, tried in this order: the JSON file, the extension folder,
  // the app.
  ManifestAdapter adapter(parsed(R"(
id = "t"
name = "T"
detect.paths = ["~/.t"]
[version]
json = { path = "~/.t/package.json", pointer = "/info/version" }
dir_prefix = { parent = "~/.vscode/extensions", prefix = "pub.t-" }
app = "/Applications/T.app"
)"),
                          plutil);
  ::setenv("STANDIN_STDOUT", "3.1.4\n", 1);
  // The output of plutil is already set, so a version would appear if the app were asked too
  // early.
  EXPECT_FALSE(adapter.version(context));  // the JSON file can't be read: no other source
  home.file(".t/package.json", "{not json");
  EXPECT_FALSE(adapter.version(context));
  home.file(".t/package.json", R"({"info":{"version":7}})");  // not a string: go on
  EXPECT_FALSE(adapter.version(context));                     // no extension folder: none
  home.dir(".vscode/extensions");
  // The extension folder now exists but is empty. That lets the search go on to the app, whereas a
  // missing folder ended it.
  home.file("Applications/T.app/Contents/Info.plist", "<plist/>");
  EXPECT_EQ(adapter.version(context), "3.1.4");  // no candidate: the app
  // Versions are compared by number, so 1.10 beats 1.9.0, which would win as text. The entry with
  // nothing after the prefix and the one with another prefix aren't candidates, however high their
  // number.
  for (const char* v : {"pub.t-1.9.0", "pub.t-1.10", "pub.t-1.10.0", "pub.t-", "other-9.9.9", "pub.t-1.2.0"})
    home.dir(fs::path(".vscode/extensions") / v);
  EXPECT_EQ(adapter.version(context), "1.10.0");  // 1.10 and 1.10.0 are equal: by bytes
  home.file(".t/package.json", R"({"info":{"version":"2.0.1"}})");
  // A string in the JSON file wins over both later sources, though 3.1.4 from the app would be
  // higher.
  EXPECT_EQ(adapter.version(context), "2.0.1");
  ::unsetenv("STANDIN_STDOUT");
}

// Removing Cline's editor extension makes it gone: its folders become leftovers and only its
// `protect` entries stay protected.
TEST(ManifestGone, SwitchedByTheExtension) {
  TempHome home;
  Context context = Context::for_home(home.home());
  ManifestAdapter cline(builtin("cline"));
  const fs::path storage = home.dir(".config/Code/User/globalStorage/saoudrizwan.claude-dev");
  home.dir(".cline");
  const fs::path cursor_copy = home.dir(".config/Cursor/User/globalStorage/saoudrizwan.claude-dev");
  home.file(".config/Windsurf/User/globalStorage/saoudrizwan.claude-dev", "a file, not a folder");

  // While the agent is gone, the result is the list of names that were looked for, and the
  // leftovers carry the same list.
  EXPECT_EQ(cline.gone(context), (std::vector<std::string>{"Cline.app", "cline", "saoudrizwan.claude-dev"}));
  const auto left = cline.leftovers(context);
  // The Windsurf path is missing from the three because it is a file, not a folder.
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].path, storage);
  EXPECT_EQ(left[1].path, home / ".cline");
  EXPECT_EQ(left[2].path, cursor_copy);
  EXPECT_EQ(left[0].agent, core::AgentKind::other("Cline"));
  EXPECT_EQ(left[0].looked_for, (std::vector<std::string>{"Cline.app", "cline", "saoudrizwan.claude-dev"}));
  EXPECT_TRUE(cline.protected_paths(context).empty());  // Cline protects nothing of its own

  // One folder with the extension's name and a version is enough to switch the state: leftovers
  // become empty and the data is protected again.
  home.dir(".vscode/extensions/saoudrizwan.claude-dev-1.0");
  EXPECT_FALSE(cline.gone(context));
  EXPECT_TRUE(cline.leftovers(context).empty());
  const auto protected_paths = cline.protected_paths(context);
  ASSERT_EQ(protected_paths.size(), 2u);
  EXPECT_EQ(protected_paths[0].path, storage);
  EXPECT_EQ(protected_paths[1].label, "Cline data, only shown");
  // The version is what follows the prefix in the extension's folder name.
  EXPECT_EQ(cline.detect(context)->version, "1.0");

  // Gemini CLI has no `installed`: never gone, no leftovers, detect and protect paths protected.
  ManifestAdapter gemini(builtin("gemini_cli"));
  home.dir(".gemini/tmp");
  home.file(".gemini/settings.json", "{}");
  EXPECT_FALSE(gemini.gone(context));
  EXPECT_TRUE(gemini.leftovers(context).empty());
  std::vector<fs::path> paths;
  for (const auto& p : gemini.protected_paths(context)) paths.push_back(p.path);
  // settings.json appears twice, since detect paths are listed first and protect entries after
  // them without removing duplicates.
  EXPECT_EQ(paths, (std::vector<fs::path>{home / ".gemini/tmp", home / ".gemini/settings.json",
                                          home / ".gemini/settings.json"}));
}

TEST(ManifestAdapterOps, DetectStoresAndAttribute) {
  TempHome home;
  Context context = Context::for_home(home.home());
  ManifestAdapter windsurf(builtin("windsurf"));
  EXPECT_FALSE(windsurf.detect(context));
  EXPECT_TRUE(windsurf.stores(context).empty());

  home.dir(".windsurf");
  home.dir(".codeium/windsurf/memories");
  auto found = windsurf.detect(context);
  ASSERT_TRUE(found);
  // .windsurf was created first, but the manifest's order decides, not the order of creation.
  EXPECT_EQ(found->root, home / ".codeium/windsurf");  // the first detect path that exists
  EXPECT_FALSE(found->version);                         // no app, no plutil here
  EXPECT_FALSE(found->verified);                        // no format table
  EXPECT_EQ(found->agent, core::AgentKind::other("Windsurf"));

  const auto stores = windsurf.stores(context);
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stores[0].path, home / ".codeium/windsurf/memories");
  EXPECT_EQ(stores[0].label, "Memories");
  EXPECT_EQ(stores[0].category, StoreCategory::app_data);
  EXPECT_EQ(stores[0].policy, CleanupPolicy::never("Quorvel only shows this agent's data for now"));

  core::DiscoveredWorktree inside;
  // This folder isn't created; attribution compares paths and doesn't need the worktree on disk.
  inside.worktree.path = home / ".windsurf/worktrees/repo/feature";
  auto a = windsurf.attribute(context, inside);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->confidence, core::Confidence::likely);
  ASSERT_EQ(a->evidence.size(), 1u);
  EXPECT_EQ(a->evidence[0].reason, "inside " + (home / ".windsurf/worktrees").native() + ", where Windsurf keeps its worktrees");
  EXPECT_EQ(a->evidence[0].path, inside.worktree.path);
  core::DiscoveredWorktree sibling;
  // Shares its beginning with the worktree root as text but is a different folder, so the
  // comparison must go by whole path parts.
  sibling.worktree.path = home / ".windsurf/worktrees-old/x";
  EXPECT_FALSE(windsurf.attribute(context, sibling));
  EXPECT_FALSE(ManifestAdapter(builtin("amp")).attribute(context, inside));
}

TEST(ManifestAdapterOps, AntigravityIsVerifiedFromItsBrainFolders) {
  TempHome home;
  Context context = Context::for_home(home.home());
  ManifestAdapter antigravity(builtin("antigravity"));
  // This file lacks updatedAt, so one of the keys isn't enough. The file in c2 holds both and
  // verifies the format although c1 still doesn't.
  home.file(".gemini/antigravity/brain/c1/task.md.metadata.json", R"({"artifactType":"task"})");
  EXPECT_FALSE(antigravity.detect(context)->verified);
  home.file(".gemini/antigravity/brain/c2/task.md.metadata.json", R"({"artifactType":"task","updatedAt":"x"})");
  EXPECT_TRUE(antigravity.detect(context)->verified);
  EXPECT_EQ(antigravity.stores(context).size(), 1u);  // brain only
}
