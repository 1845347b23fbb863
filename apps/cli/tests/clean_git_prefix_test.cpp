// `quorvel scan` and `quorvel clean --dry-run` as real programs on a temporary home whose
// repositories, or whose caller's environment, name git configuration of someone else's choosing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "clean_fixture.h"

namespace quorvel::cli::testing {
namespace clean_git_prefix_test {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The fault: upkeep's `git log` read log.showSignature from the repository and ran its
// gpg.program for the signed commit on an agent branch, during a read-only scan.
TEST_F(CleanHome, ASignedAgentCommitRunsNoProgramTheRepositoryNames) {
  const testkit::GitRepo app = make_home();
  const fs::path marker = base / "gpg-ran";
  const fs::path gpg = base / "gpg";
  testkit::write_file(gpg, "#!/bin/sh\necho \"$*\" >> '" + marker.string() + "'\n");
  ::chmod(gpg.c_str(), 0755);
  const std::string tip = app.rev("claude/ahead");
  testkit::write_file(base / "signed", "tree " + app.rev(tip + "^{tree}") + "\nparent " + tip +
                                           "\nauthor T <t@e> 1700000000 +0000\ncommitter T <t@e> 1700000000 +0000\n"
                                           "gpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAdFiEE\n"
                                           " -----END PGP SIGNATURE-----\n\nsigned agent work\n");
  std::string signed_commit = app.git({"hash-object", "-t", "commit", "-w", (base / "signed").string()});
  signed_commit.pop_back();
  app.git({"update-ref", "refs/heads/claude/ahead", signed_commit});
  app.git({"config", "log.showSignature", "true"});
  app.git({"config", "gpg.program", gpg.string()});

  const Outcome scan = this->run({"scan", "--json", projects.string()});
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_TRUE(contains(scan.out, "signed agent work")) << "upkeep read the branch's newest commit";
  const Outcome dry = this->run({"clean", "--dry-run", "--json"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_FALSE(fs::exists(marker)) << testkit::read_file(marker);
}

// The fault: GIT_CONFIG_GLOBAL from the caller's environment reached git; a global file that
// ignores everything showed the dirty worktree's untracked work as ignored, and the worktree
// was planned for removal.
TEST_F(CleanHome, ConfigurationFromTheCallersEnvironmentNeverHidesWork) {
  make_home();
  testkit::write_file(base / "ignore-all", "*\n");
  testkit::write_file(base / "ignoring.gitconfig", "[core]\n\texcludesFile = " + (base / "ignore-all").string() + "\n");
  const struct {
    const char* name;
    Env vars;
  } cases[] = {
      {"a global file", {{"GIT_CONFIG_GLOBAL", (base / "ignoring.gitconfig").string()}}},
      {"a system file", {{"GIT_CONFIG_SYSTEM", (base / "ignoring.gitconfig").string()}, {"GIT_CONFIG_NOSYSTEM", "0"}}},
      {"numbered pairs",
       {{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", "core.excludesFile"},
        {"GIT_CONFIG_VALUE_0", (base / "ignore-all").string()}}},
  };
  const Env plain = env;
  for (const auto& c : cases) {
    env = plain;
    env.insert(c.vars.begin(), c.vars.end());
    const Outcome dry = this->run({"clean", "--dry-run", "--json"});
    ASSERT_EQ(dry.status, 0) << c.name << dry.err;
    const core::Json report = core::Json::parse(dry.out);
    EXPECT_EQ(report["planned"].size(), 2u) << c.name << "\n" << dry.out;
    EXPECT_FALSE(contains(report["planned"].dump(), "wt-dirty")) << c.name << "\n" << dry.out;
  }
  env = plain;
  EXPECT_TRUE(fs::exists(projects / "wt-dirty/dirt.txt"));
}

}  // namespace clean_git_prefix_test
}  // namespace quorvel::cli::testing
