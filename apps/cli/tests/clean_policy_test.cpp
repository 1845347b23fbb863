// The organisation's policy as `quorvel clean` meets it: policy files under a temporary system
// root, read in this process; a refusal comes before any other check and before any scan.
#include <gtest/gtest.h>

#include <string>

#include "clean/args.h"
#include "quorvel/core/json.h"
#include "quorvel/core/path.h"
#include "testkit.h"

namespace quorvel::cli::clean {
namespace clean_policy_test {

namespace fs = std::filesystem;

// Runs run_clean inside the test process and checks how a managed policy file steers it. The
// fixture points the process-wide system root at a temporary folder, policy() writes the file
// there, and run() cleans the one project folder with both output streams captured. One test
// expects status 6 with nothing scanned, the other a dry run that goes on and reports whether
// deletion is allowed. The destructor restores the old root for later tests in the same process.
class CleanPolicy : public ::testing::Test {
 protected:
  CleanPolicy() {
    // Read before set_system_root replaces it, or the destructor would have nothing to put back.
    old_root_ = core::path::system_root();
    core::path::set_system_root(root_.path());
    root_.dir("etc/quorvel/policies/managed");
    project_ = home_.dir("project");
  }
  ~CleanPolicy() override { core::path::set_system_root(old_root_); }

  void policy(const std::string& json) const { root_.file("etc/quorvel/policies/managed/policy.json", json); }

  struct Ran {
    int status;
    std::string out;
    std::string err;
  };
  // Takes a copy of the arguments and overwrites its paths, so a case cannot widen the scan beyond
  // the project folder.
  Ran run(CleanArgs args) const {
    args.paths = {project_.string()};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = run_clean(args, core::CancellationToken());
    std::string out = ::testing::internal::GetCapturedStdout();
    return {status, std::move(out), ::testing::internal::GetCapturedStderr()};
  }

  fs::path data() const { return home_ / ".local/share/quorvel"; }

  testkit::TempDir root_{"quorvel-policy-root"};
  testkit::TempHome home_;
  // Declared after home_, whose path it reads while being constructed; members are destroyed in
  // reverse, so this one goes before the folder it names.
  testkit::ScopedEnv home_env_{"HOME", home_.home().c_str()};
  fs::path project_;
  fs::path old_root_;
};

TEST_F(CleanPolicy, RefusalsComeBeforeAnyScan) {
  const struct {
    std::string policy;
    bool review_with_yes;
    bool delete_;
    std::string message;
  } cases[] = {
      {R"({"AllowCommandLineClean": false})", false, false,
       "your organization turned off cleaning from the command line"},
      // Ahead of the terminal rule that --include-review with --yes would break here.
      {R"({"AllowCommandLineClean": false})", true, false,
       "your organization turned off cleaning from the command line"},
      {R"({"AllowPermanentDelete": false})", false, true,
       "your organization turned off permanent deletion; leave out --delete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    policy(c.policy);
    CleanArgs args;
    if (c.review_with_yes) {
      // The path need not exist: the policy refusal is expected before anyone looks it up.
      args.include_review = {"/x"};
      args.yes = true;
    }
    args.delete_ = c.delete_;
    const Ran ran = run(args);
    EXPECT_EQ(ran.status, 6);
    EXPECT_EQ(ran.err, "quorvel: " + c.message + "\n");
    EXPECT_EQ(ran.out, "");
    // The scan would have written its size cache into the data folder.
    EXPECT_FALSE(fs::exists(data()));
  }
}

TEST_F(CleanPolicy, WithoutDeleteTheCleanGoesOnAndSaysDeletionIsOff) {
  policy(R"({"AllowPermanentDelete": false, "AllowCommandLineClean": true})");
  CleanArgs dry;
  dry.dry_run = true;
  dry.json = true;
  const Ran ran = run(dry);
  ASSERT_EQ(ran.status, 0) << ran.err;
  const core::Json report = core::Json::parse(ran.out);
  EXPECT_EQ(report["delete_allowed"], false);
  EXPECT_EQ(report["settings"], "none");
  EXPECT_EQ(report["planned"].size(), 0u);

  // An empty policy turns the answer to true, which shows that the false above came from the
  // policy file and is not the default.
  policy("{}");
  EXPECT_EQ(core::Json::parse(run(dry).out)["delete_allowed"], true);
}

}  // namespace
}  // namespace quorvel::cli::clean
