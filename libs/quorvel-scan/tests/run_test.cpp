#include "quorvel/scan/run.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "mount_namespace.h"
#include "testkit.h"

namespace quorvel::scan {
namespace run_test {

namespace fs = std::filesystem;

// The scans run in a child that sees only its own processes, so that their devices stage asks no
// adb server of the machine (whose adb could start a server of its own and leave it).
struct RunScan : ::testing::Test {
  RunScan() : base(fs::canonical(tmp.path())), context(adapters::Context::for_home(base / "home")) {
    fs::create_directories(base / "home");
    fs::create_directories(base / "code/app/node_modules/pkg");
    testkit::write_file(base / "code/app/node_modules/pkg/index.js", std::string(5000, 'x'));
    options.roots = {base / "code"};
    options.include_devices = true;
  }

  // Records the stages a wrapper reports; nothing else may reach the caller.
  StageObserver recorder() {
    return [this](Stage stage) {
      std::lock_guard<std::mutex> lock(mutex);
      stages.push_back(stage);
    };
  }

  testkit::TempDir tmp;
  fs::path base;
  adapters::Context context;
  ScanOptions options;
  core::CancellationToken token;
  std::mutex mutex;
  std::vector<Stage> stages;
};

const std::vector<Stage> kAll = {Stage::Agents,    Stage::Repositories, Stage::GitStatus, Stage::Processes,
                                 Stage::Measuring, Stage::Assessing,    Stage::Devices};

TEST_F(RunScan, BothWrappersReportStagesInOrderAndNothingElse) {
  testkit::check_with_own_processes([&] {
    auto report = run_scan(context, options, token, recorder());
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(stages, kAll);
    EXPECT_EQ(report->roots, options.roots);

    stages.clear();
    auto output = run_scan_detailed(context, options, token, recorder());
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(stages, kAll);
    EXPECT_EQ(output->report.roots, options.roots);
  });
}

TEST_F(RunScan, CancelledIsTheScansOwnError) {
  testkit::check_with_own_processes([&] {
    token.cancel();
    auto report = run_scan(context, options, token, {});
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().kind(), core::Error::Kind::cancelled);
  });
}

TEST(StageNames, AsTimingLinesShowThem) {
  std::vector<std::string_view> names;
  for (Stage stage : kAll) names.push_back(name(stage));
  EXPECT_EQ(names, (std::vector<std::string_view>{"Agents", "Repositories", "GitStatus", "Processes", "Measuring",
                                                  "Assessing", "Devices"}));
}

}  // namespace
}  // namespace quorvel::scan
