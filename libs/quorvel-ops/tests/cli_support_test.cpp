/*
 * Checks how the data folder is found, how settings.json is loaded from it, and how settings and
 * an organisation's policy merge into the options of a scan. The tests point HOME at a temporary
 * folder, so the paths and files they expect are worked out from there. Loading gives an error, no
 * settings or settings, and the tests tell these three apart. The last test follows one protection
 * the whole way, from the file through the options to the report of a real scan.
 */
#include "quorvel/ops/cli_support.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "git_fixture.h"
#include "quorvel/ops/emulator.h"
#include "quorvel/scan/pipeline.h"
#include "testkit.h"

namespace quorvel::ops {
namespace cli_support_test {

namespace fs = std::filesystem;
using testkit::ScopedEnv;

// `home` must stay declared before `env` and `data`, whose initialisers use it. Members are
// destroyed in reverse, so HOME is put back before the temporary folder goes.
struct CliSupport : ::testing::Test {
  testkit::TempHome home;
  ScopedEnv env{"HOME", home.home().c_str()};
  fs::path data = home / ".local/share/quorvel";
};

TEST_F(CliSupport, DataFolderAndDeviceMemoryFollowHome) {
  EXPECT_EQ(data_dir(), data);
  // Two functions name the devices file. If they came to differ, apps remembered through one path
  // would not be found through the other.
  EXPECT_EQ(devices::memory::default_path(), emulator::memory_path(data));
  EXPECT_EQ(devices::memory::default_path(), data / "devices.json");
  // A null value unsets HOME. Unset, empty and relative all give no folder, rather than one that
  // depends on the working directory.
  for (const char* bad : {static_cast<const char*>(nullptr), "", "relative/home"}) {
    ScopedEnv unset("HOME", bad);
    EXPECT_EQ(data_dir(), std::nullopt);
    EXPECT_EQ(devices::memory::default_path(), std::nullopt);
  }
  ScopedEnv moved("XDG_DATA_HOME", (home / "elsewhere").c_str());
  EXPECT_EQ(data_dir(), home / "elsewhere/quorvel");
  EXPECT_EQ(devices::memory::default_path(), home / "elsewhere/quorvel/devices.json");
  // A relative XDG_DATA_HOME is ignored and HOME decides again, which also relies on the loop
  // above having restored HOME.
  ScopedEnv relative("XDG_DATA_HOME", "elsewhere");
  EXPECT_EQ(data_dir(), data);
}

TEST_F(CliSupport, LoadingSettings) {
  // No data folder, no file: no settings and no error.
  auto none = settings::load(data);
  // The outer result says whether loading failed, the inner optional whether there was a file.
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);

  // The unknown key "other" must not make the load fail.
  testkit::write_file(data / "settings.json", R"({"protections":["/a"],"dev_caches":false,"other":1})");
  auto some = settings::load(data);
  ASSERT_TRUE(some.has_value()) << some.error();
  ASSERT_TRUE(some->has_value());
  EXPECT_EQ((*some)->protections, std::vector<fs::path>{"/a"});
  EXPECT_FALSE((*some)->dev_caches);

  testkit::write_file(data / "settings.json", R"({"settings_version":2})");
  auto newer = settings::load(data);
  ASSERT_FALSE(newer.has_value());
  EXPECT_EQ(newer.error(), (data / "settings.json").string() +
                               ": written by a newer Quorvel (settings version 2); update Quorvel");

  testkit::write_file(data / "settings.json", "{");
  auto broken = settings::load(data);
  ASSERT_FALSE(broken.has_value());
  // `rfind(..., 0) == 0` tests for a prefix: the path is fixed, the parser's own words after it
  // are not.
  EXPECT_EQ(broken.error().rfind((data / "settings.json").string() + ": ", 0), 0u) << broken.error();
}

TEST_F(CliSupport, SettingsThatCannotBeReadNameTheFile) {
  const fs::path file = data / "settings.json";
  // This also creates the data folder, which stays after `remove(file)` and which mkfifo and the
  // symlink below need.
  fs::create_directories(file);  // a folder of that name
  auto folder = settings::load(data);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), file.string() + ": Is a directory (os error 21)");
  fs::remove(file);

  // A FIFO is never waited on; a link to /dev/zero is never read.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // Opening a FIFO to read normally blocks until a writer comes, so a regression here would show
  // as a hanging test.
  auto fifo = settings::load(data);
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().rfind(file.string() + ": ", 0), 0u);
  fs::remove(file);
  fs::create_symlink("/dev/zero", file);
  EXPECT_FALSE(settings::load(data).has_value());
  fs::remove(file);

  testkit::write_file(file, "{}");
  fs::permissions(file, fs::perms::none);
  // Root may read a file whatever its mode, so the load runs without that privilege. An unexpected
  // success comes back as "read" and fails the comparison.
  const std::string seen = testkit::run_without_dac_override([&] {
    auto r = settings::load(data);
    return r ? std::string("read") : r.error();
  });
  EXPECT_EQ(seen, file.string() + ": Permission denied (os error 13)");
}

TEST_F(CliSupport, ScanOptionsPutSettingsBeforePolicy) {
  CoreSettings s;
  s.protections = {"/a", "/b"};
  s.protected_names = {"keep"};
  s.dev_caches = false;
  Managed policy;
  policy.protected_paths = {"/a"};
  policy.protected_names = {"org"};
  scan::ScanOptions o = scan_options({"/r1", "/r2"}, s, policy);
  EXPECT_EQ(o.roots, (std::vector<fs::path>{"/r1", "/r2"}));
  // Settings come first, then policy, and duplicates stay: {/a, /b} followed by {/a} gives three
  // entries.
  EXPECT_EQ(o.protected_paths, (std::vector<fs::path>{"/a", "/b", "/a"}));
  EXPECT_EQ(o.kept_names, (std::vector<std::string>{"keep", "org"}));
  EXPECT_TRUE(o.orphans_seen.empty());
  EXPECT_EQ(o.size_cache, data / "size-cache.json");
  EXPECT_EQ(o.devices_file, data / "devices.json");
  EXPECT_TRUE(o.include_agent_roots);
  EXPECT_FALSE(o.include_dev_caches);
  EXPECT_TRUE(o.include_devices);
  EXPECT_TRUE(o.full_tool_inventory);

  // Without settings only the policy's entries remain, and developer caches are included by
  // default.
  scan::ScanOptions bare = scan_options({"/r"}, std::nullopt, policy);
  EXPECT_EQ(bare.protected_paths, std::vector<fs::path>{"/a"});
  EXPECT_EQ(bare.kept_names, std::vector<std::string>{"org"});
  EXPECT_TRUE(bare.include_dev_caches);
}

// A protection written "~/code/app" in the settings was taken as a relative path and dropped
// without a word, so the project's node_modules stayed Ready. It is the home's folder now, as in
// the organisation's policy; a relative one is reported.
TEST_F(CliSupport, SettingsProtectionsFromTheHomeApplyAndOthersAreReported) {
  const testkit::GitRepo app = testkit::GitRepo::init(home / "code/app");
  app.write(".gitignore", "node_modules/\n");
  app.write("package.json", "{}");
  app.commit("first");
  testkit::write_file(app / "node_modules/pkg/index.js", std::string(9000, 'x'));
  testkit::write_file(data / "settings.json", R"({"protections":["~/code/app","code/other"]})");
  auto settings = settings::load(data);
  ASSERT_TRUE(settings.has_value()) << settings.error();

  scan::ScanOptions o = scan_options({home / "code"}, *settings, Managed{});
  // "~/" is expanded to the home, while the relative path is kept in the list so that it can be
  // reported.
  EXPECT_EQ(o.protected_paths, (std::vector<fs::path>{home / "code/app", "code/other"}));
  EXPECT_EQ(scan::unusable_protections(o),
            std::vector<std::string>{"protection not used: path must be absolute: code/other"});

  // Without the caches, devices and tool inventory, the scan is left with little beyond the
  // temporary home.
  o.size_cache.reset();
  o.devices_file.reset();
  o.include_devices = false;
  o.full_tool_inventory = false;
  auto out = scan::run_scan_observed(adapters::Context::for_home(home.home()), o, core::CancellationToken(), {});
  ASSERT_TRUE(out.has_value()) << out.error().message();
  const auto& artifacts = out->report.artifacts;
  // Protection doesn't hide the folder: it is still listed, but not as safe, and with the reason.
  ASSERT_EQ(artifacts.size(), 1u);
  EXPECT_EQ(artifacts[0].path, app / "node_modules");
  EXPECT_NE(artifacts[0].assessment.risk, core::RiskClass::safe);
  EXPECT_TRUE(std::any_of(artifacts[0].assessment.reasons.begin(), artifacts[0].assessment.reasons.end(),
                          [](const core::Reason& r) { return r.code == core::ReasonCode::protected_; }));
  const auto& issues = out->report.issues;
  // The same message must reach the scan's report, not just the helper's answer.
  EXPECT_NE(std::find(issues.begin(), issues.end(), scan::unusable_protections(o)[0]), issues.end());
}

}  // namespace
}  // namespace quorvel::ops
