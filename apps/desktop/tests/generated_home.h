#pragma once
// One generated developer home (scale 0.01) for a whole test suite, and the child each test runs
// in: it sees only its own processes, with HOME the generated home, TMPDIR a folder of the
// suite's and an empty system root (no developer tools) unless the test gives one.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "mount_namespace.h"
#include "quorvel/core/path.h"
#include "quorvel/devhome/devhome.h"
#include "testkit.h"

namespace quorvel::desktop::generated_home {

namespace fs = std::filesystem;

class GeneratedHomeSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new testkit::TempDir("quorvel-generated-home");
    auto made = devhome::generate(tmp_->path() / "gen", 7, 0.01);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    manifest_ = new devhome::Manifest(std::move(*made));
    fs::create_directories(tmp_->path() / "sysroot");
    fs::create_directories(tmp_->path() / "tmpdir");
  }
  static void TearDownTestSuite() {
    delete manifest_;
    manifest_ = nullptr;
    delete tmp_;
    tmp_ = nullptr;
  }

  // The running test's own name, and its own data folder.
  static std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
  static fs::path data() { return tmp_->path() / ("data-" + test_name()); }

  // Runs `body` in the child, with `system_root` as the system root (the suite's empty one when
  // none is given).
  static void in_child(const std::function<void()>& body, fs::path system_root = {}) {
    ASSERT_NE(manifest_, nullptr);
    if (system_root.empty()) system_root = tmp_->path() / "sysroot";
    testkit::check_with_own_processes([&] {
      testkit::ScopedEnv home_env("HOME", manifest_->home.c_str());
      testkit::ScopedEnv tmp_env("TMPDIR", (tmp_->path() / "tmpdir").c_str());
      const fs::path before = core::path::system_root();
      core::path::set_system_root(system_root);
      body();
      core::path::set_system_root(before);
    });
  }

  inline static testkit::TempDir* tmp_ = nullptr;
  inline static devhome::Manifest* manifest_ = nullptr;
};

}  // namespace quorvel::desktop::generated_home
