// `quorvel clean` run as a real program on a temporary home whose settings name protections the
// way a user writes them.
#include <gtest/gtest.h>

#include "clean_fixture.h"
#include "quorvel/core/text.h"

namespace quorvel::cli::testing {
namespace clean_protections_test {

// Settings naming `projects` as the root and `protections` as written.
void settings_with(const fs::path& data, const fs::path& projects, const std::vector<std::string>& protections) {
  testkit::write_file(data / "settings.json", core::Json{{"settings_version", 1},
                                                         {"roots", core::Json::array({projects.string()})},
                                                         {"protections", protections}}
                                                  .dump());
}

// A protection written "~/projects/app" was dropped without a word and the app's node_modules
// was cleaned; one that can't be used at all was never mentioned.
TEST_F(CleanHome, ProtectionsFromTheHomeApplyAndTheUnusableAreWarnedOf) {
  make_app();
  const std::string warning =
      "quorvel: warning: protection not used: path must be absolute: projects/other\n";

  settings_with(data, projects, {"projects/other"});
  const Outcome unprotected = run({"clean", "--dry-run", "--json"});
  ASSERT_EQ(unprotected.status, 0) << unprotected.err;
  EXPECT_EQ(core::Json::parse(unprotected.out)["planned"].size(), 1u) << unprotected.out;
  EXPECT_NE(unprotected.err.find(warning), std::string::npos) << unprotected.err;

  settings_with(data, projects, {"~/projects/app", "projects/other"});
  const Outcome text = run({"clean", "--dry-run"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.err.find(warning), std::string::npos) << text.err;
  const Outcome protected_ = run({"clean", "--dry-run", "--json"});
  ASSERT_EQ(protected_.status, 0) << protected_.err;
  EXPECT_EQ(core::Json::parse(protected_.out)["planned"].size(), 0u) << protected_.out;
  EXPECT_TRUE(fs::exists(node_modules()));
}

// A plug-in list whose installPath was "/" (or empty, or relative) protected the whole disk: the
// app's node_modules, and everything else, was never offered. Such a path is left out of the
// protections and named among the scan's issues.
TEST_F(CleanHome, PluginPathOutsideTheHomeProtectsNothing) {
  write_settings();
  make_app();
  const fs::path plugins = home / ".claude/plugins";
  fs::create_directories(plugins / "cache/m/review/1.0");
  for (const std::string path : {"/", "", "plugins/review"}) {
    SCOPED_TRACE(path);
    testkit::write_file(plugins / "installed_plugins.json",
                        core::Json{{"version", 2},
                                   {"plugins",
                                    {{"review@m", {{{"installPath", (plugins / "cache/m/review/1.0").string()}},
                                                   {{"installPath", path}}}}}}}
                            .dump());
    const Outcome dry = run({"clean", "--dry-run", "--json"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(core::Json::parse(dry.out)["planned"].size(), 1u) << dry.out;
    const Outcome scan = run({"scan", projects.string(), "--json"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    const std::string issue = core::Json("plug-in install path " + core::text::quoted(path) +
                                         " ignored: not a folder inside the home or Claude Code's folder")
                                  .dump();
    EXPECT_NE(core::Json::parse(scan.out)["issues"].dump().find(issue), std::string::npos) << scan.out;
  }
}

}  // namespace clean_protections_test
}  // namespace quorvel::cli::testing
