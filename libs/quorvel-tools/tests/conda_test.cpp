// Conda items on fixture installations in a temporary home and system root: which folders count
// as installations, the package caches either side of the size limit, which environments are
// offered (names, links, conda-meta, the times of their bin folders, the projects' environment
// files) and the environment-file reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "quorvel/tools/conda.h"
#include "quorvel/tools/runner.h"
#include "tools_fixture.h"

namespace quorvel::tools::conda {
namespace conda_test {

namespace fs = std::filesystem;
using core::ReasonCode;
using core::RiskClass;
using test::ToolRoot;

// 2027-01-15 08:00:00 UTC, later than every file the tests make.
constexpr std::int64_t kNowMs = 1'800'000'000'000;
// Fixture times are handed to `set_times` in whole seconds, while `discover` takes milliseconds,
// so offsets in days are worked out in seconds from kNowSeconds.
constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kNowSeconds = kNowMs / 1000;

// Folder iteration comes in no promised order, so tests that care about which items exist compare
// sorted ids. Repeats are kept, so an item offered twice fails the comparison.
std::vector<std::string> sorted_ids(const std::vector<ToolEntry>& items) {
  std::vector<std::string> out;
  for (const auto& e : items) out.push_back(e.id);
  std::sort(out.begin(), out.end());
  return out;
}

// The cases pin down a line reader, not a YAML parser. The key has to be `name:` in lower case at
// the very start of a line, and the first line with a non-empty value wins. Quotes come off the
// ends without being paired: `"'both'"` gives `both`, and `"half` gives `half`, while a quote
// inside the value stays.
TEST(CondaReaders, EnvName) {
  const struct {
    const char* text;
    std::optional<std::string> name;
  } cases[] = {
      {"name: data\ndependencies:\n  - python=3.11\n", "data"},
      {"name: \"quoted\"\n", "quoted"},
      {"name:'single'  \r\n", "single"},
      {"name: \"'both'\"", "both"},
      {"name: \"half", "half"},
      {"name: in\"side", "in\"side"},
      {"name:a:b", "a:b"},
      {"channels:\n  - conda-forge\nname: later\r\nname: not-this\n", "later"},
      {"name:\nname: second\n", "second"},  // an empty value declares nothing; the next line may
      {"name: ''\nname: \"\"\n", std::nullopt},
      {"name:   \n", std::nullopt},
      {"  name: indented\n", std::nullopt},
      {"\tname: tabbed", std::nullopt},
      {"Name: upper", std::nullopt},
      {"names: plural", std::nullopt},
      {"# name: commented", std::nullopt},
      {"", std::nullopt},
  };
  // The comparison is between optionals, so a reader that returned an empty string where nothing
  // is declared would fail. The text itself is the label, as the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(env_name(c.text), c.name) << c.text;
}

// The limit is decimal and inclusive: 1'000'000 bytes are listed and 999'999 are not.
TEST(CondaReaders, ListedFromOneMillionBytes) {
  EXPECT_FALSE(listed(0));
  EXPECT_FALSE(listed(999'999));
  EXPECT_TRUE(listed(1'000'000));
  EXPECT_TRUE(listed(1'000'001));
}

// Links are judged as links, whatever they lead to, so even those to an existing file or folder
// are not real. The last case looks up a name below a regular file, which fails with ENOTDIR
// instead of ENOENT and must still come back as false.
TEST(CondaReaders, RealIsTheEntryItself) {
  testkit::TempDir t("quorvel-conda");
  auto file = t.file("f", "x");
  auto folder = t.dir("d");
  EXPECT_TRUE(real(file));
  EXPECT_TRUE(real(folder));
  EXPECT_FALSE(real(t.symlink("to-file", file)));
  EXPECT_FALSE(real(t.symlink("to-folder", folder)));
  EXPECT_FALSE(real(t.symlink("dangling", t / "nothing")));
  EXPECT_FALSE(real(t / "missing"));
  EXPECT_FALSE(real(file / "below-a-file"));
}

// Repositories are read in the order given, and within one the .yml spelling comes before .yaml.
// Folder `a` therefore gives alpha then beta, and `d` gives alpha again, since names are not
// merged.
TEST(CondaProjectEnvs, NamesInRepositoryOrderWithRepeats) {
  testkit::TempDir t("quorvel-conda");
  t.file("a/environment.yml", "name: \"alpha\"\n");
  t.file("a/environment.yaml", "name: 'beta'\r\n");
  t.dir("b");
  // Neither `name` line declares anything, one being indented and the other empty, so `c` adds no
  // element, not even an empty string.
  t.file("c/environment.yaml", "  name: indented\nname:\nchannels: []\n");
  t.file("d/environment.yml", "name: alpha\n");
  t.symlink("e/environment.yml", t / "nowhere");  // a dangling link is a missing file
  auto got = project_envs({t / "a", t / "b", t / "c", t / "d", t / "e", t / "gone"});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (std::vector<std::string>{"alpha", "beta", "alpha"}));
}

TEST(CondaProjectEnvs, AFileThatCantBeReadEndsTheReading) {
  testkit::TempDir t("quorvel-conda");
  t.file("ok/environment.yml", "name: fine\n");
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that opened it
  // plainly would hang this test instead of failing it.
  auto fifo = t / "fifo/environment.yml";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  t.dir("folder/environment.yaml");
  // Unlike a dangling link, a link to something that exists is followed to judge its type.
  // /dev/zero has no end, so reading it until end of file would not finish. The expected error
  // names the link, not the device.
  t.symlink("zero/environment.yml", "/dev/zero");
  // In UTF-8 the byte 0xe9 opens a three-byte sequence, and a newline can't continue it, so the
  // text is invalid.
  t.file("latin1/environment.yml", "name: caf\xe9\n");
  // Growing the file by `resize_file` gives the smallest size over the limit without writing that
  // much data.
  fs::resize_file(t.file("huge/environment.yml", "name: big\n"), kMaxEnvFileBytes + 1);

  const struct {
    const char* repo;
    std::string error;
  } cases[] = {
      // A FIFO is never waited on.
      {"fifo", (t / "fifo/environment.yml").native() + ": not a regular file"},
      {"folder", (t / "folder/environment.yaml").native() + ": not a regular file"},
      {"zero", (t / "zero/environment.yml").native() + ": not a regular file"},
      {"latin1", (t / "latin1/environment.yml").native() + ": stream did not contain valid UTF-8"},
      {"huge", (t / "huge/environment.yml").native() + ": file too large"},
  };
  for (const auto& c : cases) {
    // The readable repository comes first, so its name has already been read when the second one
    // fails. The result must be the error alone, not the names gathered up to then.
    auto got = project_envs({t / "ok", t / c.repo});
    ASSERT_FALSE(got) << c.repo;
    EXPECT_EQ(got.error(), c.error);
  }
}

// A home and a system root with conda installations, their package caches and environments.
class CondaTest : public ::testing::Test {
 protected:
  // The home folder is passed to `discover` as an argument, while system-wide places such as /opt
  // are planted below `root.root()`.
  fs::path home() const { return root.dir() / "home"; }

  // An installation at `folder` whose bin/conda is a regular file.
  fs::path install(const fs::path& folder) const {
    testkit::write_file(folder / "bin/conda", "#!/bin/sh\n");
    return folder;
  }
  // An environment of `bytes` in data (plus its folders) with conda-meta; its bin folder and the
  // file in it used `days_ago` days ago, or no bin folder at all.
  fs::path env(const fs::path& folder, std::uint64_t bytes, std::optional<std::int64_t> days_ago) const {
    // conda-meta marks a folder as an environment; the `no-meta` folder in
    // WhichEnvironmentsAreOffered is left out for lack of it.
    fs::create_directories(folder / "conda-meta");
    write_sized(folder / "lib/data", bytes);
    // The optional is tested, not the number, so 0 days still makes a bin folder. A negative
    // number puts the times after kNowMs. For 31 days the time is 1'800'000'000 - 31 * 86'400 =
    // 1'797'321'600.
    if (days_ago) {
      testkit::write_file(folder / "bin/python", "");
      std::int64_t when = kNowSeconds - *days_ago * kDay;
      testkit::set_times(folder / "bin/python", when, when);
      // The folder's times are set last, because creating a file inside it moves its modification
      // time to the present.
      testkit::set_times(folder / "bin", when, when);
    }
    return folder;
  }
  // The bytes are really written instead of leaving a hole, so the file takes up blocks on disk as
  // well as having the length.
  static void write_sized(const fs::path& file, std::uint64_t bytes) {
    testkit::write_file(file, std::string(bytes, 'c'));
  }

  std::vector<ToolEntry> discover(const std::vector<fs::path>& repos = {}) const {
    return conda::discover(home(), repos, token, kNowMs);
  }

  ToolRoot root;
  testkit::TempDir projects{"quorvel-conda-projects"};
  core::CancellationToken token;
};

// The three refused folders get the same large cache and old environment as the accepted one, so
// their bin/conda is all that can keep them out.
TEST_F(CondaTest, InstallationsAreFoldersWithTheirOwnBinConda) {
  auto real_one = install(home() / "miniconda3");
  write_sized(real_one / "pkgs/p.tar.bz2", 2'000'000);
  env(real_one / "envs/old", 2'000'000, std::nullopt);

  // bin/conda a link, missing, or a folder: not an installation, whatever it holds.
  auto linked = home() / "anaconda3";
  testkit::write_file(linked / "bin/conda-real", "");
  // The link's target is relative to its own folder and does exist, so the refusal is due to
  // bin/conda being a link and not to its leading nowhere.
  fs::create_symlink("conda-real", linked / "bin/conda");
  auto missing = home() / "miniforge3";
  auto folder = home() / "mambaforge";
  fs::create_directories(folder / "bin/conda");
  for (const auto& f : {linked, missing, folder}) {
    write_sized(f / "pkgs/p.tar.bz2", 2'000'000);
    env(f / "envs/old", 2'000'000, std::nullopt);
  }
  // An installation folder reached through a link still counts.
  auto elsewhere = install(root.dir() / "elsewhere/miniconda3");
  write_sized(elsewhere / "pkgs/p.tar.bz2", 2'000'000);
  fs::create_directories(root.root() / "opt");
  // The expected id is built from the path under opt, not from the folder the link leads to.
  fs::create_symlink(elsewhere, root.root() / "opt/miniconda3");

  auto items = discover();
  auto sys = root.root() / "opt/miniconda3";
  EXPECT_EQ(sorted_ids(items), (std::vector<std::string>{"conda:env:" + (real_one / "envs/old").native(),
                                                          "conda:pkgs:" + real_one.native(),
                                                          "conda:pkgs:" + sys.native()}));
  // The home folder's installations come first, each with its cache before its environments.
  ASSERT_EQ(items.size(), 3u);
  // Checking positions 0 and 2 is enough: the sorted comparison above leaves only the environment
  // for position 1.
  EXPECT_EQ(items[0].id, "conda:pkgs:" + real_one.native());
  EXPECT_EQ(items[2].id, "conda:pkgs:" + sys.native());
}

TEST_F(CondaTest, PackageCacheEitherSideOfTheLimit) {
  // Two installations under the root whose caches differ by one 4 KiB block around 1,000,000.
  auto over = install(root.root() / "opt/miniconda3");
  auto under = install(root.root() / "opt/anaconda3");
  // These are 244 and 243 blocks of 4096 bytes. Even the larger file is below the limit by itself,
  // so what `measure` counts beyond the data decides. With a 4096-byte folder the totals are
  // 1'003'520 and 999'424.
  write_sized(over / "pkgs/p", 999'424);
  write_sized(under / "pkgs/p", 995'328);
  auto over_bytes = measure(over / "pkgs", token);
  auto under_bytes = measure(under / "pkgs", token);
  // These assertions check the assumption about block sizes on the file system in use, and stop
  // the test before `discover` is judged on it. The subtraction is unsigned and can't wrap, as the
  // first two have put `over_bytes` above `under_bytes`.
  ASSERT_GE(over_bytes, 1'000'000u);
  ASSERT_LT(under_bytes, 1'000'000u);
  ASSERT_LE(over_bytes - under_bytes, 4096u);
  // A pkgs that is a link to a large folder is not measured through the link.
  auto cask = install(root.root() / "opt/homebrew/Caskroom/miniforge/base");
  // The link leads to the cache that is over the limit, so following it would produce a second
  // item and break the count below.
  fs::create_symlink(over / "pkgs", cask / "pkgs");

  auto items = discover();
  ASSERT_EQ(items.size(), 1u);
  const auto& e = items[0];
  EXPECT_EQ(e.id, "conda:pkgs:" + over.native());
  EXPECT_EQ(e.tool, "conda");
  EXPECT_EQ(e.label, "miniconda3");
  EXPECT_EQ(e.path, over / "pkgs");
  EXPECT_EQ(e.bytes, over_bytes);
  ASSERT_TRUE(e.action);
  const auto* clean = std::get_if<CondaClean>(&e.action->value);
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->root, over);
  EXPECT_EQ(e.fingerprint, "");
  EXPECT_FALSE(e.last_used_ms);
  EXPECT_EQ(e.assessment.risk, RiskClass::review);
  ASSERT_EQ(e.assessment.reasons.size(), 2u);
  EXPECT_EQ(e.assessment.reasons[0].code, ReasonCode::official_cleanup_only);
  EXPECT_EQ(e.assessment.reasons[0].detail,
            "cleaned with `conda clean --all`: downloads and the packages no environment uses; environments stay");
  EXPECT_EQ(e.assessment.reasons[1].code, ReasonCode::costly_to_rebuild);
  // The command names the installation's own bin/conda by its full path, so another conda found
  // through PATH is not the one cleaned. `--yes` keeps conda from waiting for an answer.
  EXPECT_EQ(e.commands(), (ToolEntry::Commands{{(over / "bin/conda").native(), "clean", "--all", "--yes"}}));
}

// Only `old` and `never` should be offered. The other entries are large enough and old enough
// apart from the one thing they test, and the age limit lies between 29 and 31 days.
TEST_F(CondaTest, WhichEnvironmentsAreOffered) {
  auto base = install(home() / "miniconda3");
  auto envs = base / "envs";
  env(envs / "old", 2'000'000, 31);
  env(envs / "never", 2'000'000, std::nullopt);
  env(envs / "recent", 2'000'000, 29);
  // Times two days after kNowMs count as recent use, so a clock that was wrong doesn't make an
  // environment look old.
  env(envs / "future", 2'000'000, -2);
  env(envs / "named", 2'000'000, std::nullopt);
  env(envs / "named-yaml", 2'000'000, std::nullopt);
  env(envs / ".hidden", 2'000'000, std::nullopt);
  env(envs / "small", 500'000, std::nullopt);
  write_sized(envs / "no-meta/lib/data", 2'000'000);
  // `env` returns the folder it made, which would qualify by itself; it is left out because its
  // entry in envs is a link.
  fs::create_symlink(env(root.dir() / "outside/linked", 2'000'000, std::nullopt), envs / "linked");
  write_sized(envs / "a-file", 2'000'000);
  // The byte 0xff can't occur in valid UTF-8. The folder has conda-meta and enough data, so its
  // name is what keeps it out.
  fs::create_directories(envs / "bad\xff" / "conda-meta");
  write_sized(envs / "bad\xff" / "lib/data", 2'000'000);
  // Read 29 days ago though changed 40 days ago: the later of the two counts.
  env(envs / "read", 2'000'000, 40);
  // Only the file's times move. The bin folder keeps both of its times at 40 days, so the
  // environment stays unoffered only if the file inside is looked at too, including its access
  // time.
  testkit::set_times(envs / "read/bin/python", kNowSeconds - 29 * kDay, kNowSeconds - 40 * kDay);

  testkit::write_file(projects / "p1/environment.yml", "name: named\n");
  testkit::write_file(projects / "p2/environment.yaml", "name: 'named-yaml'\n");
  testkit::write_file(projects / "p3/environment.yml", "name: Old\n");  // names compare by case
  std::vector<fs::path> repos = {projects / "p1", projects / "p2", projects / "p3"};

  auto items = discover(repos);
  EXPECT_EQ(sorted_ids(items), (std::vector<std::string>{"conda:env:" + (envs / "never").native(),
                                                          "conda:env:" + (envs / "old").native()}));
  // The entry is looked up by label because the order of environments within an installation is
  // not something this test fixes.
  auto it = std::find_if(items.begin(), items.end(), [](const ToolEntry& e) { return e.label == "old"; });
  ASSERT_NE(it, items.end());
  EXPECT_EQ(it->path, envs / "old");
  // A lower bound is used because folders and rounding to blocks add to the 2'000'000 bytes of
  // data.
  EXPECT_GE(it->bytes, 2'000'000u);
  ASSERT_TRUE(it->action);
  const auto* remove = std::get_if<CondaEnvRemove>(&it->action->value);
  ASSERT_TRUE(remove);
  EXPECT_EQ(remove->root, base);
  EXPECT_EQ(remove->env, envs / "old");
  EXPECT_EQ(remove->repos, repos);
  // The bin folder's times decide whether the environment is offered, but the entry doesn't report
  // them as its last use.
  EXPECT_FALSE(it->last_used_ms);
  EXPECT_EQ(it->assessment.risk, RiskClass::review);
  ASSERT_EQ(it->assessment.reasons.size(), 2u);
  EXPECT_EQ(it->assessment.reasons[0].detail,
            "removed with `conda remove --all`; nothing puts it back, though `conda env create` makes it again from an "
            "environment file");
  EXPECT_EQ(it->assessment.reasons[1].code, ReasonCode::missing_evidence);
  EXPECT_EQ(it->assessment.reasons[1].detail,
            "no project in the scanned folders names old in environment.yml; projects elsewhere may");
  EXPECT_EQ(it->commands(), (ToolEntry::Commands{{(base / "bin/conda").native(), "remove", "--prefix",
                                                  (envs / "old").native(), "--all", "--yes"}}));
}

TEST_F(CondaTest, AnEnvsFolderThatIsMissingOrAFileAddsNothing) {
  auto a = install(home() / "miniconda3");
  // The file is over the size limit, so it is left out for not being a folder and not for being
  // small.
  write_sized(a / "envs", 2'000'000);
  auto b = install(home() / "anaconda3");
  fs::create_symlink(root.dir() / "gone", b / "envs");
  EXPECT_TRUE(discover().empty());
}

// A project file that can't be read might name any environment, so none can be called unnamed and
// both installations lose theirs. The package cache doesn't depend on project files and is still
// listed.
TEST_F(CondaTest, AnUnreadableEnvironmentFileStopsEveryEnvironment) {
  auto base = install(home() / "miniconda3");
  write_sized(base / "pkgs/p", 2'000'000);
  env(base / "envs/old", 2'000'000, std::nullopt);
  auto other = install(root.root() / "opt/anaconda3");
  env(other / "envs/spare", 2'000'000, std::nullopt);
  testkit::write_file(projects / "readable/environment.yml", "name: unrelated\n");
  auto file = projects / "locked/environment.yml";
  testkit::write_file(file, "name: unrelated\n");
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  std::vector<fs::path> repos = {projects / "readable", projects / "locked"};

  auto ids = [&] {
    std::string out;
    for (const auto& id : sorted_ids(discover(repos))) out += id + "\n";
    return out;
  };
  const std::string pkgs = "conda:pkgs:" + base.native() + "\n";
  if (testkit::can_bypass_permissions()) {
    // With root's bypass the file is read, so the environments are offered.
    EXPECT_EQ(ids(), "conda:env:" + (base / "envs/old").native() + "\n" + "conda:env:" +
                         (other / "envs/spare").native() + "\n" + pkgs);
  }
  // Mode 0 stops a reader only if it can't bypass permissions, so this look runs with that ability
  // dropped. The cache must be the sole item, even though the first project file was read without
  // trouble.
  EXPECT_EQ(testkit::run_without_dac_override(ids), pkgs);
}

}  // namespace
}  // namespace quorvel::tools::conda
