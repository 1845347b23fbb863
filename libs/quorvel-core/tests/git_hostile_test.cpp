// Repositories that name programs for git to run, or that would make git fetch: inspection and
// merge detection must run none of them and never wait on the network.
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fixture_command.h"
#include "git_fixture.h"
#include "quorvel/core/exec.h"
#include "quorvel/core/git/inspect.h"
#include "quorvel/core/git/merged.h"
#include "testkit.h"

namespace quorvel::core {
namespace git_hostile_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::GitRepo;
using testkit::TempDir;

using quorvel::testkit::ScopedEnv;

// Programs a repository (or our own environment) names. Each appends its name and arguments to
// one log, then behaves as `cat` (a filter that would work) or sleeps (an ssh that waits on the
// network).
class Markers {
 public:
  fs::path program(const std::string& name, bool slow = false) const {
    auto p = dir_ / name;
    testkit::write_file(p, "#!/bin/sh\necho \"" + name + " $*\" >> '" + log().native() + "'\n" +
                               (slow ? "sleep 30\n" : "cat\n"));
    ::chmod(p.c_str(), 0755);
    return p;
  }
  std::string ran() const { return fs::exists(log()) ? testkit::read_file(log()) : std::string(); }
  void forget() const { fs::remove(log()); }

 private:
  fs::path log() const { return dir_ / "ran.log"; }
  TempDir dir_;
};

DiscoveredWorktree healthy(const GitRepo& repo) {
  DiscoveredWorktree w;
  w.worktree.path = repo.path();
  w.worktree.link_state = LinkState::healthy;
  w.common_dir = repo / ".git";
  return w;
}

// Older times than the index recorded: git must read the file again to know it is unchanged.
void make_stat_dirty(const fs::path& file) {
  utimbuf times{1000000000, 1000000000};
  ::utime(file.c_str(), &times);
}

// The state inspection gives, alone and through the reads a repository's worktrees share: both
// must be the same.
std::optional<GitState> inspect(const DiscoveredWorktree& w) {
  auto state = git::inspect::inspect_worktree(w, CancellationToken());
  EXPECT_TRUE(state) << state.error().message();
  git::inspect::SharedReads shared;
  auto together = git::inspect::inspect_worktree(w, CancellationToken(), &shared);
  EXPECT_TRUE(together) << together.error().message();
  if (state && together) {
    EXPECT_EQ(*state, *together);
  }
  // And with what discovery read of the repository, as a scan inspects it.
  ScanScope scope;
  (void)scope.add_root(w.worktree.path);
  auto found = git::discovery::discover({w.worktree.path}, scope, DiscoveryOptions::defaults(), CancellationToken());
  EXPECT_TRUE(found.has_value());
  if (found) {
    git::inspect::SharedReads seeded(found->worktrees, found->repositories);
    auto discovered = git::inspect::inspect_worktree(w, CancellationToken(), &seeded);
    EXPECT_TRUE(discovered) << discovered.error().message();
    if (state && discovered) {
      EXPECT_EQ(*state, *discovered);
    }
  }
  return state ? *state : std::nullopt;
}

// Was: `git status` re-hashed stat-dirty files through the clean and process filters that the
// repository's configuration (and an included file) named for `.gitattributes` and
// `info/attributes`.
TEST(GitHostile, FilterDriversNeverRun) {
  TempDir tmp;
  Markers markers;
  auto repo = GitRepo::init(tmp / "repo");
  repo.write(".gitattributes", "*.txt filter=plain\n*.bin filter=required.one\n");
  repo.write("a.txt", "a\n");
  repo.write("b.bin", "b\n");
  repo.write("c.dat", "c\n");
  repo.commit("files");
  testkit::write_file(repo / ".git/info/attributes", "*.dat filter=odd=name\n");
  testkit::write_file(tmp / "included", "[filter \"odd=name\"]\n\tclean = " + markers.program("included-clean").native() +
                                            "\n");
  repo.git({"config", "filter.plain.clean", markers.program("clean").native()});
  repo.git({"config", "filter.plain.smudge", markers.program("smudge").native()});
  repo.git({"config", "filter.required.one.process", markers.program("process").native()});
  repo.git({"config", "filter.required.one.required", "true"});
  repo.git({"config", "include.path", (tmp / "included").native()});
  for (auto name : {"a.txt", "b.bin", "c.dat"}) make_stat_dirty(repo / name);
  repo.write("new.txt", "untracked\n");

  auto state = inspect(healthy(repo));
  EXPECT_EQ(markers.ran(), "");
  ASSERT_TRUE(state) << "the drivers are switched off, not failed";
  EXPECT_EQ(state->modified, 0u) << "unchanged files read as unchanged";
  EXPECT_EQ(state->untracked, 1u);

  // A changed file is still seen as changed.
  repo.write("a.txt", "edited\n");
  state = inspect(healthy(repo));
  EXPECT_EQ(markers.ran(), "");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->modified, 1u);
}

// Was: a submodule's status runs in a git of its own that reads the submodule's configuration,
// so drivers named only there ran. Both kinds: the repository kept under the superproject's
// `.git/modules`, and a nested clone that keeps its `.git` folder in place.
TEST(GitHostile, SubmoduleFilterDriversNeverRun) {
  TempDir tmp;
  Markers markers;
  auto lib = GitRepo::init(tmp / "lib");
  lib.write(".gitattributes", "*.txt filter=inner\n");
  lib.write("l.txt", "l\n");
  lib.commit("lib");
  auto repo = GitRepo::init(tmp / "repo");
  repo.write("top.txt", "top\n");
  repo.commit("top");
  repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", (tmp / "lib").native(), "absorbed"});
  repo.commit("absorbed submodule");
  GitRepo absorbed(repo / "absorbed");
  absorbed.git({"config", "filter.inner.clean", markers.program("absorbed-clean").native()});
  ASSERT_EQ(markers.ran(), "");
  // A repository cloned inside and then named in .gitmodules keeps its own `.git` folder.
  repo.git({"-c", "protocol.file.allow=always", "clone", "-q", (tmp / "lib").native(), "inplace"});
  repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", (tmp / "lib").native(), "inplace"});
  repo.commit("in-place submodule");
  GitRepo inplace(repo / "inplace");
  ASSERT_TRUE(fs::is_directory(inplace / ".git"));
  inplace.git({"config", "filter.inner.clean", markers.program("inplace-clean").native()});
  make_stat_dirty(absorbed / "l.txt");
  make_stat_dirty(inplace / "l.txt");
  // The drivers are real: a plain status of the superproject runs both.
  auto plain = quorvel::testkit::run_fixture(exec::git(repo.path()).args({"status", "--porcelain"}));
  ASSERT_TRUE(plain);
  EXPECT_NE(markers.ran().find("absorbed-clean"), std::string::npos);
  EXPECT_NE(markers.ran().find("inplace-clean"), std::string::npos);
  markers.forget();
  make_stat_dirty(absorbed / "l.txt");
  make_stat_dirty(inplace / "l.txt");

  auto state = inspect(healthy(repo));
  EXPECT_EQ(markers.ran(), "");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->modified, 0u);

  // A link among git's submodule folders could lead anywhere, loops included: no answer.
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", repo / ".git/modules/linked");
  EXPECT_EQ(inspect(healthy(repo)), std::nullopt);
  EXPECT_EQ(markers.ran(), "");
}

// Diffs and logs of merge detection and inspection: textconv and external diff drivers, a
// signature check, hooks and a pager are named, none may run.
TEST(GitHostile, DiffDriversSignaturesAndHooksNeverRun) {
  TempDir tmp;
  Markers markers;
  auto repo = GitRepo::init(tmp / "repo");
  repo.commit_file("base.txt", "base\n", "base");
  repo.add_origin(tmp / "origin.git");
  repo.branch("feature");
  repo.checkout("feature");
  repo.commit_file("f1.txt", "one\n", "one");
  repo.commit_file("f2.txt", "two\n", "two");
  repo.checkout("main");
  repo.git({"merge", "-q", "--squash", "feature"});
  repo.commit("squashed");

  // A signed commit on top, so that `log` would check its signature.
  std::string tree = repo.rev("HEAD^{tree}");
  testkit::write_file(tmp / "signed", "tree " + tree + "\nparent " + repo.rev() +
                                          "\nauthor T <t@e> 1700000000 +0000\ncommitter T <t@e> 1700000000 +0000\n"
                                          "gpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAdFiEE\n"
                                          " -----END PGP SIGNATURE-----\n\nsigned\n");
  std::string signed_commit = repo.git({"hash-object", "-t", "commit", "-w", (tmp / "signed").native()});
  while (!signed_commit.empty() && signed_commit.back() == '\n') signed_commit.pop_back();
  repo.git({"update-ref", "refs/heads/main", signed_commit});
  repo.push("main");
  repo.checkout("feature");

  repo.write(".git/info/attributes", "* diff=shown\n");
  repo.git({"config", "diff.shown.textconv", markers.program("textconv").native()});
  repo.git({"config", "diff.shown.command", markers.program("diff-command").native()});
  repo.git({"config", "diff.external", markers.program("external-diff").native()});
  repo.git({"config", "log.showSignature", "true"});
  repo.git({"config", "gpg.program", markers.program("gpg").native()});
  repo.git({"config", "core.pager", markers.program("pager").native()});
  for (auto hook : {"post-index-change", "reference-transaction", "post-checkout", "pre-auto-gc"}) {
    repo.write(fs::path(".git/hooks") / hook, "");
    fs::copy_file(markers.program(hook), repo / ".git/hooks" / hook, fs::copy_options::overwrite_existing);
  }
  make_stat_dirty(repo / "f1.txt");
  ScopedEnv pager("GIT_PAGER", markers.program("env-pager").native());

  auto state = inspect(healthy(repo));
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->merged_into) << "merge detection ran the whole squash test";
  EXPECT_EQ(state->merged_into->how, "squash merge");
  EXPECT_TRUE(state->last_commit_ms);
  repo.git({"-c", "core.hooksPath=/dev/null", "checkout", "-q", "main"});  // the fixture's own git
  state = inspect(healthy(repo));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->last_commit_ms, 1700000000000) << "the signed commit's time, read without gpg";
  EXPECT_EQ(markers.ran(), "");
}

// A partial clone misses the blobs merge detection diffs. Was: git fetched them lazily, running
// the remote's upload-pack, core.sshCommand or an inherited GIT_SSH_COMMAND, and waited on the
// network up to the long time-out.
TEST(GitHostile, PartialCloneNeverFetches) {
  TempDir tmp;
  Markers markers;
  auto source = GitRepo::init(tmp / "source");
  source.commit_file("base.txt", "base\n", "base");
  source.branch("other");
  source.branch("feature");
  source.checkout("feature");
  source.commit_file("f1.txt", "one\n", "one");
  source.commit_file("f2.txt", "two\n", "two");
  source.checkout("main");
  source.git({"merge", "-q", "--squash", "feature"});
  source.commit("squashed");
  auto origin = GitRepo::init_bare(tmp / "origin.git");
  source.git({"push", "-q", origin.path().native(), "main", "feature", "other"});
  origin.git({"config", "uploadpack.allowFilter", "true"});
  source.git({"clone", "-q", "--filter=blob:none", "--no-checkout", "file://" + origin.path().native(),
              (tmp / "clone").native()});
  GitRepo clone(tmp / "clone");
  clone.git({"checkout", "-q", "other"});  // fetches the one blob of the base, none of the branches'
  ASSERT_NE(clone.git({"config", "remote.origin.promisor"}), "");

  struct Case {
    const char* name;
    std::string url;
  };
  const Case cases[] = {
      {"a local remote with its own upload-pack", "file://" + origin.path().native()},
      {"an ssh remote", "ssh://example.invalid/origin.git"},
  };
  clone.git({"config", "remote.origin.uploadpack", markers.program("upload-pack").native()});
  clone.git({"config", "core.sshCommand", markers.program("ssh", true).native()});
  ScopedEnv ssh("GIT_SSH_COMMAND", markers.program("env-ssh", true).native());
  for (const auto& c : cases) {
    clone.git({"config", "remote.origin.url", c.url});
    auto started = std::chrono::steady_clock::now();
    auto how = git::merged::merged_into(clone.path(), "refs/remotes/origin/feature", "refs/remotes/origin/main",
                                        CancellationToken());
    auto state = inspect(healthy(clone));
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(markers.ran(), "") << c.name;
    EXPECT_FALSE(how) << c.name << ": the missing blobs leave it undecided";
    EXPECT_TRUE(state) << c.name << ": status needs no missing blob";
    EXPECT_LT(took, 20s) << c.name << ": nothing waited on the network";
  }
}

// Programs our own environment names reach no git call, and git never asks on a terminal.
TEST(GitHostile, InheritedProgramsNeverRun) {
  TempDir tmp;
  Markers markers;
  auto repo = GitRepo::init(tmp / "repo");
  repo.commit_file("a.txt", "a\n", "first");
  ScopedEnv ssh("GIT_SSH_COMMAND", markers.program("ssh-command").native());
  ScopedEnv plain_ssh("GIT_SSH", markers.program("ssh").native());
  ScopedEnv askpass("GIT_ASKPASS", markers.program("askpass").native());
  ScopedEnv ssh_askpass("SSH_ASKPASS", markers.program("ssh-askpass").native());

  auto remote = exec::git(repo.path()).args({"ls-remote", "ssh://example.invalid/x.git"}).run(CancellationToken());
  ASSERT_TRUE(remote) << remote.error().message();
  EXPECT_NE(remote->code, 0);
  auto fill = exec::git(repo.path()).args({"credential", "fill"});
  fill.stdin = "protocol=https\nhost=example.invalid\n\n";
  auto filled = fill.run(CancellationToken());
  ASSERT_TRUE(filled) << filled.error().message();
  EXPECT_NE(filled->code, 0);
  EXPECT_EQ(markers.ran(), "");
}

// Was: a repository folder removed (or locked) before its git call failed as "failed to start
// `git`", so a caller could not tell it from a missing git.
TEST(GitHostile, VanishedRepositoryIsNotAMissingGit) {
  TempDir tmp;
  auto repo = GitRepo::init(tmp / "repo");
  fs::remove_all(repo.path());
  auto out = exec::git(repo.path()).arg("status").run(CancellationToken());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), Error::io(repo.path(), ENOENT)) << out.error().message();
  auto unfiltered = exec::without_filters(exec::git(repo.path()), CancellationToken());
  ASSERT_TRUE(unfiltered) << "no answer for this repository, no failure of the caller";
  EXPECT_FALSE(*unfiltered);
}

// Was: a named pipe planted where git reads a file (the index, an ignore file of the work tree,
// the object store's alternates) made git wait on it until the status's two-minute time-out,
// for every look at that worktree. Git is stopped once it has waited 2 s, and the look says so.
TEST(GitHostile, ANamedPipeWhereGitReadsAFileStopsItSoon) {
  const char* planted[] = {".git/index", "sub/.gitignore", ".git/objects/info/alternates", ".git/info/exclude"};
  for (const char* rel : planted) {
    TempDir tmp;
    auto repo = GitRepo::init(tmp / "repo");
    repo.commit_file("sub/a.txt", "a\n", "first");
    fs::remove(repo / rel);
    fs::create_directories((repo / rel).parent_path());
    ASSERT_EQ(::mkfifo((repo / rel).c_str(), 0600), 0) << rel;
    git::inspect::Notes notes;
    const auto started = std::chrono::steady_clock::now();
    auto state = git::inspect::inspect_worktree(healthy(repo), CancellationToken(), nullptr, &notes);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(state) << rel << ": " << state.error().message();
    EXPECT_FALSE(*state) << rel << ": no state from a git that was stopped";
    EXPECT_NE(notes.failure.value_or("").find("named pipe"), std::string::npos) << rel << ": " << notes.failure.value_or("");
    EXPECT_LT(took, 60s) << rel;
  }
}

// The names of the drivers come from git's own listing, whatever they hold.
TEST(GitHostile, WithoutFiltersSwitchesOffEveryListedDriver) {
  TempDir tmp;
  auto repo = GitRepo::init(tmp / "repo");
  repo.git({"config", "filter.a.clean", "x"});
  repo.git({"config", "filter.a.smudge", "x"});
  repo.git({"config", "filter.with.dots.process", "x"});
  repo.git({"config", "filter.Mixed Case.clean", "x"});
  auto spec = exec::without_filters(exec::git(repo.path()), CancellationToken());
  ASSERT_TRUE(spec && *spec);
  auto list = **spec;
  list.args({"config", "--get-regexp", "^filter\\."});
  auto out = list.run(CancellationToken());
  ASSERT_TRUE(out);
  // The last value of each key wins: ours, given on the command level.
  for (auto line : {"filter.a.clean \n", "filter.a.smudge \n", "filter.a.process \n", "filter.a.required false\n",
                    "filter.with.dots.process \n", "filter.with.dots.required false\n", "filter.Mixed Case.clean \n"}) {
    EXPECT_NE(out->stdout.find(line), std::string::npos) << line << "in\n" << out->stdout;
  }

  auto plain = GitRepo::init(tmp / "plain");
  // The system's configuration may name drivers of its own (git-lfs installs one there), and it
  // is always read: only those are switched off.
  auto none = exec::without_filters(exec::git(plain.path()), CancellationToken());
  ASSERT_TRUE(none && *none) << "no driver at all is no failure";
  const auto base = exec::git(plain.path()).env_set;
  ASSERT_GE((*none)->env_set.size(), base.size());
  EXPECT_TRUE(std::equal(base.begin(), base.end(), (*none)->env_set.begin()));
  for (std::size_t i = base.size(); i < (*none)->env_set.size(); ++i) {
    const auto& [name, value] = (*none)->env_set[i];
    if (name.starts_with("GIT_CONFIG_KEY_")) {
      EXPECT_TRUE(value.starts_with("filter.") && !value.starts_with("filter.a.")) << value;
    }
  }
}

}  // namespace
}  // namespace quorvel::core
