// Names that are not UTF-8 cost only the entry that holds them: the worktree rows alone, then
// whole scans of a temporary home with real repositories and an Android virtual device.
#include "quorvel/scan/report_rows.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "git_fixture.h"
#include "mount_namespace.h"
#include "quorvel/core/path.h"
#include "quorvel/scan/pipeline.h"
#include "testkit.h"

namespace quorvel::scan {
namespace report_rows_test {

namespace fs = std::filesystem;
using testkit::GitRepo;

const std::string kLossy = "\xef\xbf\xbd";
const std::string kUnread = " can't be read: its name is not valid UTF-8";

WorktreeEntry row(const fs::path& path) {
  WorktreeEntry w;
  w.path = path;
  w.repository = path;
  core::GitState git;
  git.ignored = 4;
  git.valuable_ignored = {{"keys/id_rsa", "SSH key"}, {"caf\xe9.pem", "key or certificate"}};
  git.unknown_ignored = {"notes.txt", "\xff-notes"};
  git.regenerable_ignored = {"dist/", "bu\xefld/"};
  w.git = git;
  return w;
}

// One ignored file with a name that is not UTF-8 left its whole worktree out of the report, with
// an issue calling the worktree's valid name invalid.
TEST(WorktreeRows, OnlyTheNamesThatCantBeWrittenAreLeftOut) {
  std::vector<WorktreeEntry> rows = {row("/code/app"), row("/code/caf\xe9"), row("/code/other")};
  rows[1].git.reset();  // its own name at fault: one issue, whatever it holds
  rows[2].repository = "/repos/r\xff";
  rows[2].git->not_in_repository = {"draft\xff.txt", "plan.md"};
  std::vector<std::string> issues;
  leave_out_unwritable(rows, issues);

  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].path, "/code/app");
  const core::GitState& git = *rows[0].git;
  EXPECT_EQ(git.ignored, 4u) << "the counts still count every file";
  EXPECT_EQ(git.valuable_ignored, (std::vector<core::IgnoredEntry>{{"keys/id_rsa", "SSH key"}}));
  EXPECT_EQ(git.unknown_ignored, std::vector<fs::path>{"notes.txt"});
  EXPECT_EQ(git.regenerable_ignored, std::vector<fs::path>{"dist/"});
  EXPECT_EQ(issues, (std::vector<std::string>{
                        "/code/app/caf" + kLossy + ".pem" + kUnread,
                        "/code/app/" + kLossy + "-notes" + kUnread,
                        "/code/app/bu" + kLossy + "ld" + kUnread,
                        "/code/caf" + kLossy + kUnread,
                        "/code/other/caf" + kLossy + ".pem" + kUnread,
                        "/code/other/" + kLossy + "-notes" + kUnread,
                        "/code/other/bu" + kLossy + "ld" + kUnread,
                        "/code/other/draft" + kLossy + ".txt" + kUnread,
                        "/code/other: its repository's name is not valid UTF-8: /repos/r" + kLossy,
                    }));
  ScanReport report;
  report.worktrees = rows;
  EXPECT_TRUE(to_json_text(report).has_value());
}

class WholeScan : public ::testing::Test {
 protected:
  WholeScan() : base(fs::canonical(tmp.path())), home(base / "home"), code(base / "Code") {
    fs::create_directories(home);
    fs::create_directories(code);
  }

  // A repository with a node_modules of `bytes` and an ignored log file named `log`.
  GitRepo project(const fs::path& path, std::size_t bytes, const std::string& log = "build.log") const {
    GitRepo repo = GitRepo::init(path);
    repo.write(".gitignore", "node_modules/\n*.log\n");
    repo.write("package.json", "{}");
    repo.commit("first");
    testkit::write_file(repo / "node_modules/pkg/index.js", std::string(bytes, 'x'));
    testkit::write_file(repo / log, "log");
    return repo;
  }

  // The scan of `code` with devices, without any cache file, under an empty system root.
  core::Result<ScanOutput> scan(ScanOptions o = {}) const {
    testkit::ScopedEnv home_env("HOME", home.c_str());
    const fs::path system_root = core::path::system_root();
    fs::create_directories(base / "sysroot");
    core::path::set_system_root(base / "sysroot");
    o.roots = {code};
    o.include_devices = true;
    auto out = run_scan_observed(adapters::Context::for_home(home), o, core::CancellationToken(), {});
    core::path::set_system_root(system_root);
    return out;
  }

  static bool has(const ScanReport& r, const std::string& issue) {
    return std::find(r.issues.begin(), r.issues.end(), issue) != r.issues.end();
  }

  testkit::TempDir tmp;
  fs::path base;
  fs::path home;
  fs::path code;
};

std::vector<fs::path> paths_of(const std::vector<ItemEntry>& items) {
  std::vector<fs::path> out;
  for (const ItemEntry& item : items) out.push_back(item.path);
  std::sort(out.begin(), out.end());
  return out;
}

// Three faults on one home: an ignored log file named with byte 0xE9 hid its whole worktree; a
// repository whose folder name is not UTF-8 was never walked, its node_modules missing without a
// word; and an emulator whose launcher's folder is not UTF-8 was dropped with an issue calling
// its valid folder name invalid, while its clean-up items stayed in the report.
TEST_F(WholeScan, OneBadNameCostsOnlyItself) {
  testkit::check_with_own_processes([&] {
    const GitRepo app = project(code / "app", 9000, "caf\xe9.log");
    const GitRepo odd = project(code / "caf\xe9", 20000);
    const fs::path pixel = home / ".android/avd/Pixel.avd";
    const fs::path tablet = home / ".android/avd/Tablet.avd";
    for (const fs::path& avd : {pixel, tablet}) {
      testkit::write_file(avd / "config.ini", "");
      testkit::write_file(avd / "userdata.img", std::string(8000, 'd'));
      const std::string name = avd.stem().string();
      testkit::write_file(home / ".android/avd" / (name + ".ini"), "path=" + avd.string() + "\n");
    }
    testkit::write_file(tablet / "emu-launch-params.txt", "/opt/caf\xe9/emulator\n-avd\nTablet\n");

    auto out = scan();
    ASSERT_TRUE(out.has_value()) << out.error().message();
    const ScanReport& r = out->report;
    const std::string shown = code.string() + "/caf" + kLossy;

    ASSERT_EQ(r.worktrees.size(), 1u) << ::testing::PrintToString(r.issues);
    EXPECT_EQ(r.worktrees[0].path, app.path());
    ASSERT_TRUE(r.worktrees[0].git);
    EXPECT_EQ(r.worktrees[0].git->ignored, 2u);
    EXPECT_TRUE(has(r, app.path().string() + "/caf" + kLossy + ".log" + kUnread))
        << ::testing::PrintToString(r.issues);
    EXPECT_FALSE(has(r, app.path().string() + kUnread));

    EXPECT_EQ(paths_of(r.artifacts), std::vector<fs::path>{app / "node_modules"});
    // The folder is named once for itself and all it holds.
    EXPECT_EQ(std::count(r.issues.begin(), r.issues.end(), shown + kUnread), 1) << ::testing::PrintToString(r.issues);

    ASSERT_EQ(r.devices.devices.size(), 1u);
    EXPECT_EQ(r.devices.devices[0].name, "Pixel");
    EXPECT_EQ(paths_of(r.device_items), std::vector<fs::path>{pixel});
    EXPECT_TRUE(has(r, "device \"Tablet\" left out of the report: its launched_from is not valid UTF-8"))
        << ::testing::PrintToString(r.issues);
    EXPECT_FALSE(has(r, tablet.string() + kUnread));

    auto text = to_json_text(r);
    EXPECT_TRUE(text.has_value()) << text.error().message();
  });
}

// A protected path the scan can't use was dropped without a word and its folder stayed Ready.
TEST_F(WholeScan, AProtectionThatCantBeUsedIsAnIssue) {
  testkit::check_with_own_processes([&] {
    const GitRepo app = project(code / "app", 9000);
    ScanOptions o;
    o.protected_paths = {"Code/app", base / "elsewhere"};
    o.kept_names = {"a/b"};
    EXPECT_EQ(unusable_protections(o), (std::vector<std::string>{
                                           "protection not used: path must be absolute: Code/app",
                                           "not a folder name, ignored: \"a/b\"",
                                       }));
    auto out = scan(o);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    for (const std::string& issue : unusable_protections(o)) EXPECT_TRUE(has(out->report, issue)) << issue;
    EXPECT_EQ(std::count_if(out->report.issues.begin(), out->report.issues.end(),
                            [](const std::string& i) { return i.starts_with("not a folder name"); }),
              1);
  });
}

}  // namespace report_rows_test
}  // namespace quorvel::scan
