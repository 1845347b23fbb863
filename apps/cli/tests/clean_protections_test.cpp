// `quorvel clean` run as a real program on a temporary home whose settings name protections the
// way a user writes them.
#include <gtest/gtest.h>

#include "clean_fixture.h"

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

}  // namespace clean_protections_test
}  // namespace quorvel::cli::testing
