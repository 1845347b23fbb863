// Build outputs judged in real git repositories: proof and build evidence from the project, the
// rules file, git's answers, links, mounts, git work inside, and hostile project files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "git_fixture.h"
#include "mount_namespace.h"
#include "quorvel/core/par.h"
#include "quorvel/core/size.h"
#include "quorvel/core/text.h"
#include "quorvel/safety/artifact.h"
#include "quorvel/safety/artifact_git.h"
#include "safety_fixture.h"
#include "testkit.h"

namespace quorvel::safety::artifact {
namespace artifact_assess_test {

namespace fs = std::filesystem;
using testkit::GitRepo;
using testkit::TempDir;
using testing::Child;
using testing::describe;
using Texts = std::vector<std::string>;

// Expected reasons are compared as whole strings in the form "code severity: text", so rewording a
// verdict or changing its severity breaks these tests. This one closes the list for `dist` and
// `build` when nothing earlier blocked.
const std::string kRegenerable = "all_checks_passed info: regenerable: rebuilt by your build script";
// The folder name is baked into the text, so this constant fits only cases that judge `dist`. It
// is expected when neither a project file, a script nor a committed rules file explains the
// folder.
const std::string kHandMade =
    "unexpected_contents review: \"dist\" sometimes holds hand-made files; check before cleaning";
// Takes the place of the closing "regenerable" line once an earlier reason already blocks.
// Evidence about the folder's origin may still be listed before it.
const std::string kNotInspected = "missing_evidence info: contents not inspected: it is already blocked";

// A project in its own repository, as the scan meets it.
struct Project {
  GitRepo repo;
  // Only the path and the git part are filled in by the builder. Tests change this copy to imitate
  // other scan results, such as a broken link, without touching the repository on disk.
  core::DiscoveredWorktree worktree;

  fs::path operator/(const fs::path& rel) const { return repo / rel; }
};

// Each test builds a repository with project(), changes it on disk, then compares the ordered
// reasons from assess() with literal texts. The verdict reads the live file system and live git,
// so any change has to be made before assess() is called.
class ArtifactAssessTest : public ::testing::Test {
 protected:
  ArtifactAssessTest() : world_(tmp_.dir("home")) {
    // The temporary root becomes part of the scope, so projects created below it are judged as
    // folders inside the allowed area.
    EXPECT_TRUE(world_.scope.add_root(tmp_.path()).has_value());
    world_.use({});
  }

  // The one builder of every repository here: `committed` files are committed, `loose` files
  // only written, `.gitignore` holds `ignore` (one pattern a line, committed); folders named in
  // `dirs` are made with a file `out.js` inside.
  Project project(const fs::path& name, const std::map<std::string, std::string>& committed,
                  const std::vector<std::string>& ignore = {"dist/"}, const std::vector<std::string>& dirs = {"dist"},
                  const std::map<std::string, std::string>& loose = {}) {
    // The name becomes a folder below the test's own temporary root. Two projects in one test
    // therefore need different names, while separate tests may reuse one.
    GitRepo repo = GitRepo::init(tmp_ / name);
    std::string gitignore;
    for (const std::string& line : ignore) gitignore += line + "\n";
    repo.write(".gitignore", gitignore);
    for (const auto& [rel, content] : committed) repo.write(rel, content);
    // The commit has to come before the loose files and the output folders. Those then stay
    // untracked even when no ignore pattern covers them, which the loose rules file and the
    // `unignored` project depend on.
    repo.commit("project");
    for (const auto& [rel, content] : loose) repo.write(rel, content);
    for (const std::string& d : dirs) testkit::write_file(repo / d / "out.js", "built\n");
    Project p{repo, {}};
    p.worktree.worktree.path = repo.path();
    // An engaged git part is what makes assess() run its second, batched comparison; without it
    // only the single verdict is taken.
    p.worktree.worktree.git.emplace();
    return p;
  }

  // The verdict asked alone; the same verdict must come when git is asked once for every
  // candidate of the worktree (the folder, beside others git lists as ignored).
  Texts assess(const fs::path& path, const core::DiscoveredWorktree* wt, const core::SizeReport* size = nullptr) {
    // No answer store is passed here, so this verdict is reached without sharing git's answers
    // with other candidates.
    Texts alone = describe(assess_artifact_cleanup(world_.context(), path, wt, size).reasons);
    if (wt && wt->worktree.git) {
      // The list of ignored folders is extended on a copy, so the caller's worktree stays as it
      // was for the next call.
      core::DiscoveredWorktree listed = *wt;
      auto& ignored = listed.worktree.git->regenerable_ignored;
      // These neighbours need not exist in the project, and one may equal the folder being judged,
      // which is then listed twice. Neither a missing nor a duplicate entry may change the
      // verdict.
      for (const char* other : {"node_modules", "dist", "build", "pkg1/node_modules"}) ignored.emplace_back(other);
      const std::string text = path.native();
      const std::string base = wt->worktree.path.native() + "/";
      // Turns the absolute path into the form relative to the worktree: `<root>/deps/node_modules`
      // under `<root>/deps` is listed as `node_modules`. A trailing slash is kept, and a path
      // outside the worktree is not added at all.
      if (text.starts_with(base)) ignored.emplace_back(text.substr(base.size()));
      // A fresh store for each call keeps answers from an earlier state of the repository out of
      // this one, since tests edit the project between calls.
      GitAnswers answers;
      Texts batched = describe(assess_artifact_cleanup(world_.context(), path, &listed, size, &answers).reasons);
      // The vectors are compared in order, so the batched route must give the same reasons in the
      // same sequence as well as the same texts.
      EXPECT_EQ(batched, alone) << path;
    }
    return alone;
  }
  Texts assess(const Project& p, const fs::path& rel, const core::SizeReport* size = nullptr) {
    return assess(p / rel, &p.worktree, size);
  }

  // Must stay declared before `world_`: members are initialised in declaration order, and the
  // constructor creates the world's home folder through `tmp_`.
  TempDir tmp_;
  testing::World world_;
};

// The members are pasted in unescaped, so the caller supplies valid JSON with its quotes:
// `"clean":"rm dist"` gives `{"name":"x","scripts":{"clean":"rm dist"}}`.
std::string scripts(const std::string& members) { return "{\"name\":\"x\",\"scripts\":{" + members + "}}"; }

TEST_F(ArtifactAssessTest, DistEvidenceFromPackageScripts) {
  struct Row {
    std::string name;
    std::string package;
    std::optional<std::string> tsconfig;
    Texts expected;
  };
  // The space before the colon, the tab after it and the spelling `./dist/` are deliberate. A
  // plain text search for `"outDir":"dist"` would miss this, yet the row that uses it expects a
  // match with `dist`.
  const std::string outdir = "{\n  \"compilerOptions\": {\"outDir\" :\t\"./dist/\"}}";
  // Near misses matter as much as hits: `rm dist` without the recursive flags is no evidence, `cat
  // tsconfig.json` is not a run of `tsc`, and `tsc` counts only when `outDir` leads to `dist`.
  // When `scripts` appears twice, the `vite build` in the first one does not count. Unparsable
  // JSON only removes evidence and never blocks.
  const Row rows[] = {
      {"astro", scripts("\"build\":\"astro build\",\"dev\":\"astro dev\""), {},
       {"unexpected_contents info: `astro build` in the \"build\" script writes to dist by default", kRegenerable}},
      // The first pass comes before the known commands; byte order puts "Z" before "a".
      {"rimraf", scripts("\"build\":\"astro build\",\"clean\":\"rimraf dist\",\"Zap\":\"rm -rf   dist\""), {},
       {"unexpected_contents info: the \"Zap\" script in package.json uses dist, so it is build output",
        kRegenerable}},
      {"rimraf-only", scripts("\"clean\":\"rimraf dist\""), {},
       {"unexpected_contents info: the \"clean\" script in package.json uses dist, so it is build output",
        kRegenerable}},
      {"rm-dist", scripts("\"clean\":\"rm dist\""), {}, {kHandMade, kRegenerable}},
      {"out-option", scripts("\"b\":\"esbuild src/x.ts --outdir=./dist/js\""), {},
       {"unexpected_contents info: the \"b\" script in package.json uses dist, so it is build output",
        kRegenerable}},
      {"tsc-dist", scripts("\"build\":\"tsc\\t-p  .\",\"a\":\"cat tsconfig.json\""), outdir,
       {"unexpected_contents info: `tsc` in the \"build\" script writes to dist (outDir in tsconfig.json)",
        kRegenerable}},
      {"tsc-lib", scripts("\"build\":\"tsc\""), "{\"compilerOptions\":{\"outDir\":\"lib\"}}",
       {kHandMade, kRegenerable}},
      {"tsc-none", scripts("\"build\":\"tsc\""), {}, {kHandMade, kRegenerable}},
      {"no-scripts", "{\"name\":\"x\"}", {}, {kHandMade, kRegenerable}},
      {"twice", "{\"scripts\":{\"b\":\"vite build\"},\"scripts\":{}}", {}, {kHandMade, kRegenerable}},
      {"not-json", "{\"scripts\":", {}, {kHandMade, kRegenerable}},
  };
  for (const Row& row : rows) {
    std::map<std::string, std::string> files{{"package.json", row.package}};
    // Without a value no tsconfig.json is written, which differs from an empty file: the
    // `tsc-none` row tests the missing file.
    if (row.tsconfig) files.emplace("tsconfig.json", *row.tsconfig);
    Project p = project(row.name, files);
    EXPECT_EQ(assess(p, "dist"), row.expected) << row.name;
  }
}

TEST_F(ArtifactAssessTest, ProofOfTheKindBesideInsideOrByExtension) {
  struct Row {
    std::string name;
    std::map<std::string, std::string> files;
    std::string folder;
    Texts expected;
  };
  // This caveat is expected for `.terraform` whether or not a Terraform file proves the folder, so
  // it depends on the kind of folder and not on the evidence.
  const std::string terraform_caveat =
      "costly_to_rebuild review: it also remembers which Terraform workspace is selected; after `terraform init` it "
      "is `default` again, so check with `terraform workspace show` before you apply";
  // A project file proves only its own kind of folder. `main.tf` proves `.terraform` while
  // `main.tfx` does not, so the extension must match in full. `__pycache__` needs no proof, and
  // `node_modules` with a package.json beside it gets no extra reason.
  const Row rows[] = {
      {"gradle", {{"build.gradle", "x"}}, "build",
       {"unexpected_contents info: Gradle writes its build output here", kRegenerable}},
      {"python", {{"pyproject.toml", "x"}}, "dist",
       {"unexpected_contents info: Python packaging writes its packages here", kRegenerable}},
      {"python-build", {{"setup.py", "x"}}, "build",  // proves Python packaging, not the kind
       {"unexpected_contents review: named build but the usual project files that prove it are missing",
        "unexpected_contents info: Python packaging writes its build files here", kRegenerable}},
      {"terraform", {{"main.tf", "x"}}, ".terraform",
       {terraform_caveat, "all_checks_passed info: regenerable: `terraform init` downloads providers and modules again"}},
      {"terraform-none", {{"main.tfx", "x"}}, ".terraform",
       {terraform_caveat,
        "unexpected_contents review: named .terraform but the usual project files that prove it are missing",
        "all_checks_passed info: regenerable: `terraform init` downloads providers and modules again"}},
      {"no-package", {}, "node_modules",
       {"unexpected_contents review: named node_modules but the usual project files that prove it are missing",
        "all_checks_passed info: regenerable: reinstall with your package manager"}},
      {"node", {{"package.json", "{}"}}, "node_modules",
       {"all_checks_passed info: regenerable: reinstall with your package manager"}},
      {"pycache", {}, "__pycache__", {"all_checks_passed info: regenerable: recreated by Python"}},
  };
  for (const Row& row : rows) {
    // The folder is both ignored and created under the same name, so git adds no reason of its own
    // and the rows differ only in their proof.
    Project p = project(row.name, row.files, {row.folder + "/"}, {row.folder});
    EXPECT_EQ(assess(p, row.folder + "/"), row.expected) << row.name;  // as git lists it
  }
  // `target` is proven by what it holds.
  Project cargo = project("cargo", {{"Cargo.toml", "x"}}, {"target/"}, {"target"});
  // The tag is written after the project is built and sits inside `target`, next to the `out.js`
  // made by the builder.
  testkit::write_file(cargo / "target/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55\n");
  EXPECT_EQ(assess(cargo, "target"), Texts{"all_checks_passed info: regenerable: rebuilt by cargo"});
}

TEST_F(ArtifactAssessTest, GitMustIgnoreItAndTrackNothingInside) {
  Project tracked = project("tracked", {{"pyproject.toml", "x"}});
  testkit::write_file(tracked / "dist/kept.txt", "kept");
  // The force flag is needed because `dist/` is ignored; a plain add would refuse the file and
  // nothing inside would be tracked.
  tracked.repo.git({"add", "-f", "dist/kept.txt"});
  tracked.repo.commit("keep one");
  EXPECT_EQ(assess(tracked, "dist"),
            (Texts{"contains_tracked_files block: git tracks files inside; they are part of the project",
                   // git no longer counts a folder that holds a tracked file as ignored
                   "untracked_files review: not ignored by git; it shows up as untracked, so it may be intentional",
                   "unexpected_contents info: Python packaging writes its packages here", kNotInspected}));

  Project unignored = project("unignored", {{"pyproject.toml", "x"}}, {"*.log"});
  // Not being ignored asks for review but does not block, so the contents are still inspected and
  // the list closes with the regenerable line, unlike the tracked case above.
  EXPECT_EQ(assess(unignored, "dist"),
            (Texts{"untracked_files review: not ignored by git; it shows up as untracked, so it may be intentional",
                   "unexpected_contents info: Python packaging writes its packages here", kRegenerable}));

  // Outside any worktree, and in a worktree whose link is broken: git is never asked.
  EXPECT_EQ(assess(unignored / "dist", nullptr),
            (Texts{"missing_evidence unknown: not inside a known git worktree, so git cannot confirm it is ignored",
                   "unexpected_contents info: Python packaging writes its packages here", kRegenerable}));
  core::DiscoveredWorktree other = unignored.worktree;
  other.worktree.path = tmp_ / "elsewhere";
  EXPECT_EQ(assess(unignored / "dist", &other).front(),
            "missing_evidence unknown: not inside a known git worktree, so git cannot confirm it is ignored");
  // A worktree path that is a prefix by bytes only is not the enclosing worktree.
  other.worktree.path = tmp_ / "unignore";
  // The path `<root>/unignored/dist` begins with the bytes of `<root>/unignore`, but the next byte
  // is `d` and not a slash. Enclosure has to be decided by whole path components.
  EXPECT_EQ(assess(unignored / "dist", &other).front(),
            "missing_evidence unknown: not inside a known git worktree, so git cannot confirm it is ignored");
}

TEST_F(ArtifactAssessTest, ABrokenLinkWorktreeRunsNoGit) {
  Project p = project("broken", {{"package.json", "{}"}}, {"node_modules/"}, {"node_modules"});
  p.worktree.worktree.link_state = core::LinkState::broken_backlink;
  // The folder holds a substitute `git`, and the search path is pointed at it alone. That happens
  // only after project() has finished, because building the repository needs the real program.
  testkit::StandinFolder programs({"git"});
  const fs::path log = tmp_ / "git.log";
  // Copied into a string at once, since the pointer from getenv may no longer be valid after
  // setenv changes the variable.
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", programs.path().c_str(), 1);
  ::setenv("STANDIN_LOG", log.c_str(), 1);
  // The result is kept and checked only after the environment is restored, so a failed expectation
  // cannot leave later tests in this process with the substitute path.
  const Texts got = assess(p, "node_modules");
  ::setenv("PATH", saved_path.c_str(), 1);
  ::unsetenv("STANDIN_LOG");
  EXPECT_EQ(got, (Texts{"missing_evidence unknown: the worktree's git link is not healthy",
                        "all_checks_passed info: regenerable: reinstall with your package manager"}));
  // The expected reasons alone would not show that git stayed unused; the absent log does. It
  // covers both the single and the batched verdict made by assess().
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(ArtifactAssessTest, AFolderNameIsNeverAPathspec) {
  // Read as a pattern, "pkg[1]/node_modules" would match the tracked "pkg1/node_modules/x".
  Project p = project("brackets", {{"pkg1/package.json", "{}"}, {"pkg[1]/package.json", "{}"}},
                     {"node_modules/"}, {"pkg[1]/node_modules"});
  testkit::write_file(p / "pkg1/node_modules/x", "x");
  p.repo.git({"add", "-f", "pkg1/node_modules/x"});
  p.repo.commit("vendored");
  // The tracked file belongs to the neighbour `pkg1`. Had the brackets been read as a character
  // class, its entry would have been returned for this folder and blocked it.
  EXPECT_EQ(assess(p, "pkg[1]/node_modules"),
            Texts{"all_checks_passed info: regenerable: reinstall with your package manager"});
  // The counterpart in the same repository: the folder that really holds the tracked file must
  // still block, so literal matching has not simply hidden tracked files.
  EXPECT_EQ(assess(p, "pkg1/node_modules").front(),
            "contains_tracked_files block: git tracks files inside; they are part of the project");
  // A leading ":" would be pathspec magic, and "*" a glob over every package.
  Project magic = project("magic", {{":x/package.json", "{}"}, {"*/package.json", "{}"}, {"a/node_modules/t", "t"}},
                          {"node_modules/", "!a/node_modules/"}, {":x/node_modules", "*/node_modules"});
  for (const char* rel : {":x/node_modules", "*/node_modules"}) {
    EXPECT_EQ(assess(magic, rel), Texts{"all_checks_passed info: regenerable: reinstall with your package manager"})
        << rel;
  }
  // Pathspec switches in our own environment change nothing.
  ::setenv("GIT_GLOB_PATHSPECS", "1", 1);
  ::setenv("GIT_LITERAL_PATHSPECS", "1", 1);
  // Git refuses the glob and literal switches when both are set, so a child process that inherited
  // this environment would fail instead of answering.
  const Texts with_switches = assess(p, "pkg[1]/node_modules");
  ::unsetenv("GIT_GLOB_PATHSPECS");
  ::unsetenv("GIT_LITERAL_PATHSPECS");
  EXPECT_EQ(with_switches, Texts{"all_checks_passed info: regenerable: reinstall with your package manager"});
}

TEST_F(ArtifactAssessTest, RulesFileDeclaresOrKeepsTheFolder) {
  const std::string declares = "version = 1\n[build]\noutputs = [\"dist\"]\n";
  Project committed = project("declared", {{"package.json", "{}"}, {".quorvel.toml", declares}});
  const std::string file = (committed / ".quorvel.toml").string();
  // The package.json has no scripts, so the committed rules file is the only evidence here. It
  // replaces the hand-made warning, and the reason names the file by its full path.
  EXPECT_EQ(assess(committed, "dist"),
            (Texts{"project_config info: listed as build output in " + file, kRegenerable}));

  Project loose = project("loose", {{"package.json", "{}"}}, {"dist/"}, {"dist"}, {{".quorvel.toml", declares}});
  const std::string loose_file = (loose / ".quorvel.toml").string();
  // The rules file was written after the commit, so it is mentioned but proves nothing, and the
  // hand-made warning stays beside it.
  EXPECT_EQ(assess(loose, "dist"),
            (Texts{kHandMade,
                   "missing_evidence info: " + loose_file +
                       " lists it as build output, but that file is not committed, so it does not count",
                   kRegenerable}));

  Project kept = project("kept", {{"package.json", scripts("\"b\":\"vite build\"")},
                                  {".quorvel.toml", "version = 1\n[keep]\npaths = [\"dist\"]\n"}});
  // The `vite build` script would prove `dist` to be build output, but a keep rule outweighs that
  // evidence and blocks.
  const Texts got = assess(kept, "dist");
  // A fatal check, because the lines below index into the list and would read past its end if
  // reasons were missing.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].starts_with("project_config block: ")) << got[0];
  EXPECT_NE(got[0].find("keeps dist"), std::string::npos) << got[0];
  EXPECT_EQ(got[2], kNotInspected);

  Project broken = project("broken", {{"package.json", "{}"}, {".quorvel.toml", "version = 1\nbogus = 2\n"}});
  // An unknown key makes the whole rules file unusable. This blocks and is not skipped, because a
  // keep rule in that file could otherwise be overlooked.
  const Texts bad = assess(broken, "dist");
  ASSERT_FALSE(bad.empty());
  EXPECT_TRUE(bad[0].starts_with("project_config block: the project file ")) << bad[0];
  EXPECT_TRUE(bad[0].ends_with("; what it keeps is unknown")) << bad[0];
}

TEST_F(ArtifactAssessTest, LinksAndNonFoldersEndItEarly) {
  // The ignore patterns have no trailing slash on purpose: with one, git matches directories only
  // and would not ignore a symbolic link or a plain file of that name.
  Project p = project("links", {{"package.json", "{}"}}, {"node_modules", "dist"}, {"real"});
  fs::create_directory_symlink(p / "real", p / "node_modules");
  EXPECT_EQ(assess(p, "node_modules"), Texts{"is_link block: is a link to another location"});
  // A trailing slash makes the system resolve the link to its target, so the slash must not hide
  // that the entry itself is a link.
  EXPECT_EQ(assess(p, "node_modules/"), Texts{"is_link block: is a link to another location"});
  testkit::write_file(p / "dist", "a file");
  EXPECT_EQ(assess(p, "dist"), Texts{"unexpected_contents block: is not a folder"});
  // A pipe with no writer would make a blocking read-only open wait forever, so the entry has to
  // be judged by its type and not by opening it.
  ASSERT_EQ(::mkfifo((p / "build").c_str(), 0600), 0);
  EXPECT_EQ(assess(p, "build"), Texts{"unexpected_contents block: is not a folder"});
  EXPECT_EQ(assess(p, "vendor"), Texts{"missing_evidence unknown: could not be read"});
  // Neither `vendor` nor `logs` exists here, yet the answers differ: an unsupported name is turned
  // away before the missing folder is noticed.
  EXPECT_EQ(assess(p, "logs"), Texts{"unsupported_artifact block: not on the list of folders Quorvel knows how to clean"});
}

TEST_F(ArtifactAssessTest, SizeReportStandsInForTheWalkOfDependencies) {
  Project p = project("deps", {{"package.json", "{}"}}, {"node_modules/"}, {"node_modules/pkg"});
  core::SizeReport size;
  // Megabytes are decimal and cut off, not rounded up: 2,500,000 bytes reads as 2 MB, and the
  // 999,999 used below reads as 0 MB.
  size.externally_linked_bytes = 2'500'000;
  const std::string regenerable = "all_checks_passed info: regenerable: reinstall with your package manager";
  EXPECT_EQ(assess(p, "node_modules", &size),
            (Texts{"contains_links info: 2 MB is shared with files elsewhere and would not be freed", regenerable}));
  size.externally_linked_bytes = 999'999;
  // Nothing is really mounted; the path in the report alone is enough to block. The regenerable
  // line still closes the list, so this block does not bring the "not inspected" note.
  size.mount_points = {p / "node_modules/pkg"};
  size.issue_count = 3;
  EXPECT_EQ(assess(p, "node_modules", &size),
            (Texts{"contains_links block: a volume is mounted inside: " + (p / "node_modules/pkg").string(),
                   "incomplete_measurement unknown: parts of the folder could not be read",
                   "contains_links info: 0 MB is shared with files elsewhere and would not be freed", regenerable}));
}

TEST_F(ArtifactAssessTest, AVolumeMountedInsideBlocksAndTheWalkStillReports) {
  Project p = project("mounted", {{"pyproject.toml", "x"}});
  // A key file name gives the walk something to report, so its `valuable_files` reason shows that
  // the contents were examined despite the mount.
  testkit::write_file(p / "dist/notes/id_rsa", "secret");
  fs::create_directories(p / "dist/vol");
  auto out = testkit::run_in_private_mounts([&]() -> std::string {
    // A mount failure is returned as the text, so it shows up as the mismatch in the comparison
    // below and is not mistaken for a skipped test.
    if (auto why = testkit::tmpfs_mount(p / "dist/vol"); !why.empty()) return why;
    std::string text;
    // Keeps only the code and severity before the first colon, for example `contains_links block`,
    // leaving out the message and its paths.
    for (const std::string& s : assess(p, "dist")) text += s.substr(0, s.find(':')) + "\n";
    return text;
  });
  if (!out) GTEST_SKIP() << "no private mount namespace here";
  // The search for repositories could not look into the volume either.
  EXPECT_EQ(*out,
            "contains_links block\nincomplete_measurement unknown\nvaluable_files review\nunexpected_contents "
            "info\nall_checks_passed info\n");
}

TEST_F(ArtifactAssessTest, GitWorkInsideABuildOutputBlocks) {
  const std::string nested = "nested_repository block: contains another repository or worktree: ";
  // A linked worktree with an edited file inside an ignored `build/`.
  Project p = project("wt", {{"build.gradle", "x"}, {"src/a.txt", "a"}}, {"build/"}, {"build"});
  // The linked worktree lies below the ignored `build/`, so the outer project's git status would
  // not show the edit made in it.
  GitRepo linked = p.repo.add_worktree(p / "build/wt", "side");
  linked.write("src/a.txt", "edited");
  EXPECT_EQ(assess(p, "build"), (Texts{nested + (p / "build/wt").string(),
                                       "unexpected_contents info: Gradle writes its build output here", kNotInspected}));

  // The fault: a repository inside `target/` with a size report was never looked for, and the
  // folder was rated regenerable.
  Project cargo = project("cargo", {{"Cargo.toml", "x"}}, {"target/"}, {"target"});
  // The tag holds just `x` here, unlike the cargo case earlier, and still no missing-proof reason
  // is expected.
  testkit::write_file(cargo / "target/CACHEDIR.TAG", "x");
  GitRepo inner = GitRepo::init(cargo / "target/debug/checkout");
  inner.commit_file("lib.rs", "x", "init");
  // A default report has no mounts, issues or shared bytes. Passing it may replace the measuring
  // walk but must not replace the search for repositories.
  const core::SizeReport size;
  EXPECT_EQ(assess(cargo, "target", &size), (Texts{nested + (cargo / "target/debug/checkout").string(), kNotInspected}));
  // One discovery knows is named once, as git work to remove through git.
  const std::string block =
      "contains_worktree block: contains a git repository or worktree; remove it through git first: ";
  // Of the three known folders only the checkout lies inside `target`. The project's own root
  // encloses it and the third is elsewhere, so neither may add a reason. The checkout must not
  // appear a second time as a nested repository either.
  SafetyContext context = world_.context().with_known_git_dirs({cargo / "target/debug/checkout", cargo.repo.path(),
                                                                tmp_ / "gone/target/x"});
  EXPECT_EQ(describe(assess_artifact_cleanup(context, cargo / "target", &cargo.worktree, &size).reasons),
            (Texts{block + (cargo / "target/debug/checkout").string(), kNotInspected}));

  // The same folder discovery named in another spelling, and neighbours whose names only begin
  // like the folder's: the first still blocks, by its lexically normal form; the others don't.
  const std::string checkout = (cargo / "target/debug/checkout").string();
  // Both neighbours exist on disk, so they are set aside for lying outside `target` and not
  // because they are missing.
  fs::create_directories(cargo / "target-old/checkout");
  fs::create_directories(cargo / "targets");
  for (const auto& [known, blocks] : std::vector<std::pair<std::string, bool>>{
           {(cargo / "target/./debug/checkout").string(), true},
           {(cargo / "target/debug/../debug/checkout").string(), true},
           {(cargo / "target//debug/checkout").string(), true},
           {checkout + "/", true},
           {(cargo / "target-old/checkout").string(), false},
           {(cargo / "targets").string(), false}}) {
    SCOPED_TRACE(known);
    SafetyContext spelled = world_.context().with_known_git_dirs({fs::path(known)});
    const auto reasons = describe(assess_artifact_cleanup(spelled, cargo / "target", &cargo.worktree, &size).reasons);
    // Tests which block comes first, not whether there is one. For the neighbours the checkout
    // inside `target` is still found by the search, so the list opens with the nested repository
    // reason and this flag is false.
    const bool blocked = !reasons.empty() && reasons.front().starts_with(block);
    EXPECT_EQ(blocked, blocks) << reasons.front();
  }
}

TEST_F(ArtifactAssessTest, ARepositoryAnywhereInsideDependenciesBlocks) {
  const std::string nested = "nested_repository block: contains another repository or worktree: ";
  Project p = project("deps", {{"package.json", "{}"}}, {"node_modules/"}, {"node_modules/pkg"});
  // A clone with a commit of its own deep in node_modules, which discovery never enters.
  GitRepo mylib = GitRepo::init(p / "node_modules/@scope/mylib");
  mylib.commit_file("index.js", "x", "never pushed");
  mylib.write("index.js", "unsaved");
  const core::SizeReport size;
  EXPECT_EQ(assess(p, "node_modules", &size),
            (Texts{nested + (p / "node_modules/@scope/mylib").string(), kNotInspected}));
  // Without a measurement the walk alone would have skipped it as a dependency folder.
  EXPECT_EQ(assess(p, "node_modules"), (Texts{nested + (p / "node_modules/@scope/mylib").string(), kNotInspected}));
  // A ".git" reached only through a link is not inside.
  fs::rename(p / "node_modules/@scope/mylib", tmp_ / "mylib");
  // Only `mylib` was moved, so `@scope` still exists and can hold the link. The repository now
  // lives outside `node_modules`, where removing the folder would remove just the link.
  fs::create_directory_symlink(tmp_ / "mylib", p / "node_modules/@scope/mylib");
  EXPECT_EQ(assess(p, "node_modules", &size),
            Texts{"all_checks_passed info: regenerable: reinstall with your package manager"});
}

// The fault: a bare clone at node_modules/backup.git, its commit found nowhere else, was rated
// "regenerable" and deleted with the folder, since only entries named ".git" were looked for.
TEST_F(ArtifactAssessTest, ABareCloneInsideABuildOutputBlocks) {
  const std::string nested = "nested_repository block: contains another repository or worktree: ";
  const std::string reinstall = "all_checks_passed info: regenerable: reinstall with your package manager";
  Project p = project("deps", {{"package.json", "{}"}}, {"node_modules/"}, {"node_modules/pkg"});
  // A package that merely ships a file named HEAD and a refs folder holds no repository.
  testkit::write_file(p / "node_modules/pkg/HEAD", "see the docs\n");
  fs::create_directories(p / "node_modules/pkg/refs");
  const core::SizeReport size;
  // A baseline before the clone is added: the same folder passes with the decoys in place, so the
  // block that follows comes from the bare repository alone.
  EXPECT_EQ(assess(p, "node_modules", &size), Texts{reinstall});

  GitRepo::lone_bare_clone(p / "node_modules/backup.git");
  const Texts blocked{nested + (p / "node_modules/backup.git").string(), kNotInspected};
  EXPECT_EQ(assess(p, "node_modules", &size), blocked);
  // Repeated without a size report, because the two routes examine the folder differently and both
  // must find the clone.
  EXPECT_EQ(assess(p, "node_modules"), blocked);

  // Under any name, in an output the walk would judge.
  Project built = project("built", {{"package.json", scripts("\"b\":\"rollup -c\"")}});
  GitRepo::lone_bare_clone(built / "dist/mirror");
  // The `rollup` evidence is still listed after the block. Proof that a folder is build output
  // never cancels a repository found in it.
  EXPECT_EQ(assess(built, "dist"),
            (Texts{nested + (built / "dist/mirror").string(),
                   "unexpected_contents info: `rollup` in the \"b\" script writes to dist by default", kNotInspected}));
}

TEST_F(ArtifactAssessTest, ASearchCutShortIsUnknownNotSafe) {
  if (!testkit::can_bypass_permissions()) GTEST_SKIP() << "needs root to drop the permission bypass";
  Project p = project("locked", {{"package.json", "{}"}}, {"node_modules/"}, {"node_modules/pkg"});
  fs::create_directories(p / "node_modules/locked/inner");
  ::chmod((p / "node_modules/locked").c_str(), 0);
  const core::SizeReport size;
  // Root normally passes over mode bits, so the locked folder would be readable. The verdict is
  // therefore taken with that privilege dropped and handed back as text.
  const std::string got = testkit::run_without_dac_override([&] {
    std::string out;
    for (const std::string& s : assess(p, "node_modules", &size)) out += s + "\n";
    return out;
  });
  ::chmod((p / "node_modules/locked").c_str(), 0755);
  // The unread folder is named with its system error, and the verdict is "unknown" and not a
  // block. The regenerable line still follows, so a caller must weigh the whole list and not only
  // its last entry.
  EXPECT_EQ(got, "incomplete_measurement unknown: could not look for repositories in " +
                     (p / "node_modules/locked").string() +
                     ": Permission denied (os error 13)\nall_checks_passed info: regenerable: reinstall with your "
                     "package manager\n");
}

TEST_F(ArtifactAssessTest, HostileProjectFilesGiveNoEvidenceAndNeverBlock) {
  struct Row {
    std::string name;
    std::string which;  // "package.json" or "tsconfig.json"
    std::string shape;  // "fifo", "zero", "big", "folder"
  };
  const Row rows[] = {
      {"tsc-fifo", "tsconfig.json", "fifo"},   {"tsc-zero", "tsconfig.json", "zero"},
      {"tsc-big", "tsconfig.json", "big"},     {"pkg-fifo", "package.json", "fifo"},
      {"pkg-zero", "package.json", "zero"},    {"pkg-big", "package.json", "big"},
      {"pkg-folder", "package.json", "folder"},
  };
  // These cases call the evidence reader directly on plain folders; no repository or verdict is
  // involved.
  for (const Row& row : rows) {
    const fs::path dir = tmp_.dir(row.name);
    tmp_.dir(row.name + "/dist");
    // The `tsc` script makes the reader depend on tsconfig.json. Without it the tsconfig rows
    // would give no evidence for the wrong reason.
    if (row.which == "tsconfig.json") tmp_.file(row.name + "/package.json", scripts("\"build\":\"tsc\""));
    const fs::path file = dir / row.which;
    if (row.shape == "fifo") {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    }
    // Reading this link to its end would never finish, so the type and size limits have to hold
    // for the link's target too.
    if (row.shape == "zero") fs::create_symlink("/dev/zero", file);
    if (row.shape == "folder") fs::create_directory(file);
    if (row.shape == "big") {
      // Just above the limit, and evidence that would count if it were read.
      std::string text = row.which == "package.json" ? scripts("\"b\":\"vite build\"")
                                                     : std::string("{\"compilerOptions\":{\"outDir\":\"dist\"}}");
      // Pads to one byte over the limit. JSON allows trailing blanks, so the text stays valid and
      // only its size can exclude it. The text must start out shorter than the limit, or the
      // unsigned subtraction would wrap.
      text.append(kMaxProjectFileBytes + 1 - text.size(), ' ');
      testkit::write_file(file, text);
    }
    EXPECT_EQ(build_output_evidence(dir / "dist", "dist"), std::nullopt) << row.name;
  }
  // At the limit exactly, both are read.
  const fs::path dir = tmp_.dir("limit");
  std::string package = scripts("\"build\":\"tsc\"");
  package.append(kMaxProjectFileBytes - package.size(), '\n');
  std::string tsconfig = "{\"compilerOptions\":{\"outDir\":\"dist\"}}";
  tsconfig.append(kMaxProjectFileBytes - tsconfig.size(), ' ');
  tmp_.file("limit/package.json", package);
  tmp_.file("limit/tsconfig.json", tsconfig);
  EXPECT_EQ(build_output_evidence(dir / "dist", "dist"),
            "`tsc` in the \"build\" script writes to dist (outDir in tsconfig.json)");
  // Deeply nested JSON within the limit is read without running out of stack.
  const fs::path deep = tmp_.dir("deep");
  // The brackets nest 400,000 deep and take 800,000 bytes in all. A parser that recurses once per
  // level would need as many stack frames, even though the useful `scripts` member comes first.
  tmp_.file("deep/package.json", "{\"scripts\":{\"b\":\"vite build\"},\"x\":" + std::string(400'000, '[') +
                                     std::string(400'000, ']') + "}");
  EXPECT_EQ(build_output_evidence(deep / "dist", "dist"), "`vite build` in the \"b\" script writes to dist by default");
  // A link to a valid file is followed.
  const fs::path linked = tmp_.dir("linked");
  fs::create_symlink(dir / "package.json", linked / "package.json");
  fs::create_symlink(dir / "tsconfig.json", linked / "tsconfig.json");
  EXPECT_TRUE(build_output_evidence(linked / "dist", "dist").has_value());
  // The parent of the bare relative path `dist` is empty, so there is no place to look for project
  // files, and the current directory is not used in its stead.
  EXPECT_EQ(build_output_evidence("dist", "dist"), std::nullopt);  // no parent folder
}

TEST_F(ArtifactAssessTest, UseInsideBlocksASessionInTheProjectAsksForReview) {
  Project p = project("busy", {{"pyproject.toml", "x"}});
  testkit::StandinFolder programs({"claude", "server"});
  auto agent = Child::standin(programs.program("claude"), p.repo.path());
  world_.claude_session(agent->pid(), p.repo.path());
  // The snapshot has to be taken after the process has started and its session is registered; the
  // verdict is expected to see both.
  world_.snapshot();
  const std::string pid = std::to_string(agent->pid());
  // A session working in the project root lies above `dist`, not in it. It asks for review, and
  // the contents are still inspected.
  EXPECT_EQ(assess(p, "dist"),
            (Texts{"active_session review: Claude Code session is working in parent folder " + p.repo.path().string() +
                       " [session_ends " + pid + " Claude Code]",
                   "unexpected_contents info: Python packaging writes its packages here", kRegenerable}));

  auto server = Child::standin(programs.program("server"), p / "dist");
  // Taken again because the server started after the first snapshot. Its working directory is
  // `dist` itself, which turns the verdict into a block.
  world_.snapshot();
  const Texts got = assess(p, "dist");
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(got[0].starts_with("active_process block: server (")) << got[0];
  EXPECT_EQ(got[3], kNotInspected);
}

TEST_F(ArtifactAssessTest, ManyCandidatesAtOnceAnswerAsOneByOne) {
  Project p = project("parallel", {{"package.json", scripts("\"build\":\"vite build\"")}, {"build.gradle", "x"}},
                      {"dist/", "build/", "node_modules/"}, {"dist", "build", "node_modules", "vendor"});
  std::vector<fs::path> paths;
  for (int i = 0; i < 4; ++i) {
    // Mixes ignored folders, an unignored one and one that does not exist. Four rounds of five
    // paths give 20 candidates, so the same folder can be judged by several workers at once.
    for (const char* rel : {"dist", "build", "node_modules", "vendor", "gone/dist"}) paths.push_back(p / rel);
  }
  std::vector<Texts> one_by_one;
  for (const fs::path& path : paths) one_by_one.push_back(assess(path, &p.worktree));
  const SafetyContext context = world_.context();
  // One context is shared by up to eight workers, and results must come back in input order for
  // the comparison below to hold.
  auto together = core::par::par_map(paths, 8, [&](const fs::path& path) {
    return describe(assess_artifact_cleanup(context, path, &p.worktree, nullptr).reasons);
  });
  EXPECT_EQ(together, one_by_one);
}

// One worktree's build folders cost one ls-files and one check-ignore together, whatever their
// names, and each gets the answer git gives it alone.
TEST_F(ArtifactAssessTest, OneWorktreesFoldersAreAskedTogether) {
  Project p = project("batch", {{"package.json", "{}"}, {"a/package.json", "{}"}, {":x/package.json", "{}"}},
                      {"node_modules/", "!a/node_modules/"}, {"node_modules", "a/node_modules", ":x/node_modules"});
  testkit::write_file(p / "a/node_modules/kept.js", "k");
  p.repo.git({"add", "-f", "a/node_modules/kept.js"});
  p.repo.commit("vendored");
  const auto answers =
      ask_git(p.repo.path(), {"node_modules", "a/node_modules", ":x/node_modules", "a/node_module"});
  // Fatal, because at() below throws for a name without an entry.
  ASSERT_EQ(answers.size(), 4u);
  struct Case {
    const char* rel;
    bool tracked;
    bool ignored;
  };
  for (const Case& c : {Case{"node_modules", false, true}, Case{"a/node_modules", true, false},
                        Case{":x/node_modules", false, true}, Case{"a/node_module", false, false}}) {
    EXPECT_EQ(answers.at(c.rel).tracked, c.tracked) << c.rel;
    EXPECT_EQ(answers.at(c.rel).ignored, c.ignored) << c.rel;
  }
  // A folder beyond a link makes check-ignore fail for all: none is answered, each asks alone.
  ASSERT_EQ(::symlink((p / "a").c_str(), (p / "link").c_str()), 0);
  // An empty map means that git gave no answer. It must not be read as "neither tracked nor
  // ignored", which is a real answer with its own entry.
  EXPECT_TRUE(ask_git(p.repo.path(), {"node_modules", "link/node_modules"}).empty());
}

TEST_F(ArtifactAssessTest, OddNamesKeepTheirTextsValid) {
  // The byte 0xff never occurs in valid UTF-8 and the newline would split a one-line text. Both
  // end up in the project's path, which the nested repository reason has to quote.
  const std::string odd = "line\nfeed \xff";
  Project p = project(odd, {{"package.json", scripts("\"b\":\"rollup -c\"")}});
  // A `.git` file is enough to count as a repository, even though the folder it points to does not
  // exist.
  testkit::write_file(p / "dist/copy/.git", "gitdir: /nowhere\n");
  const auto a = assess_artifact_cleanup(world_.context(), p / "dist", &p.worktree, nullptr);
  const Texts got = describe(a.reasons);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].starts_with("nested_repository block: ")) << got[0];
  EXPECT_TRUE(core::text::is_valid_utf8(got[0])) << got[0];
  EXPECT_EQ(got[1], "unexpected_contents info: `rollup` in the \"b\" script writes to dist by default");
  // A folder removed after the scan listed it.
  fs::remove_all(p / "dist");
  // The only reason left is that the folder could not be read; neither the `rollup` script nor
  // git's ignore answer is added for a folder that is gone.
  EXPECT_EQ(assess(p, "dist"), Texts{"missing_evidence unknown: could not be read"});
}

}  // namespace
}  // namespace quorvel::safety::artifact
