// Go's caches with the real go program linked into a temporary system root, GOCACHE, GOMODCACHE
// and HOME pointed into the temporary tree; one stand-in go for what go is run with.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "quorvel/tools/golang.h"
#include "tools_fixture.h"

namespace quorvel::tools::golang {
namespace golang_test {

using test::ids;

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::ToolRoot;

// A fixed clock handed to discover(), so no result depends on when the tests run.
constexpr std::int64_t kNowMs = 1704844800000;
// The step in which OneBlockEitherSideOfTheLimit grows its file; that test's assertions also check
// that measure() moves by no more than this per step.
constexpr std::uint64_t kBlock = 4096;

// The limit itself counts as enough: 999,999 bytes are refused and 1,000,000 are offered.
TEST(GoBuildCacheSize, OfferedFromOneMillionBytes) {
  const struct {
    std::uint64_t bytes;
    bool offered;
  } cases[] = {{0, false}, {999'999, false}, {1'000'000, true}, {1'000'001, true}};
  for (const auto& c : cases) EXPECT_EQ(offers_build_cache(c.bytes), c.offered) << c.bytes;
}

// Each test lays out folders under `trees`, names them with caches() and then calls run(), which
// asks the linked go where its caches are. The variables must be set before run(), since go reads
// them when it starts.
class GoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once and keeps the test body from running, so no test meets
    // a root without go.
    if (!fs::exists("/usr/bin/go")) GTEST_SKIP() << "go is not installed (golang-go)";
    root.link_real("go", "/usr/bin/go");
  }

  fs::path home() const { return root.dir() / "home"; }
  fs::path default_cache() const { return home() / ".cache/go-build"; }

  // Points GOCACHE and GOMODCACHE at `cache` and `modcache` for the rest of the test.
  void caches(const fs::path& cache, const fs::path& modcache) {
    // emplace destroys the ScopedEnv already held before it builds the next one, so a second call
    // in one test never has two of them alive for the same variable.
    cache_env.emplace("GOCACHE", cache.native());
    modcache_env.emplace("GOMODCACHE", modcache.native());
  }

  std::vector<ToolEntry> run() { return discover(token, kNowMs); }

  ToolRoot root;
  testkit::TempDir trees{"quorvel-go"};
  // A null value leaves the variable unset, which keeps flags from the machine running the tests
  // away from go.
  ScopedEnv no_flags{"GOFLAGS", nullptr};
  ScopedEnv no_toolchain{"GOTOOLCHAIN", nullptr};
  // Empty until a test knows its paths. Declared after the folders, so the variables are dropped
  // before the trees they point into.
  std::optional<ScopedEnv> cache_env, modcache_env;
  core::CancellationToken token;
};

TEST_F(GoTest, BuildCacheOutsideTheDefaultFolder) {
  auto cache = trees.dir("cache");
  trees.file_of_size("cache/00/a-d", 2'000'000);
  // The module cache folder is never created, so the build cache is the one possible item.
  caches(cache, trees / "no-modcache");
  auto items = run();
  ASSERT_EQ(ids(items), (std::vector<std::string>{"go:cache"}));
  const auto& e = items[0];
  EXPECT_EQ(e.tool, "go");
  EXPECT_EQ(e.label, "Go build cache");
  EXPECT_EQ(e.path, cache);
  // Compared with measure() and not with 2,000,000, because what is measured can include folders
  // and whole disk blocks.
  EXPECT_EQ(e.bytes, measure(cache, token));
  EXPECT_EQ(e.fingerprint, cache.native());
  EXPECT_FALSE(e.last_used_ms);
  ASSERT_TRUE(e.action);
  EXPECT_TRUE(std::holds_alternative<GoCleanCache>(e.action->value));
  EXPECT_EQ(e.assessment.risk, core::RiskClass::review);
  ASSERT_EQ(e.assessment.reasons.size(), 1u);
  EXPECT_EQ(e.assessment.reasons[0].code, core::ReasonCode::official_cleanup_only);
  EXPECT_EQ(e.assessment.reasons[0].detail,
            "removed with `go clean -cache`, which keeps what `go test -fuzz` collected; Go rebuilds it, so the next "
            "builds take longer");
}

TEST_F(GoTest, DefaultBuildCacheIsTheCataloguesUnlessItHoldsFuzzData) {
  auto cache = default_cache();
  fs::create_directories(cache / "00");
  // Three times the limit, so an empty result comes from where the cache lies and not from its
  // size.
  testkit::write_file(cache / "00/a-d", std::string(3'000'000, 'x'));
  caches(cache, trees / "no-modcache");
  EXPECT_TRUE(run().empty());

  fs::create_directories(cache / "fuzz");  // an empty fuzz folder is no fuzz data
  EXPECT_TRUE(run().empty());

  testkit::write_file(cache / "fuzz/pkg/FuzzX/corpus", std::string(1'500'000, 'f'));
  auto items = run();
  ASSERT_EQ(ids(items), (std::vector<std::string>{"go:cache"}));
  // The fuzz data makes the folder an item, yet its bytes are taken off the total because the
  // cleanup leaves them in place.
  EXPECT_EQ(items[0].bytes, measure(cache, token) - measure(cache / "fuzz", token));
  // About 3,000,000 bytes plus some overhead; with the fuzz file counted it would be over
  // 4,500,000.
  EXPECT_LT(items[0].bytes, 3'100'000u);

  // The same folder named another way is still the default one.
  caches(home() / "./.cache//go-build/", trees / "no-modcache");
  // With the fuzz data gone, the result is empty only if the odd spelling is recognised as the
  // default folder; compared as plain text, its 3,000,000 bytes would be offered.
  fs::remove_all(cache / "fuzz");
  EXPECT_TRUE(run().empty());
}

TEST_F(GoTest, FuzzDataIsNotCounted) {
  auto cache = trees.dir("cache");
  trees.file_of_size("cache/00/a-d", 600'000);
  // Together the two files pass the limit, but without the fuzz data 600,000 bytes remain.
  trees.file_of_size("cache/fuzz/pkg/FuzzX/corpus", 2'000'000);
  caches(cache, trees / "no-modcache");
  EXPECT_TRUE(run().empty());  // what `go clean -cache` frees is under the limit
}

TEST_F(GoTest, OneBlockEitherSideOfTheLimit) {
  auto cache = trees.dir("cache");
  auto file = trees.file("cache/00/a-d");
  caches(cache, trees / "no-modcache");
  // What the folders and an empty file already take up, which depends on the file system.
  std::uint64_t base = measure(cache, token);
  // Rounds up to the first block count that reaches the limit. With a limit of 1,000,000 and a
  // base of 12,288 this gives 242: 241 blocks make 999,424 bytes and 242 make 1,003,520.
  std::uint64_t blocks = (kMinBuildCacheBytes - base + kBlock - 1) / kBlock;

  trees.file_of_size("cache/00/a-d", (blocks - 1) * kBlock);
  ASSERT_LT(measure(cache, token), kMinBuildCacheBytes);
  // One more block must cross the limit, or the two halves of the test would not be neighbours.
  ASSERT_GT(measure(cache, token) + kBlock, kMinBuildCacheBytes);
  EXPECT_TRUE(run().empty());

  trees.file_of_size("cache/00/a-d", blocks * kBlock);
  ASSERT_GE(measure(cache, token), kMinBuildCacheBytes);
  EXPECT_EQ(ids(run()), (std::vector<std::string>{"go:cache"}));
}

TEST_F(GoTest, ACacheNamedWithALineFeedAndInvalidUtf8) {
  // The literal is split because a hex escape takes in every hex digit that follows, and the `c`
  // of `che` is one.
  auto cache = trees.dir("go\nca\xff" "che");
  trees.file_of_size(cache / "00/a-d", 1'200'000);
  caches(cache, trees / "no-modcache");
  auto items = run();
  ASSERT_EQ(ids(items), (std::vector<std::string>{"go:cache"}));
  EXPECT_EQ(items[0].path, cache);
  // The path keeps the raw byte, while the fingerprint holds U+FFFD in its place, so the two
  // differ here.
  EXPECT_EQ(items[0].fingerprint, (trees / "go\nca\xEF\xBF\xBD" "che").native());
}

TEST_F(GoTest, CacheSwitchedOff) {
  trees.file_of_size("home/go/pkg/mod/x/y", 10);
  // `off` is no absolute path, so there is no folder to measure.
  cache_env.emplace("GOCACHE", "off");
  EXPECT_TRUE(run().empty());
}

TEST_F(GoTest, ModuleCache) {
  auto mod = trees.dir("mod");
  caches(trees / "no-cache", mod);
  EXPECT_TRUE(run().empty());  // empty

  trees.file("mod/cache/download/example.com/m/@v/v1.0.0.zip", "zip");
  // Go leaves its module files read-only; a folder without write permission must still be measured
  // and offered.
  chmod((mod / "cache").c_str(), 0555);
  auto items = run();
  ASSERT_EQ(ids(items), (std::vector<std::string>{"go:modcache"}));
  const auto& e = items[0];
  EXPECT_EQ(e.label, "Go module cache");
  EXPECT_EQ(e.path, mod);
  EXPECT_EQ(e.bytes, measure(mod, token));
  EXPECT_GT(e.bytes, 0u);
  EXPECT_EQ(e.fingerprint, mod.native());
  EXPECT_TRUE(std::holds_alternative<GoCleanModcache>(e.action->value));
  // One reason more than the build cache has, since these files have to be downloaded again.
  ASSERT_EQ(e.assessment.reasons.size(), 2u);
  EXPECT_EQ(e.assessment.reasons[0].detail,
            "removed with `go clean -modcache`; Go downloads modules again when a build needs them");
  EXPECT_EQ(e.assessment.reasons[1].code, core::ReasonCode::costly_to_rebuild);
  EXPECT_EQ(e.assessment.reasons[1].detail,
            "Go makes these files read-only, so they are removed with Go's own command and can't be put back from the "
            "Trash");
  EXPECT_EQ(e.assessment.risk, core::RiskClass::review);
}

TEST_F(GoTest, BothCachesInOrder) {
  trees.file_of_size("cache/00/a-d", 1'200'000);
  trees.file("mod/m/f", "x");
  caches(trees / "cache", trees / "mod");
  EXPECT_EQ(ids(run()), (std::vector<std::string>{"go:cache", "go:modcache"}));
}

TEST_F(GoTest, UnlistableModuleCache) {
  auto mod = trees.dir("mod");
  trees.file("mod/m/f", "x");
  caches(trees / "no-cache", mod);
  chmod(mod.c_str(), 0);
  // Root may read a folder of mode 0, so the look is made without that right. The ids come back
  // joined in one string, and an empty string means no items.
  auto seen = testkit::run_without_dac_override([&] {
    std::string out;
    for (const auto& id : ids(run())) out += id + ";";
    return out;
  });
  chmod(mod.c_str(), 0755);
  EXPECT_EQ(seen, "");
}

TEST_F(GoTest, ACacheThatIsNoFolder) {
  auto fifo = trees / "fifo";
  // Opening a FIFO that has no writer blocks, so a check that opened it would hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  trees.file_of_size("file", 2'000'000);
  caches(fifo, trees / "file");
  EXPECT_TRUE(run().empty());
}

TEST_F(GoTest, NoGoNoItems) {
  // Both variables name a folder that is large enough, so the missing program is the sole reason
  // for the empty result.
  fs::remove(root.bin() / "go");
  trees.file_of_size("cache/00/a-d", 2'000'000);
  caches(trees / "cache", trees / "cache");
  EXPECT_TRUE(run().empty());
}

// A stand-in go records how it is run and answers what a real go would not.
TEST(GoSettings, RunLocallyAndOnlyAbsolutePathsCount) {
  ToolRoot root;
  ScopedEnv vars{"STANDIN_RECORD_VARS", "GOTOOLCHAIN,LC_ALL"};
  auto go = root.standin("go");
  // The spaces and the line feed around the path must be trimmed before it is judged absolute.
  root.rule({"go", "env GOCACHE", "0", "  /abs/cache \\n"});
  root.rule({"go", "env GOMODCACHE", "0", "relative/mod\\n"});
  // The answer is a good absolute path, so it is the exit code 2 that rejects it.
  root.rule({"go", "env GOPATH", "2", "/abs/gopath\\n"});
  core::CancellationToken token;
  EXPECT_EQ(setting(go, "GOCACHE", token), fs::path("/abs/cache"));
  EXPECT_EQ(setting(go, "GOMODCACHE", token), std::nullopt);
  EXPECT_EQ(setting(go, "GOPATH", token), std::nullopt);  // failed
  auto runs = root.runs();
  // Each setting() call starts go once, including those whose answer is rejected.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"env", "GOCACHE"}));
  // GOTOOLCHAIN=local stops go from fetching or switching to another toolchain just to answer a
  // question.
  EXPECT_EQ(runs[0].vars, (std::vector<std::string>{"GOTOOLCHAIN=local", "LC_ALL=C"}));
}

}  // namespace
}  // namespace quorvel::tools::golang
