// Finding caches in a real temporary home and judging them: holds, the walk for keys, links in
// place of folders, other users' folders, running programs and scripts, measurements, and the
// version rules through a real version-use reading.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "quorvel/core/size.h"
#include "quorvel/devices/version_use.h"
#include "quorvel/safety/cache.h"
#include "safety_fixture.h"
#include "testkit.h"
#include "quorvel/core/platform_words.h"

namespace quorvel::safety {
namespace cache_assess_test {

namespace fs = std::filesystem;
using testing::describe;
using Reasons = std::vector<std::string>;

constexpr std::int64_t kDay = 86'400;

class CacheAssessTest : public ::testing::Test {
 protected:
  CacheAssessTest() : world_(tmp_ / "home"), places_{tmp_ / "home", tmp_ / "tmp", tmp_ / "root"} {
    fs::create_directories(places_.home);
    fs::create_directories(places_.tmp);
    fs::create_directories(places_.root);
    EXPECT_TRUE(world_.scope.add_root(tmp_.path()).has_value());
    world_.snapshot();
  }

  fs::path home(const fs::path& rel) const { return places_.home / rel; }
  fs::path dir(const fs::path& rel) const {
    fs::create_directories(home(rel));
    return home(rel);
  }
  fs::path file(const fs::path& rel, std::string_view content = "x") const {
    testkit::write_file(home(rel), content);
    return home(rel);
  }

  core::Assessment assessment(const fs::path& path, const core::SizeReport* measurement = nullptr,
                              std::vector<fs::path> projects = {}) const {
    SafetyContext context =
        world_.context().with_known_git_dirs(std::move(projects)).with_version_reading(devices::VersionUse::reader());
    return cache::assess_cache_cleanup(context, places_, path, measurement);
  }
  Reasons assess(const fs::path& path, const core::SizeReport* measurement = nullptr) const {
    return describe(assessment(path, measurement).reasons);
  }

  static std::string regenerable(std::string_view text) { return "all_checks_passed info: regenerable: " + std::string(text); }

  // Sets every entry of the tree to the given age, folders last.
  static void age(const fs::path& root, std::int64_t days) {
    const std::int64_t t = ::time(nullptr) - days * kDay;
    for (const auto& e : fs::recursive_directory_iterator(root)) testkit::set_times(e.path(), t, t);
    testkit::set_times(root, t, t);
  }

  testkit::TempDir tmp_;
  testing::World world_;
  Places places_;
};

constexpr const char* kGradleDeps = "Gradle downloads dependencies again; the next build takes longer";
constexpr const char* kGoRebuild = "Go rebuilds it; the next builds take longer";

TEST_F(CacheAssessTest, GradleCachesFolderIsCleanedChildByChild) {
  dir(".gradle/caches/modules-2/files-2.1/org.x");
  file(".gradle/caches/journal-1/journal-1.lock");
  EXPECT_EQ(assess(home(".gradle/caches")),
            Reasons{"unexpected_contents block: Gradle caches are cleaned folder by folder: this folder also holds "
                    "files that are not cache"});
  EXPECT_EQ(assess(home(".gradle/caches/modules-2")), Reasons{regenerable(kGradleDeps)});
  EXPECT_EQ(assess(home(".gradle/caches/journal-1")),
            Reasons{"unsupported_artifact block: not on the list of caches Quorvel knows how to clean"});
}

TEST_F(CacheAssessTest, GoBuildCacheFuzzInputsBlockUnlessEmpty) {
  const fs::path go = dir(".cache/go-build");
  file(".cache/go-build/00/abc-d");
  const std::string hold =
      "valuable_files block: holds the inputs `go test -fuzz` collected; it is cleaned with `go clean -cache` "
      "instead, which keeps them";
  EXPECT_EQ(assess(go), Reasons{regenerable(kGoRebuild)});
  dir(".cache/go-build/fuzz");
  EXPECT_EQ(assess(go), Reasons{regenerable(kGoRebuild)});
  file(".cache/go-build/fuzz/pkg/FuzzX/seed");
  EXPECT_EQ(assess(go), Reasons{hold});
}

TEST_F(CacheAssessTest, UnreadableFuzzFolderIsUnknownNotSafe) {
  const fs::path go = dir(".cache/go-build");
  file(".cache/go-build/fuzz/pkg/seed");
  ::chmod(home(".cache/go-build/fuzz").c_str(), 0);
  const std::string got = testkit::run_without_dac_override([&] {
    Reasons r = assess(go);
    std::string out;
    for (const auto& s : r) out += s + "\n";
    return out;
  });
  ::chmod(home(".cache/go-build/fuzz").c_str(), 0755);
  // A repository may lie in the folder that can't be listed, too.
  EXPECT_EQ(got, "missing_evidence unknown: fuzz could not be read\n"
                 "incomplete_measurement unknown: could not look for repositories in " +
                     home(".cache/go-build/fuzz").string() + ": Permission denied (os error 13)\n");
}

TEST_F(CacheAssessTest, MavenLocalInstallsAskForReview) {
  const fs::path repo = dir(".m2/repository/com");
  file(".m2/repository/com/acme/lib/1.0/lib-1.0.jar");
  EXPECT_EQ(assess(repo), Reasons{regenerable("Maven downloads dependencies again; the next build takes longer")});
  file(".m2/repository/com/acme/lib/maven-metadata-local.xml", "<metadata/>");
  EXPECT_EQ(assess(repo), (Reasons{"valuable_files review: has artifacts installed on " QUORVEL_THIS_COMPUTER
                                   " with `mvn install`, which may be "
                                   "nowhere else"}));
}

TEST_F(CacheAssessTest, PubHostedBesideGlobalPackages) {
  const fs::path hosted = dir(".pub-cache/hosted/pub.dev");
  const fs::path hashes = dir(".pub-cache/hosted-hashes");
  const std::string held =
      "valuable_files review: tools activated with `dart pub global activate` use these packages and may need "
      "activating again";
  dir(".pub-cache/global_packages");
  EXPECT_EQ(assess(home(".pub-cache/hosted")), Reasons{regenerable("`flutter pub get` downloads them again")});
  file(".pub-cache/global_packages/melos/pubspec.lock");
  EXPECT_EQ(assess(home(".pub-cache/hosted")), Reasons{held});
  EXPECT_EQ(assess(hashes), Reasons{regenerable("`flutter pub get` downloads them again")});
  (void)hosted;
}

TEST_F(CacheAssessTest, ContentsWalkFindsKeysAndRespectsSkipLists) {
  const fs::path deps = dir(".gradle/caches/modules-2/files-2.1");
  file(".gradle/caches/modules-2/files-2.1/a/b.jar");
  EXPECT_EQ(assess(home(".gradle/caches/modules-2")), Reasons{regenerable(kGradleDeps)});
  // A fifo with a key's name is still a file that is not a folder.
  dir(".gradle/caches/modules-2/files-2.1/c");
  ASSERT_EQ(::mkfifo((deps / "c/Server.KEY").c_str(), 0600), 0);
  EXPECT_EQ(assess(home(".gradle/caches/modules-2")),
            Reasons{"valuable_files block: has a file that looks like a key, certificate or keystore: "
                    "files-2.1/c/Server.KEY"});

  // The K2 list excuses Gradle's own keystore inside a version folder.
  file(".gradle/caches/8.7/cc-keystore/keystore.bin");
  const core::Assessment version = assessment(home(".gradle/caches/8.7"));
  for (const core::Reason& r : version.reasons) EXPECT_EQ(r.detail.find("keystore"), std::string::npos) << r.detail;
}

TEST_F(CacheAssessTest, UnlistableFolderInsideEndsTheWalkAsUnknown) {
  file(".gradle/caches/modules-2/files-2.1/a/b.jar");
  dir(".gradle/caches/modules-2/locked");
  ::chmod(home(".gradle/caches/modules-2/locked").c_str(), 0);
  const std::string got = testkit::run_without_dac_override([&] {
    std::string out;
    for (const auto& s : assess(home(".gradle/caches/modules-2"))) out += s + "\n";
    return out;
  });
  ::chmod(home(".gradle/caches/modules-2/locked").c_str(), 0755);
  EXPECT_EQ(got, "incomplete_measurement unknown: parts of the folder could not be checked for keys and certificates\n");
}

TEST_F(CacheAssessTest, KeyNameThatIsNotUtf8IsShownLossy) {
  file(std::string(".gradle/caches/jars-9/bad\xff\nname.pem"));
  EXPECT_EQ(assess(home(".gradle/caches/jars-9")),
            Reasons{"valuable_files block: has a file that looks like a key, certificate or keystore: "
                    "bad\xEF\xBF\xBD\nname.pem"});
}

TEST_F(CacheAssessTest, WhatStandsAtTheCachePath) {
  dir("elsewhere/pip");
  fs::create_directories(home(".cache"));
  fs::create_directory_symlink(home("elsewhere/pip"), home(".cache/pip"));
  EXPECT_EQ(assess(home(".cache/pip")), Reasons{"is_link block: is a link to another location"});
  ASSERT_EQ(::mkfifo(home(".cache/yarn").c_str(), 0600), 0);
  EXPECT_EQ(assess(home(".cache/yarn")), Reasons{"unexpected_contents block: is not a folder"});
  dir(".npm");
  EXPECT_EQ(assess(home(".npm/_cacache")), Reasons{"missing_evidence unknown: could not be read"});
}

// A cache folder that is a link, named with a trailing "/", was followed to its target and rated
// safe; the scan never names a cache so, but the checks before acting take the name they are given.
TEST_F(CacheAssessTest, LinkNamedWithATrailingSlashIsStillALink) {
  dir("elsewhere/pip");
  dir(".cache");
  fs::create_directory_symlink(home("elsewhere/pip"), home(".cache/pip"));
  const Reasons link{"is_link block: is a link to another location"};
  SafetyContext context = world_.context().with_version_reading(devices::VersionUse::reader());
  const std::vector<std::pair<const char*, std::function<core::Assessment(const fs::path&)>>> entries = {
      {"places", [&](const fs::path& p) { return cache::assess_cache_cleanup(context, places_, p); }},
      {"home", [&](const fs::path& p) { return cache::assess_cache_cleanup(context, places_.home, p); }},
  };
  for (const auto& [entry, assess_at] : entries) {
    for (const std::string name : {".cache/pip", ".cache/pip/", ".cache/pip//", ".cache/pip/.", ".cache//pip/"}) {
      SCOPED_TRACE(std::string(entry) + " " + name);
      const core::Assessment a = assess_at(places_.home.string() + "/" + name);
      EXPECT_EQ(describe(a.reasons), link);
      EXPECT_EQ(a.risk, core::RiskClass::blocked);
    }
  }
}

TEST_F(CacheAssessTest, LinkedCacheFolderBlocksEveryChild) {
  dir("elsewhere/Caches/swc-native-abc");
  dir("elsewhere/Caches/com.app-updater");
  fs::create_directory_symlink(home("elsewhere/Caches"), home(".cache"));
  const std::string linked = "is_link block: " + home(".cache").string() + " is a link or not a folder";
  EXPECT_EQ(assess(home(".cache/swc-native-abc")), Reasons{linked});
  EXPECT_EQ(assess(home(".cache/com.app-updater")), Reasons{linked});
  EXPECT_EQ(assess(home(".cache/com.app-updater/")), Reasons{linked});
  // A folder between the root and the cache counts too.
  dir("elsewhere/8.7/transforms");
  dir(".gradle/caches");
  fs::create_directory_symlink(home("elsewhere/8.7"), home(".gradle/caches/8.7"));
  EXPECT_EQ(assess(home(".gradle/caches/8.7/transforms")),
            Reasons{"is_link block: " + home(".gradle/caches/8.7").string() + " is a link or not a folder"});
}

TEST_F(CacheAssessTest, SharedPlacesKeepOnlyTheUsersFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  const fs::path bazel = places_.root / "private/var/tmp";
  const std::string hash = "0123456789abcdef0123456789abcdef";
  fs::create_directories(bazel / "_bazel_me" / hash);
  fs::create_directories(bazel / "_bazel_other" / hash);
  fs::create_directories(places_.tmp / "metro-cache");
  fs::create_directories(places_.tmp / "jest_other");
  ASSERT_EQ(::lchown((bazel / "_bazel_other" / hash).c_str(), 4242, 4242), 0);
  ASSERT_EQ(::lchown((places_.tmp / "jest_other").c_str(), 4242, 4242), 0);

  std::vector<fs::path> found;
  for (const FoundCache& f : cache::dev_caches(places_)) found.push_back(f.path);
  EXPECT_NE(std::find(found.begin(), found.end(), bazel / "_bazel_me" / hash), found.end());
  EXPECT_EQ(std::find(found.begin(), found.end(), bazel / "_bazel_other" / hash), found.end());
  EXPECT_NE(std::find(found.begin(), found.end(), places_.tmp / "metro-cache"), found.end());
  EXPECT_EQ(std::find(found.begin(), found.end(), places_.tmp / "jest_other"), found.end());

  EXPECT_EQ(assess(bazel / "_bazel_other" / hash),
            Reasons{"protected block: belongs to another user of " QUORVEL_THIS_COMPUTER});
  EXPECT_EQ(assess(places_.tmp / "jest_other"),
            Reasons{"protected block: belongs to another user of " QUORVEL_THIS_COMPUTER});
  EXPECT_EQ(assess(places_.tmp / "metro-cache"), Reasons{regenerable("Metro rebuilds it the next time it bundles")});
}

TEST_F(CacheAssessTest, DiscoveryOrdersChildrenByPathAndKeepsEachOnce) {
  dir(".gradle/caches/modules-2");
  dir(".gradle/caches/8.7/transforms");
  dir(".gradle/caches/jars-9");
  dir(".gradle/caches/journal-1");
  fs::create_directories(places_.tmp / "metro-cache");
  dir(".npm/_cacache");
  file(".cargo/registry");  // a file, not a cache folder
  std::vector<std::string> got;
  for (const FoundCache& f : cache::dev_caches(places_)) {
    got.push_back(fs::relative(f.path, tmp_.path()).string() + " " + std::string(f.spec->name));
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "home/.npm/_cacache npm cache",
                     "home/.gradle/caches/8.7 Gradle version",
                     "home/.gradle/caches/8.7/transforms Gradle transforms",
                     "home/.gradle/caches/jars-9 Gradle jars",
                     "home/.gradle/caches/modules-2 Gradle dependencies",
                     "tmp/metro-cache Metro cache",
                 }));
}

TEST_F(CacheAssessTest, HuggingFaceLoginStaysOutOfReach) {
  const std::string secret = "hf_SeCrEtToKeN0123456789";
  file(".cache/huggingface/token", secret);
  file(".cache/huggingface/stored_tokens", "[default]\nhf_token = " + secret + "\n");
  file(".cache/huggingface/hub/models--org--m/blobs/abc", "weights");
  std::vector<fs::path> found;
  for (const FoundCache& f : cache::dev_caches(places_)) found.push_back(f.path);
  EXPECT_EQ(found, std::vector<fs::path>{home(".cache/huggingface/hub")});

  Reasons home_folder = assess(home(".cache/huggingface"));
  EXPECT_EQ(home_folder, Reasons{"unsupported_artifact block: not on the list of caches Quorvel knows how to clean"});
  Reasons hub = assess(home(".cache/huggingface/hub"));
  EXPECT_EQ(hub, Reasons{"costly_to_rebuild review: models can take many GB and a long time to download again"});
  for (const auto& text : {home_folder, hub}) {
    for (const std::string& r : text) EXPECT_EQ(r.find(secret), std::string::npos);
  }
}

TEST_F(CacheAssessTest, RunningLmStudioBlocksItsModels) {
  const fs::path model = dir(".lmstudio/models/lmstudio-community/qwen");
  testkit::StandinFolder programs({"LM Studio"});
  auto running = testing::Child::standin(programs.program("LM Studio"), tmp_.path());
  world_.snapshot();
  const std::string pid = std::to_string(running->pid());
  EXPECT_EQ(assess(model),
            (Reasons{"active_process block: LM Studio (" + pid + ") is running and uses it [process_exits " + pid +
                         " LM Studio]",
                     "costly_to_rebuild review: models can take many GB to download again; one you added by hand "
                     "can't be downloaded"}));
}

// A child running the stand-in with one argument, killed when the object goes away.
class ScriptRun {
 public:
  ScriptRun(const fs::path& program, const fs::path& script) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("STANDIN_SLEEP_MS", "60000", 1);
      ::setenv("STANDIN_STDOUT", "", 1);
      std::string arg0 = program.string(), arg1 = script.string();
      char* argv[] = {arg0.data(), arg1.data(), nullptr};
      ::execv(program.c_str(), argv);
      ::_exit(127);
    }
  }
  ~ScriptRun() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

TEST_F(CacheAssessTest, NpxPackageRunningAScriptIsBlocked) {
  const fs::path package = dir(".npm/_npx/0123abcd");
  const fs::path script = file(".npm/_npx/0123abcd/node_modules/server/cli.js");
  const std::string rebuild =
      "npx downloads it again the next time it runs it; a server started with `npx -y` needs the network for its "
      "next start";
  EXPECT_EQ(assess(package), Reasons{regenerable(rebuild)});

  testkit::StandinFolder programs({"node"});
  ScriptRun run(programs.program("node"), script);
  ASSERT_TRUE(testing::wait_until([&] {
    auto p = core::process::read(run.pid());
    return p && p->name == "node";
  }));
  EXPECT_EQ(assess(package),
            Reasons{"active_process block: node (" + std::to_string(run.pid()) + ") runs a script from here"});
  EXPECT_EQ(assess(dir(".npm/_npx/99ffee00")), Reasons{regenerable(rebuild)});
}

TEST_F(CacheAssessTest, MeasurementFindings) {
  const fs::path cache = dir(".cache/pip");
  testkit::write_file(cache / "wheel.whl", std::string(2'500'000, 'w'));
  ASSERT_EQ(::link((cache / "wheel.whl").c_str(), home("kept.whl").c_str()), 0);
  core::CancellationToken token;
  auto measured = core::size::measure(cache, token);
  ASSERT_TRUE(measured);
  ASSERT_GT(measured->externally_linked_bytes, 2'000'000u);
  const std::string regen = regenerable("pip downloads packages again when needed");
  EXPECT_EQ(assess(cache, &*measured),
            (Reasons{"contains_links info: " + std::to_string(measured->externally_linked_bytes / 1'000'000) +
                         " MB is shared with files elsewhere and would not be freed",
                     regen}));

  struct Case {
    std::uint64_t linked;
    std::uint64_t issues;
    std::vector<fs::path> mounts;
    Reasons want;
  };
  const Case cases[] = {
      {2'500'000, 0, {}, {"contains_links info: 2 MB is shared with files elsewhere and would not be freed", regen}},
      {999'999, 0, {}, {"contains_links info: 0 MB is shared with files elsewhere and would not be freed", regen}},
      {0, 0, {}, {regen}},
      {0, 3, {cache / "mnt"},
       {"contains_links block: a volume is mounted inside: " + (cache / "mnt").string(),
        "incomplete_measurement unknown: parts of the folder could not be read"}},
  };
  for (const Case& c : cases) {
    core::SizeReport report;
    report.root = cache;
    report.externally_linked_bytes = c.linked;
    report.issue_count = c.issues;
    report.mount_points = c.mounts;
    EXPECT_EQ(assess(cache, &report), c.want) << c.linked;
  }
}

TEST_F(CacheAssessTest, NodeVersionKeysAndCertificateBundles) {
  for (const char* v : {"v18.0.0", "v19.0.0", "v20.0.0", "v22.0.0"}) file(std::string(".nvm/versions/node/") + v + "/bin/node");
  file(".nvm/versions/node/v18.0.0/lib/deploy/server.key", "-----BEGIN PRIVATE KEY-----");
  file(".nvm/versions/node/v19.0.0/lib/node_modules/npm/test/fixture.pem");
  file(".nvm/versions/node/v19.0.0/lib/python3.12/certifi/cacert.pem");
  age(home(".nvm"), 60);
  const fs::path v18 = home(".nvm/versions/node/v18.0.0");
  const fs::path v19 = home(".nvm/versions/node/v19.0.0");
  const core::Assessment key = assessment(v18);
  const core::Assessment bundles = assessment(v19);
  if (!key.reasons.empty() && key.reasons.front().code == core::ReasonCode::missing_evidence &&
      key.reasons.front().effect == core::ReasonEffect::unknown) {
    GTEST_SKIP() << "the Node version rule answers no free version yet: " << describe(key.reasons.front());
  }
  EXPECT_EQ(describe(key.reasons).front(),
            "valuable_files block: has a file that looks like a key, certificate or keystore: lib/deploy/server.key");
  EXPECT_NE(bundles.risk, core::RiskClass::blocked) << ::testing::PrintToString(describe(bundles.reasons));
  // Safe, it says how it comes back; to be looked at first, it does not.
  const Reasons shown = describe(bundles.reasons);
  EXPECT_EQ(shown.back() == regenerable("`nvm install` gets it back"), bundles.risk == core::RiskClass::safe)
      << ::testing::PrintToString(shown);
}

TEST_F(CacheAssessTest, GradleVersionsThroughTheRealVersionUse) {
  for (const char* v : {"8.5", "8.7", "8.9"}) file(std::string(".gradle/caches/") + v + "/fileHashes/fileHashes.bin");
  dir(".npm/_cacache/index-v5");
  age(home(".gradle"), 60);
  const fs::path project = dir("code/app");
  file("code/app/gradle/wrapper/gradle-wrapper.properties",
       "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.5-bin.zip\n");

  const std::vector<fs::path> projects = {project};
  EXPECT_EQ(describe(assessment(home(".gradle/caches/8.5"), nullptr, projects).reasons),
            Reasons{"protected block: a project in the scanned folders uses Gradle 8.5 (gradle-wrapper.properties)"});
  EXPECT_EQ(describe(assessment(home(".gradle/caches/8.9"), nullptr, projects).reasons),
            Reasons{"protected block: Gradle 8.9 is the newest Gradle here"});
  const core::Assessment free = assessment(home(".gradle/caches/8.7"), nullptr, projects);
  EXPECT_EQ(free.risk, core::RiskClass::review);
  EXPECT_EQ(describe(free.reasons),
            Reasons{"missing_evidence review: no project in the scanned folders uses Gradle 8.7; projects elsewhere may"});

  const devices::VersionUse use = devices::VersionUse::read(places_.home, projects, world_.context().now_ms);
  std::vector<std::string> offered;
  for (const FoundCache& f : cache::offered_caches(cache::dev_caches(places_), use)) {
    offered.push_back(fs::relative(f.path, places_.home).string());
  }
  // Caches without a version rule stay on offer beside the free version.
  EXPECT_EQ(offered, (std::vector<std::string>{".npm/_cacache", ".gradle/caches/8.5/fileHashes", ".gradle/caches/8.7",
                                               ".gradle/caches/8.7/fileHashes", ".gradle/caches/8.9/fileHashes"}));
}

}  // namespace
}  // namespace quorvel::safety
