#include "quorvel/executor/planning.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <sstream>

#include "actions_fixture.h"
#include "quorvel/core/git/inspect.h"
#include "quorvel/executor/execute.h"
#include "verifier_fixture.h"

namespace quorvel::executor::plan {
namespace planning_test {

namespace fs = std::filesystem;
using testing::HomeFixture;
using testkit::ScopedEnv;

// Every entry below `root` with its kind, size, modification time and content.
std::map<std::string, std::string> tree_state(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string facts = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) facts += " " + testkit::read_file(it->path());
    if (S_ISLNK(st.st_mode)) facts += " -> " + fs::read_symlink(it->path()).native();
    out[it->path().native()] = facts;
  }
  return out;
}

class PlanningTest : public HomeFixture {
 protected:
  // A repository whose ignored node_modules is a build output, and the discovered worktree.
  struct Project {
    testkit::GitRepo repo;
    fs::path modules;
    core::DiscoveredWorktree worktree;
  };

  Project project(const fs::path& root, const core::ScanScope& in_scope) const {
    testkit::GitRepo repo = testkit::GitRepo::init(root / "app");
    repo.commit_file(".gitignore", "node_modules/\n", "ignore");
    repo.commit_file("package.json", "{}\n", "package");
    const fs::path modules = root / "app/node_modules";
    testkit::write_file(modules / "dep/index.js", std::string(10000, 'x'));
    core::CancellationToken token;
    auto found = core::git::discovery::discover({root}, in_scope, core::DiscoveryOptions::defaults(), token);
    EXPECT_TRUE(found);
    core::DiscoveredWorktree wt = found->worktrees.at(0);
    auto state = core::git::inspect::inspect_worktree(wt, token);
    EXPECT_TRUE(state);
    if (state) wt.worktree.git = *state;
    return {repo, modules, wt};
  }

  static Request request(Target target, Disposal disposal = Disposal::trash, bool acknowledged = true) {
    return Request{std::move(target), acknowledged, disposal};
  }
};

TEST_F(PlanningTest, NoRequestsNoPlan) {
  const Verifier v = verifier();
  EXPECT_TRUE(plan_all(v, {}).empty());
  const Plan plan = build_plan(v, {});
  EXPECT_TRUE(plan.actions.empty());
  EXPECT_TRUE(plan.excluded.empty());
}

TEST_F(PlanningTest, TrashDirFollowsXdgDataHome) {
  adapters::Context c = context();
  EXPECT_EQ(trash_dir(c), home() / ".local/share/Trash/files");
  c.env["XDG_DATA_HOME"] = "relative/share";
  EXPECT_EQ(trash_dir(c), home() / ".local/share/Trash/files");
  c.env["XDG_DATA_HOME"] = "/xdg";
  EXPECT_EQ(trash_dir(c), fs::path("/xdg/Trash/files"));
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/elsewhere");
    EXPECT_EQ(trash_dir(home()), fs::path("/elsewhere/Trash/files"));
  }
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(trash_dir(home()), home() / ".local/share/Trash/files");
}

TEST_F(PlanningTest, SameVolume) {
  testkit::TempDir shm_root("e1b-shm");
  EXPECT_TRUE(same_volume(home(), home_.dir("x")));
  EXPECT_FALSE(same_volume(home(), home() / "missing"));
  // A link is judged by itself, not by where it leads.
  const fs::path link = home_.root().symlink("home-link-to-shm", "/dev/shm");
  EXPECT_TRUE(same_volume(home(), link));
  EXPECT_FALSE(same_volume(home(), "/dev/shm"));
  // Until the Trash exists, its nearest existing folder decides.
  EXPECT_TRUE(trash_reachable(home_.dir("y"), home() / ".local/share/Trash/files"));
  EXPECT_FALSE(trash_reachable("/dev/shm", home() / ".local/share/Trash/files"));
}

TEST_F(PlanningTest, TrashOnAnotherVolumeNeedsPermanentDeletionAndRevisionFollowsTheDisposal) {
  // One project in the home, one on /dev/shm (another file system than the home's Trash).
  const fs::path shm = fs::path("/dev/shm") / ("quorvel-e1b-" + std::to_string(::getpid()));
  fs::create_directories(shm);
  struct Cleanup {
    fs::path p;
    ~Cleanup() { fs::remove_all(p); }
  } cleanup{shm};
  core::ScanScope s = scope();
  ASSERT_TRUE(s.add_root(shm));
  const Project near = project(home() / "code", s);
  const Project far = project(shm, s);
  const Verifier v(context(), s, {});

  const Plan first = build_plan(v, {request(Target{Target::Artifact{near.modules, near.worktree}}),
                                    request(Target{Target::Artifact{far.modules, far.worktree}})});
  ASSERT_EQ(first.actions.size(), 1u) << (first.excluded.empty() ? "" : first.excluded[0].reason);
  EXPECT_EQ(first.actions[0].target.path(), near.modules);
  EXPECT_GE(first.actions[0].estimated_bytes, 10000u);
  ASSERT_EQ(first.excluded.size(), 1u);
  EXPECT_EQ(first.excluded[0].reason, kOtherVolume);

  // Switched to permanent deletion: the excluded one is planned, the other kept as it was.
  const Plan second = revise_plan(v, first, {request(Target{Target::Artifact{near.modules, near.worktree}}, Disposal::delete_),
                                             request(Target{Target::Artifact{far.modules, far.worktree}}, Disposal::delete_)});
  ASSERT_EQ(second.actions.size(), 2u);
  EXPECT_TRUE(second.excluded.empty());
  EXPECT_EQ(second.actions[0].fingerprint, first.actions[0].fingerprint);
  EXPECT_EQ(second.actions[0].estimated_bytes, first.actions[0].estimated_bytes);
  EXPECT_EQ(second.actions[0].assessment, first.actions[0].assessment);
  EXPECT_EQ(second.actions[0].method, Method{Method::RemoveFolder{Disposal::delete_}});
  EXPECT_EQ(second.actions[1].method, Method{Method::RemoveFolder{Disposal::delete_}});

  // And back to the Trash: the volume is tested again.
  const Plan third = revise_plan(v, second, {request(Target{Target::Artifact{far.modules, far.worktree}})});
  EXPECT_TRUE(third.actions.empty());
  ASSERT_EQ(third.excluded.size(), 1u);
  EXPECT_EQ(third.excluded[0].reason, kOtherVolume);
}

// A target whose path is not UTF-8 can't go into a journal record. It used to be planned, and
// its record then kept the whole plan out of the journal, so every other action aborted too.
TEST_F(PlanningTest, TargetTheJournalCantRecordIsExcludedAlone) {
  const core::ScanScope s = scope();
  const Project odd = project(home() / "caf\xe9", s);
  const Project plain = project(home() / "code", s);
  const Verifier v(context(), s, {});
  const auto modules = [](const Project& p) { return Target{Target::Artifact{p.modules, p.worktree}}; };

  const Plan p = build_plan(v, {request(modules(odd), Disposal::delete_), request(modules(plain), Disposal::delete_)});
  ASSERT_EQ(p.actions.size(), 1u);
  EXPECT_EQ(p.actions[0].target.path(), plain.modules);
  ASSERT_EQ(p.excluded.size(), 1u);
  EXPECT_EQ(p.excluded[0].target.path(), odd.modules);
  EXPECT_EQ(p.excluded[0].assessment.risk, core::RiskClass::safe);
  EXPECT_EQ(p.excluded[0].reason, std::string(kNotRecordable) + ": path contains invalid UTF-8 characters");

  // What is left goes into the journal; revising keeps the exclusion without judging it again.
  testkit::TempDir state("plan-journal");
  run::testing::Journal journal(state.path());
  const auto entries = run::journal_plan(p.actions, journal.store(), run::ExecuteOptions{});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].operation_id());
  const Plan again = revise_plan(v, p, {request(modules(odd), Disposal::delete_)});
  ASSERT_EQ(again.excluded.size(), 1u);
  EXPECT_EQ(again.excluded[0].reason, p.excluded[0].reason);
}

// The same pick sent many times became as many actions: 400 copies of one node_modules were
// counted 400 times in the saving and journalled as one success and 399 aborted operations.
TEST_F(PlanningTest, EachTargetIsPlannedOnceHoweverOftenItIsPicked) {
  const core::ScanScope s = scope();
  const Project one = project(home() / "code", s);
  const Project two = project(home() / "more", s);
  const Verifier v(context(), s, {});
  const auto pick = [](const Project& p, std::string_view spelled = "") {
    return request(Target{Target::Artifact{p.modules.native() + std::string(spelled), p.worktree}});
  };
  const auto times = [](std::size_t n, const std::vector<Request>& some) {
    std::vector<Request> out;
    for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), some.begin(), some.end());
    return out;
  };
  const Plan alone = build_plan(v, {pick(one)});
  ASSERT_EQ(alone.actions.size(), 1u) << (alone.excluded.empty() ? "" : alone.excluded[0].reason);
  const std::uint64_t size = alone.actions[0].estimated_bytes;
  ASSERT_GE(size, 10000u);

  struct Case {
    const char* name;
    std::vector<Request> requests;
    std::vector<fs::path> planned;
  };
  const std::vector<Case> cases = {
      {"once", {pick(one)}, {one.modules}},
      {"twice", times(2, {pick(one)}), {one.modules}},
      {"400 times", times(400, {pick(one)}), {one.modules}},
      {"spelled with a final separator", {pick(one), pick(one, "/"), pick(one, "//")}, {one.modules}},
      {"two folders taking turns", times(200, {pick(two), pick(one)}), {two.modules, one.modules}},
  };
  testkit::TempDir state("plan-journal");
  run::testing::Journal journal(state.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Plan plan = build_plan(v, c.requests);
    EXPECT_TRUE(plan.excluded.empty());
    std::vector<fs::path> planned;
    for (const auto& a : plan.actions) planned.push_back(a.target.path());
    EXPECT_EQ(planned, c.planned);
    EXPECT_EQ(plan.estimated_bytes(), size * c.planned.size());
    // One operation per target in the journal.
    EXPECT_EQ(run::journal_plan(plan.actions, journal.store(), run::ExecuteOptions{}).size(), c.planned.size());

    // A revision of the plan asked for with the same picks keeps each action once.
    const Plan revised = revise_plan(v, plan, c.requests);
    ASSERT_EQ(revised.actions.size(), c.planned.size());
    EXPECT_EQ(revised.actions[0].fingerprint, plan.actions[0].fingerprint);
    EXPECT_EQ(revised.estimated_bytes(), plan.estimated_bytes());
  }
  // A revision that adds copies of a target the base plan holds once plans nothing twice.
  const Plan grown = revise_plan(v, alone, times(400, {pick(one), pick(two)}));
  ASSERT_EQ(grown.actions.size(), 2u);
  EXPECT_EQ(grown.actions[0].fingerprint, alone.actions[0].fingerprint);
  EXPECT_EQ(grown.actions[1].target.path(), two.modules);
}

TEST_F(PlanningTest, MissingWorktreesOfOneRepositoryGiveOnePrune) {
  testkit::GitRepo repo = testkit::repo_with_commit(home() / "src/repo");
  repo.add_worktree(home() / "src/a", "a");
  repo.add_worktree(home() / "src/b", "b");
  fs::remove_all(home() / "src/a");
  fs::remove_all(home() / "src/b");
  const Verifier v = verifier({repo.path() / ".git"});
  const Plan plan = build_plan(v, {request(Target{Target::Worktree{discovered(home() / "src", home() / "src/a")}}),
                                   request(Target{Target::Worktree{discovered(home() / "src", home() / "src/b")}})});
  ASSERT_EQ(plan.actions.size(), 1u) << (plan.excluded.empty() ? "" : plan.excluded[0].reason);
  EXPECT_TRUE(plan.excluded.empty());
  const auto* prune = plan.actions[0].method.as<Method::GitWorktreePrune>();
  ASSERT_NE(prune, nullptr);
  EXPECT_EQ(prune->admin_ids, (std::vector<std::string>{"a", "b"}));
}

// Sixteen gone worktrees of one repository, all picked: their records are read once for the
// planning run, not once for each of them (which read every other record again: 16 x 15 reads).
// The check before acting still reads them for its own item.
TEST_F(PlanningTest, GoneWorktreesOfOneRepositoryReadTheirRecordsOnce) {
  constexpr int kGone = 16;
  testkit::GitRepo repo = testkit::repo_with_commit(home() / "src/repo");
  for (int i = 0; i < kGone; ++i) {
    repo.add_worktree(home() / "src" / ("w" + std::to_string(i)), "w" + std::to_string(i));
    fs::remove_all(home() / "src" / ("w" + std::to_string(i)));
  }
  const fs::path log = home() / "git.log";
  const fs::path bin = home_.dir("logging-bin");
  testkit::write_file(bin / "git", "#!/bin/sh\necho \"$*\" >>'" + log.native() + "'\nexec /usr/bin/git \"$@\"\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  const ScopedEnv path("PATH", (bin.native() + ":" + std::getenv("PATH")).c_str());
  const auto starts = [&] {
    std::size_t n = 0;
    std::istringstream in(fs::exists(log) ? testkit::read_file(log) : "");
    for (std::string line; std::getline(in, line);) ++n;
    fs::remove(log);
    return n;
  };

  const Verifier v = verifier({repo.path() / ".git"});
  std::vector<Request> requests;
  for (int i = 0; i < kGone; ++i) {
    requests.push_back(
        request(Target{Target::Worktree{discovered(home() / "src", home() / "src" / ("w" + std::to_string(i)))}}));
  }
  (void)starts();
  const Plan plan = build_plan(v, std::move(requests));
  const std::size_t planned = starts();
  ASSERT_EQ(plan.actions.size(), 1u) << (plan.excluded.empty() ? "" : plan.excluded[0].reason);
  const auto* prune = plan.actions[0].method.as<Method::GitWorktreePrune>();
  ASSERT_NE(prune, nullptr);
  EXPECT_EQ(prune->admin_ids.size(), static_cast<std::size_t>(kGone));
  // Each gone worktree's own look, and one reading of the repository's gone records.
  EXPECT_LE(planned, static_cast<std::size_t>(4 * kGone)) << planned;

  // What a record weighs is the same as when read for one worktree alone.
  const Assessed alone = v.assess_sized(plan.actions[0].target, Disposal::trash, true);
  (void)starts();
  EXPECT_EQ(alone.assessment.risk, plan.actions[0].assessment.risk);
  EXPECT_EQ(alone.assessment.reasons, plan.actions[0].assessment.reasons);
}

// The gone records read for a planning run serve that run alone: a worktree whose folder went
// after it, holding a commit no branch holds, is weighed by the check before acting and by the
// next planning run.
TEST_F(PlanningTest, GoneRecordsReadForAPlanningRunServeItAlone) {
  testkit::GitRepo repo = testkit::repo_with_commit(home() / "src/repo");
  repo.add_worktree(home() / "src/w0", "w0");
  fs::remove_all(home() / "src/w0");
  const testkit::GitRepo lone = repo.add_worktree(home() / "src/w1", "");
  lone.commit_file("only-here.txt", "x\n", "only here");

  const Verifier v = verifier({repo.path() / ".git"});
  const Target target{Target::Worktree{discovered(home() / "src", home() / "src/w0")}};
  const Plan first = build_plan(v, {request(target, Disposal::trash, false)});
  ASSERT_EQ(first.actions.size(), 1u) << (first.excluded.empty() ? "" : first.excluded[0].reason);

  fs::remove_all(home() / "src/w1");
  const auto names_w1 = [&](const core::Assessment& a) {
    return std::any_of(a.reasons.begin(), a.reasons.end(), [](const core::Reason& r) {
      return r.detail.find("pruning also drops the record of") != std::string::npos &&
             r.detail.find("w1") != std::string::npos;
    });
  };
  const Assessed before_acting = v.assess_sized(first.actions[0].target, Disposal::trash, false);
  EXPECT_EQ(before_acting.assessment.risk, core::RiskClass::review);
  EXPECT_TRUE(names_w1(before_acting.assessment));

  const Plan second = build_plan(v, {request(target, Disposal::trash, false)});
  ASSERT_EQ(second.excluded.size(), 1u);
  EXPECT_EQ(second.excluded[0].reason, kNotAcknowledged);
  EXPECT_TRUE(names_w1(second.excluded[0].assessment));
}

TEST_F(PlanningTest, PruneThatWouldDropAnEntryOnAMountedVolumeIsLeftOut) {
  testkit::GitRepo repo = testkit::repo_with_commit(home() / "src/repo");
  repo.add_worktree(home() / "src/gone", "gone");
  repo.add_worktree(home() / "src/away", "away");
  fs::remove_all(home() / "src/gone");
  const core::DiscoveredWorktree gone = discovered(home() / "src", home() / "src/gone");
  testkit::write_file(repo.path() / ".git/worktrees/away/gitdir", "/mnt/quorvel-e1b-unplugged/away/.git\r\n");
  const Verifier v = verifier({repo.path() / ".git"});
  const Plan plan = build_plan(v, {request(Target{Target::Worktree{gone}})});
  ASSERT_EQ(plan.excluded.size(), 1u);
  EXPECT_EQ(plan.excluded[0].reason,
            "pruning would also drop worktree entry away, which is on an external volume that may just be unmounted");
}

TEST_F(PlanningTest, ClaudeProjectPlanCarriesThePreview) {
  const fs::path project = home_.dir("code/app");
  ScopedEnv out("STANDIN_STDOUT", "would delete:\n  dir: /h/.claude/projects/-x \nfile: /h/.claude/history.jsonl\n");
  const Plan plan = build_plan(verifier(), {request(Target{Target::ClaudeProject{project}})});
  ASSERT_EQ(plan.actions.size(), 1u);
  EXPECT_EQ(plan.actions[0].preview,
            (std::vector<std::string>{"/h/.claude/projects/-x", "/h/.claude/history.jsonl"}));
  EXPECT_EQ(plan.actions[0].estimated_bytes, 0u);
  // Review that the user did not acknowledge is left out.
  const Plan unacknowledged =
      build_plan(verifier(), {request(Target{Target::ClaudeProject{project}}, Disposal::trash, false)});
  ASSERT_EQ(unacknowledged.excluded.size(), 1u);
  EXPECT_EQ(unacknowledged.excluded[0].reason, kNotAcknowledged);
}

// Revision keeps an earlier decision only for the very same request.

class RevisionTest : public PlanningTest {
 protected:
  // An earlier planned action made by hand, so a kept one is recognised by its marks.
  static PlannedAction earlier(Target target, Method method, core::RiskClass risk = core::RiskClass::safe) {
    PlannedAction a;
    a.target = std::move(target);
    a.method = std::move(method);
    a.assessment.target = a.target.path();
    a.assessment.risk = risk;
    a.assessment.evidence_at_ms = 42;
    a.fingerprint.content = 4242;
    a.estimated_bytes = 777;
    return a;
  }
};

TEST_F(RevisionTest, KeptOnlyForTheSameKindPathAndItem) {
  const fs::path project = home_.dir("code/app");
  const fs::path history = home_.dir(".claude/projects/-code-app");
  home_.file(".claude/projects/-code-app/s.jsonl", "{\"cwd\":\"/code/app\",\"sessionId\":\"s\"}\n");

  adapters::OrphanCandidate a_proc;
  a_proc.pid = testing::gone_pid();
  a_proc.started_at_ms = 1000;
  adapters::OrphanCandidate b_proc = a_proc;
  b_proc.started_at_ms = 2000;
  tools::ToolEntry branch_a;
  branch_a.id = "git:branch:/r:a";
  branch_a.tool = "nonesuch";
  tools::ToolEntry branch_b = branch_a;
  branch_b.id = "git:branch:/r:b";
  const fs::path repo = home() / "r";

  Plan previous;
  previous.actions.push_back(earlier(Target{Target::ClaudeProject{project}},
                                     Method{Method::OfficialCommand{{"claude", "purge"}, {}}}));
  previous.actions.push_back(earlier(Target{Target::Process{project, a_proc}},
                                     Method{Method::StopProcess{a_proc.pid, a_proc.started_at_ms}}));
  previous.actions.push_back(earlier(Target{Target::Tool{repo, branch_a}},
                                     Method{Method::OfficialCommand{{"git", "branch", "-D", "a"}, {}}}));

  struct Case {
    const char* name;
    Target target;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"the same purge", Target{Target::ClaudeProject{project}}, true},
      {"the archive of that project", Target{Target::ClaudeArchive{project, history}}, false},
      {"the same process", Target{Target::Process{project, a_proc}}, true},
      {"another process at that path", Target{Target::Process{project, b_proc}}, false},
      {"the same branch", Target{Target::Tool{repo, branch_a}}, true},
      {"another branch of that repository", Target{Target::Tool{repo, branch_b}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Plan plan = revise_plan(verifier(), previous, {request(c.target)});
    const bool kept = plan.actions.size() == 1 && plan.actions[0].assessment.evidence_at_ms == 42;
    EXPECT_EQ(kept, c.kept);
    if (!c.kept) {
      // Judged afresh: the archive gets its own method, the others are refused on their own.
      if (c.target.as<Target::ClaudeArchive>() != nullptr) {
        ASSERT_EQ(plan.actions.size(), 1u);
        EXPECT_EQ(plan.actions[0].method.kind(), Method::Kind::archive_sessions);
      } else {
        EXPECT_EQ(plan.actions.size() + plan.excluded.size(), 1u);
        for (const auto& a : plan.actions) EXPECT_NE(a.fingerprint.content, 4242u);
      }
    }
  }
}

TEST_F(RevisionTest, AcknowledgementAndEarlierExclusions) {
  const fs::path one = home_.dir("one");
  const fs::path two = home_.dir("two");
  const fs::path three = home_.dir("three");
  Plan previous;
  previous.actions.push_back(earlier(Target{Target::Cache{one}}, Method{Method::RemoveFolder{Disposal::trash}},
                                     core::RiskClass::review));
  core::Assessment blocked;
  blocked.target = two;
  blocked.risk = core::RiskClass::blocked;
  blocked.evidence_at_ms = 43;
  previous.excluded.push_back(Excluded{Target{Target::Cache{two}}, blocked, std::string(kBlocked)});
  ScopedEnv out("STANDIN_STDOUT", "dir: /h/.claude/projects/-three\n");
  core::Assessment review = blocked;
  review.target = three;
  review.risk = core::RiskClass::review;
  previous.excluded.push_back(Excluded{Target{Target::ClaudeProject{three}}, review, std::string(kNotAcknowledged)});

  // Acknowledgement withdrawn: the earlier review action is left out with its earlier verdict.
  const Plan withdrawn = revise_plan(verifier(), previous, {request(Target{Target::Cache{one}}, Disposal::trash, false)});
  ASSERT_EQ(withdrawn.excluded.size(), 1u);
  EXPECT_EQ(withdrawn.excluded[0].reason, kNotAcknowledged);
  EXPECT_EQ(withdrawn.excluded[0].assessment.evidence_at_ms, 42);

  // Still acknowledged: kept with the request's own answers.
  const Plan kept = revise_plan(verifier(), previous, {request(Target{Target::Cache{one}}, Disposal::delete_, true)});
  ASSERT_EQ(kept.actions.size(), 1u);
  EXPECT_EQ(kept.actions[0].assessment.evidence_at_ms, 42);
  EXPECT_EQ(kept.actions[0].method, Method{Method::RemoveFolder{Disposal::delete_}});
  EXPECT_TRUE(kept.actions[0].acknowledged_review);

  // A blocked item stays excluded, not judged again; an acknowledged review is planned afresh.
  const Plan again = revise_plan(verifier(), previous,
                                 {request(Target{Target::Cache{two}}), request(Target{Target::ClaudeProject{three}})});
  ASSERT_EQ(again.excluded.size(), 1u);
  EXPECT_EQ(again.excluded[0].assessment, blocked);
  ASSERT_EQ(again.actions.size(), 1u);
  EXPECT_EQ(again.actions[0].method.kind(), Method::Kind::official_command);
  EXPECT_NE(again.actions[0].assessment.evidence_at_ms, 43);

  // Items no request names are not carried over.
  const Plan none = revise_plan(verifier(), previous, {});
  EXPECT_TRUE(none.actions.empty());
  EXPECT_TRUE(none.excluded.empty());
}

TEST_F(PlanningTest, PlanningChangesNothingInTheHome) {
  const Project p = project(home() / "code", scope());
  testkit::GitRepo linked = p.repo.add_worktree(home() / "code/app-wt", "wt");
  linked.write("work.txt", "unsaved");
  const fs::path cache = home_.dir(".cache/com.example");
  home_.file(".cache/com.example/c.bin", "cache");
  const fs::path scratch = home_.dir(".claude/scratch/s1");
  home_.file(".claude/scratch/s1/paste.png", "png");
  const fs::path leftover = home_.dir(".leftover-agent");
  const fs::path avd = home_.dir(".android/avd/Pixel.avd");
  home_.file(".android/avd/Pixel.avd/config.ini", "hw=1\n");
  const fs::path ini = home_.file(".android/avd/Pixel.ini", "path=x\n");
  const fs::path history = home_.dir(".claude/projects/-code-app");
  home_.file(".claude/projects/-code-app/s.jsonl", "{}\n");
  home_.file("fifo-dir/.keep");
  ASSERT_EQ(::mkfifo((home() / "fifo-dir/pipe").c_str(), 0600), 0);
  tools::ToolEntry tool;
  tool.id = "nonesuch:1";
  tool.tool = "nonesuch";
  adapters::OrphanCandidate proc;
  proc.pid = static_cast<std::uint32_t>(::getpid());

  const auto before = tree_state(home());
  const Verifier v = verifier({p.repo.path() / ".git"});
  // One plan per disposal: a plan takes each target once.
  for (Disposal d : {Disposal::trash, Disposal::delete_}) {
    std::vector<Request> requests;
    requests.push_back(request(Target{Target::Artifact{p.modules, p.worktree}}, d));
    requests.push_back(request(Target{Target::Worktree{discovered(home() / "code", linked.path())}}, d));
    requests.push_back(request(Target{Target::Cache{cache}}, d));
    requests.push_back(request(Target{Target::Scratch{scratch}}, d));
    requests.push_back(request(Target{Target::Leftover{leftover}}, d));
    requests.push_back(request(Target{Target::Emulator{avd, ini}}, d));
    requests.push_back(request(Target{Target::ClaudeProject{p.repo.path()}}, d));
    requests.push_back(request(Target{Target::ClaudeArchive{p.repo.path(), history}}, d));
    requests.push_back(request(Target{Target::Process{home(), proc}}, d));
    requests.push_back(request(Target{Target::Tool{home() / "tool", tool}}, d));
    requests.push_back(request(Target{Target::Cache{home() / "fifo-dir/pipe"}}, d));
    const std::size_t asked = requests.size();
    const Plan plan = build_plan(v, std::move(requests));
    EXPECT_EQ(plan.actions.size() + plan.excluded.size(), asked);
  }
  EXPECT_EQ(tree_state(home()), before);
}

// A planning run looks at each worktree once, however many of its build folders are picked; the
// check before acting looks at it again for each folder.
TEST_F(PlanningTest, ItemsOfOneWorktreeShareOneLookWhilePlanningOnly) {
  const Project p = project(home() / "code", scope());
  std::vector<fs::path> folders{p.modules};
  for (const char* name : {"web", "api", "cli", "docs"}) {
    folders.push_back(p.repo.path() / name / "node_modules");
    testkit::write_file(folders.back() / "dep/index.js", "module.exports = 1;\n");
  }
  // Every git start is logged, then handed to the real git.
  const fs::path log = home() / "git.log";
  const fs::path bin = home_.dir("logging-bin");
  testkit::write_file(bin / "git", "#!/bin/sh\necho \"$*\" >>'" + log.native() + "'\nexec /usr/bin/git \"$@\"\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  const ScopedEnv path("PATH", (bin.native() + ":" + std::getenv("PATH")).c_str());
  // The git commands started since the last call: status, and the questions about folders.
  struct Starts {
    std::size_t status = 0, folder_questions = 0;
    bool operator==(const Starts&) const = default;
  };
  const auto starts = [&] {
    Starts n;
    std::istringstream in(fs::exists(log) ? testkit::read_file(log) : "");
    for (std::string line; std::getline(in, line);) {
      n.status += line.find(" status") != std::string::npos;
      n.folder_questions += line.find(" ls-files") != std::string::npos || line.find(" check-ignore") != std::string::npos;
    }
    fs::remove(log);
    return n;
  };

  const Verifier v = verifier({p.repo.path() / ".git"});
  std::vector<Request> requests;
  for (const fs::path& f : folders) requests.push_back(request(Target{Target::Artifact{f, p.worktree}}));
  const Plan plan = build_plan(v, std::move(requests));
  ASSERT_EQ(plan.actions.size(), folders.size());
  // One pair of questions answers for every folder: no status of the whole worktree, and nothing
  // asked about the folders one by one.
  EXPECT_EQ(starts(), (Starts{0, 2}));

  // A second run takes git's answers from the first while the repository shows no change, and
  // asks again once it does.
  build_plan(v, {request(Target{Target::Artifact{p.modules, p.worktree}})});
  EXPECT_EQ(starts(), (Starts{0, 0}));
  p.repo.commit_file("between.txt", "between\n", "a commit between two plans");
  build_plan(v, {request(Target{Target::Artifact{p.modules, p.worktree}})});
  EXPECT_EQ(starts(), (Starts{0, 2}));

  // The check before acting asks git afresh for each folder.
  for (const fs::path& f : folders) v.assess_sized(Target{Target::Artifact{f, p.worktree}}, Disposal::trash, false);
  const Starts checks = starts();
  EXPECT_EQ(checks.status, folders.size());
  EXPECT_GE(checks.folder_questions, folders.size());

  // The checks of a run of the plan ask once for all (here when the run begins: the last plan
  // learnt of one folder only), and again once a commit changed the repository during the run.
  const auto unchanged = [&](const PlannedAction& a) {
    const Assessed fresh = v.assess_sized(a.target, Disposal::trash, false);
    return drift(a, fresh.assessment, v.fingerprint(fresh.target, fresh.method)) == std::nullopt;
  };
  v.begin_run(plan.actions);
  for (const auto& a : plan.actions) EXPECT_TRUE(unchanged(a)) << a.target.path();
  EXPECT_EQ(starts(), (Starts{0, 2}));
  p.repo.commit_file("later.txt", "later\n", "a commit during the run");
  for (const auto& a : plan.actions) EXPECT_TRUE(unchanged(a)) << a.target.path();
  EXPECT_EQ(starts(), (Starts{0, 2}));
  // A `.gitignore` above every folder saved again unchanged: git is asked again once, about all
  // of them together. Before, each later folder was asked about alone.
  const fs::path ignore = p.repo.path() / ".gitignore";
  testkit::write_file(ignore, testkit::read_file(ignore));
  for (const auto& a : plan.actions) EXPECT_TRUE(unchanged(a)) << a.target.path();
  EXPECT_EQ(starts(), (Starts{0, 2}));
  v.end_run();

  // A run right after its plan takes what the plan learnt while nothing changed.
  const Plan again = build_plan(v, {request(Target{Target::Artifact{p.modules, p.worktree}})});
  (void)starts();
  v.begin_run(again.actions);
  for (const auto& a : again.actions) EXPECT_TRUE(unchanged(a)) << a.target.path();
  EXPECT_EQ(starts(), (Starts{0, 0}));
  v.end_run();
}

}  // namespace
}  // namespace quorvel::executor::plan
