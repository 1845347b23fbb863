// Turning picks into targets: every kind against one hand-built scan output, the refusals, and
// reading a selection from JSON in both its forms.
#include "quorvel/ops/selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::ops::selection {
namespace selection_test {

namespace fs = std::filesystem;
using executor::plan::Target;

// All of them share one repository, so the path and the main flag are what tell them apart.
core::DiscoveredWorktree worktree(const fs::path& path, bool is_main) {
  core::DiscoveredWorktree wt;
  wt.worktree.path = path;
  wt.worktree.is_main = is_main;
  wt.worktree.repository = "/r/app";
  return wt;
}

// The path is stored twice, in the entry and as the target of its assessment, so the two always
// agree in these samples.
scan::ItemEntry item(const fs::path& path, std::string kind) {
  scan::ItemEntry e;
  e.path = path;
  e.kind = std::move(kind);
  e.assessment.target = path;
  return e;
}

// Without with_action the entry has no action at all, which stands for a tool that is shown but
// cannot be run. The default action serves cases where its kind does not matter.
tools::ToolEntry tool(std::string id, std::optional<fs::path> path, bool with_action,
                              tools::ToolAction action = tools::GoCleanCache{}) {
  tools::ToolEntry t;
  t.id = std::move(id);
  t.tool = "test";
  t.label = t.id;
  t.path = std::move(path);
  if (with_action) t.action = std::move(action);
  return t;
}

// A project without a history is allowed here; picking it for an archive is one of the cases
// below.
scan::ProjectSessions project(core::AgentKind agent, const fs::path& folder, std::optional<fs::path> history) {
  scan::ProjectSessions p;
  p.agent = std::move(agent);
  p.folder = folder;
  p.history = std::move(history);
  return p;
}

// One output holding an item of every kind, and the traps the cases below name.
scan::ScanOutput sample_output() {
  // The paths are invented and nothing creates them on disk, so each case has to be answered from
  // this output alone. Order matters in several lists, because the cases depend on which entry
  // comes first.
  scan::ScanOutput out;
  auto& r = out.report;
  // A linked worktree inside the main checkout, and one beside it.
  out.worktrees = {worktree("/r/app", true), worktree("/r/app/.worktrees/feature", false),
                   worktree("/r/other", false)};
  // One artifact in the main checkout, one in the linked worktree nested inside it, and one in no
  // worktree.
  r.artifacts = {item("/r/app/node_modules", "node_modules"),
                 item("/r/app/.worktrees/feature/target", "target"), item("/elsewhere/build", "build")};
  r.scratch = {item("/h/.claude/tmp/x", "scratch")};
  r.caches = {item("/h/.npm/_cacache", "npm cache")};
  r.leftovers = {item("/h/.orca", "leftover")};
  // These items carry no device id, so the path is what ties each one to its device below. The
  // second device has no definition file and must give no companion.
  r.device_items = {item("/h/.android/avd/Pixel.avd", "emulator"), item("/h/.android/avd/Bare.avd", "emulator")};
  devices::Device pixel;
  pixel.id = "emulator:Pixel";
  pixel.path = fs::path("/h/.android/avd/Pixel.avd");
  pixel.definition = fs::path("/h/.android/avd/Pixel.ini");
  devices::Device bare;
  bare.id = "emulator:Bare";
  bare.path = fs::path("/h/.android/avd/Bare.avd");
  r.devices.devices = {pixel, bare};
  // The first entry has the same folder as the second but belongs to another agent, so a lookup by
  // folder alone would stop at the wrong one. The folder /r/nohist is listed twice, first without
  // a history and then with one, to show that the first match decides.
  r.projects = {project(core::AgentKind::codex(), "/r/app", fs::path("/h/.codex/app")),
                project(core::AgentKind::claude_code(), "/r/app", fs::path("/h/.claude/projects/-r-app")),
                project(core::AgentKind::claude_code(), "/r/nohist", std::nullopt),
                project(core::AgentKind::claude_code(), "/r/nohist", fs::path("/h/.claude/projects/later"))};
  // The process id is the key to this entry. The path of the resulting target comes from the
  // assessment.
  scan::ProcessEntry orphan;
  orphan.candidate.pid = 4242;
  orphan.candidate.name = "node";
  orphan.assessment.target = "/r/app/server";
  r.orphans = {orphan};
  // The first two tools share a path and differ in id and action, so only the id can name one of
  // them. The third has no path, and the last has no action.
  r.tools = {tool("simulator:delete:AAA", fs::path("/h/Sim/AAA"), true, tools::SimctlDelete{"AAA"}),
             tool("simulator:erase:AAA", fs::path("/h/Sim/AAA"), true, tools::SimctlErase{"AAA"}),
             tool("go:cache", std::nullopt, true), tool("docker:shown", fs::path("/var/docker"), false)};
  return out;
}

struct Case {
  const char* name;
  Selection selection;
  std::string path;  // the target's path, or the expected refusal when `refused`
  bool refused = false;
};

class ResolveTable : public ::testing::TestWithParam<Case> {};

// Each case builds its own output, so none can affect another. Refusals are compared as whole
// texts, which keeps the wording and the spelling of the path fixed.
TEST_P(ResolveTable, TargetPathOrRefusal) {
  const auto& c = GetParam();
  auto out = sample_output();
  auto got = resolve(out, c.selection);
  if (c.refused) {
    ASSERT_FALSE(got) << "resolved to " << got->path();
    EXPECT_EQ(got.error(), c.path);
  } else {
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->path().string(), c.path);
  }
}

// The third field, the acknowledgement of a review, stays false throughout: resolve gives a target
// without it.
Selection pick(std::string path, ItemKind kind, std::optional<std::uint32_t> pid = std::nullopt) {
  return Selection{std::move(path), kind, false, pid};
}

// Converted once to std::string, the type of Case::path, where the table uses it as the expected
// refusal.
const std::string kNoProcess(kProcessNotInScan);

// Doubled and trailing separators and "." are folded before comparing, so /r//app/./node_modules
// finds the entry, and the target takes the entry's own spelling. ".." is not folded, since behind
// a link x/.. may be another folder, and letter case counts. A refusal repeats the path as it was
// picked. Each kind searches its own list: a cache path picked as an artifact is not found. A
// process is found by its id whatever the path says, and a tool by its id, not its path. The names
// become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, ResolveTable,
    ::testing::Values(
        Case{"Artifact", pick("/r/app/node_modules", ItemKind::artifact), "/r/app/node_modules"},
        Case{"ArtifactTrailingSlashTakesEntrySpelling", pick("/r/app/node_modules/", ItemKind::artifact),
             "/r/app/node_modules"},
        Case{"ArtifactDoubledSeparatorTakesEntrySpelling", pick("/r//app/./node_modules", ItemKind::artifact),
             "/r/app/node_modules"},
        Case{"ArtifactDotDotIsNotFolded", pick("/r/app/x/../node_modules", ItemKind::artifact),
             "/r/app/x/../node_modules is not part of the last scan; scan again first", true},
        Case{"ArtifactCaseIsExact", pick("/R/app/node_modules", ItemKind::artifact),
             "/R/app/node_modules is not part of the last scan; scan again first", true},
        Case{"ArtifactOfAnotherList", pick("/h/.npm/_cacache", ItemKind::artifact),
             "/h/.npm/_cacache is not part of the last scan; scan again first", true},
        Case{"Scratch", pick("/h/.claude/tmp/x/", ItemKind::scratch), "/h/.claude/tmp/x"},
        Case{"Cache", pick("/h/.npm/_cacache", ItemKind::cache), "/h/.npm/_cacache"},
        Case{"Leftover", pick("/h/.orca", ItemKind::leftover), "/h/.orca"},
        Case{"LinkedWorktree", pick("/r/app/.worktrees/feature/", ItemKind::worktree), "/r/app/.worktrees/feature"},
        Case{"MainCheckoutRefused", pick("/r/app", ItemKind::worktree),
             "/r/app is not part of the last scan; scan again first", true},
        Case{"ClaudeProjectPassesOverOtherAgents", pick("/r/app", ItemKind::claude_project), "/r/app"},
        Case{"ClaudeProjectOfAnotherAgentOnly", pick("/h/.codex/app", ItemKind::claude_project),
             "/h/.codex/app is not part of the last scan; scan again first", true},
        Case{"ClaudeArchive", pick("/r/app", ItemKind::claude_archive), "/r/app"},
        Case{"ClaudeArchiveFirstEntryWithoutHistoryDecides", pick("/r/nohist", ItemKind::claude_archive),
             "/r/nohist is not part of the last scan; scan again first", true},
        Case{"ProcessByPidWhateverThePath", pick("/anything/at/all", ItemKind::process, 4242), "/r/app/server"},
        Case{"ProcessWithoutPid", pick("/r/app/server", ItemKind::process), kNoProcess, true},
        Case{"ProcessWithUnknownPid", pick("/r/app/server", ItemKind::process, 4243), kNoProcess, true},
        Case{"ToolById", pick("simulator:delete:AAA", ItemKind::tool), "/h/Sim/AAA"},
        Case{"ToolByPathIsNotFound", pick("/h/Sim/AAA", ItemKind::tool),
             "/h/Sim/AAA is not part of the last scan; scan again first", true},
        Case{"ToolWithoutPathTakesItsId", pick("go:cache", ItemKind::tool), "go:cache"},
        Case{"ToolShownOnlyRefused", pick("docker:shown", ItemKind::tool),
             "docker:shown is not part of the last scan; scan again first", true},
        Case{"Emulator", pick("/h/.android/avd/Pixel.avd", ItemKind::emulator), "/h/.android/avd/Pixel.avd"},
        Case{"EmulatorNotInDeviceItems", pick("/h/.android/avd/Gone.avd", ItemKind::emulator),
             "/h/.android/avd/Gone.avd is not part of the last scan; scan again first", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Resolve, NamesWithALineFeedOrInvalidUtf8AreComparedByTheirBytes) {
  auto out = sample_output();
  out.report.caches.push_back(item("/h/odd\nname/\xff", "cache"));
  auto got = resolve(out, pick("/h/odd\nname//\xff/", ItemKind::cache));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->path(), fs::path("/h/odd\nname/\xff"));
  auto other = resolve(out, pick("/h/odd\nname/\xfe", ItemKind::cache));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "/h/odd\nname/\xfe is not part of the last scan; scan again first");
}

TEST(Resolve, ProcessRefusedWhenTheReportHasNoOrphans) {
  auto out = sample_output();
  // The same pick resolves while the orphan is listed, so the id counts only as long as the report
  // holds the process.
  out.report.orphans.clear();
  auto got = resolve(out, pick("/r/app/server", ItemKind::process, 4242));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kProcessNotInScan);
}

TEST(Resolve, ProcessCarriesACopyOfTheCandidate) {
  // The output is a temporary that is gone after this line. The target has to own its copy of the
  // candidate, or the checks below would read freed memory.
  auto got = resolve(sample_output(), pick("/x", ItemKind::process, 4242));
  ASSERT_TRUE(got);
  ASSERT_NE(got->as<Target::Process>(), nullptr);
  EXPECT_EQ(got->as<Target::Process>()->candidate.name, "node");
}

// Both /r/app and /r/app/.worktrees/feature contain this artifact. The deepest one is taken as its
// enclosing worktree, although the main checkout is listed first.
TEST(Resolve, ArtifactInLinkedWorktreeInsideMainCheckoutGetsTheLinkedOne) {
  auto out = sample_output();
  auto got = resolve(out, pick("/r/app/.worktrees/feature/target", ItemKind::artifact));
  ASSERT_TRUE(got) << got.error();
  const auto* a = got->as<Target::Artifact>();
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(a->enclosing);
  EXPECT_EQ(a->enclosing->worktree.path, "/r/app/.worktrees/feature");

  // The main checkout cannot be picked as a worktree target, but it still counts as the enclosing
  // worktree of an artifact.
  auto in_main = resolve(out, pick("/r/app/node_modules", ItemKind::artifact));
  ASSERT_TRUE(in_main);
  ASSERT_TRUE(in_main->as<Target::Artifact>()->enclosing);
  EXPECT_EQ(in_main->as<Target::Artifact>()->enclosing->worktree.path, "/r/app");

  // An artifact in no known worktree still resolves; it just has no enclosing one.
  auto outside = resolve(out, pick("/elsewhere/build", ItemKind::artifact));
  ASSERT_TRUE(outside);
  EXPECT_FALSE(outside->as<Target::Artifact>()->enclosing);
}

TEST(Resolve, EquallyDeepWorktreesTheLaterWins) {
  auto out = sample_output();
  // Names the same folder as an existing entry, with a trailing separator, and is added at the
  // end. The branch is set only to tell the two apart, since their paths mean the same place.
  auto twin = worktree("/r/app/.worktrees/feature/", false);
  twin.worktree.branch = "twin";
  out.worktrees.push_back(twin);
  auto got = resolve(out, pick("/r/app/.worktrees/feature/target", ItemKind::artifact));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->as<Target::Artifact>()->enclosing->worktree.branch, "twin");
}

TEST(Resolve, ArtifactNamedLikeAWorktreePrefixIsNotInside) {
  auto out = sample_output();
  // "/r/application" starts with the text "/r/app" but is a different folder. Comparing plain text
  // would put this artifact in the main checkout, so whole path parts have to be compared.
  out.report.artifacts.push_back(item("/r/application/dist", "dist"));
  auto got = resolve(out, pick("/r/application/dist", ItemKind::artifact));
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->as<Target::Artifact>()->enclosing);
}

TEST(Resolve, SimulatorDeleteAndEraseSharingAPathEachResolveToThemselves) {
  auto out = sample_output();
  auto del = resolve(out, pick("simulator:delete:AAA", ItemKind::tool));
  auto erase = resolve(out, pick("simulator:erase:AAA", ItemKind::tool));
  ASSERT_TRUE(del);
  ASSERT_TRUE(erase);
  // Both targets have the path /h/Sim/AAA, so the path could not show a mix-up. The kind of action
  // does, and a mix-up here would delete a simulator that was meant to be erased.
  EXPECT_EQ(del->as<Target::Tool>()->entry.action->kind_name(), "simctl_delete");
  EXPECT_EQ(erase->as<Target::Tool>()->entry.action->kind_name(), "simctl_erase");
  EXPECT_EQ(erase->as<Target::Tool>()->entry.id, "simulator:erase:AAA");
}

TEST(Resolve, ClaudeArchiveCarriesTheHistoryFolder) {
  auto got = resolve(sample_output(), pick("/r/app", ItemKind::claude_archive));
  ASSERT_TRUE(got);
  // The target's path is the project folder, while the history is stored beside it. It comes from
  // the second entry for /r/app, as the first belongs to another agent.
  EXPECT_EQ(got->as<Target::ClaudeArchive>()->history, "/h/.claude/projects/-r-app");
}

TEST(Resolve, EmulatorCompanionIsItsDefinitionWhenThereIsOne) {
  auto out = sample_output();
  // Picked with a trailing separator, so the device has to be found for the cleaned path as well,
  // not just the item.
  auto pixel = resolve(out, pick("/h/.android/avd/Pixel.avd/", ItemKind::emulator));
  ASSERT_TRUE(pixel);
  EXPECT_EQ(pixel->as<Target::Emulator>()->companion, fs::path("/h/.android/avd/Pixel.ini"));
  auto bare = resolve(out, pick("/h/.android/avd/Bare.avd", ItemKind::emulator));
  ASSERT_TRUE(bare);
  // A device without a definition file still resolves, with an empty companion.
  EXPECT_FALSE(bare->as<Target::Emulator>()->companion);
}

TEST(Resolve, WorktreeTargetIsACopyOfTheDiscoveredOne) {
  auto out = sample_output();
  auto got = resolve(out, pick("/r/other", ItemKind::worktree));
  ASSERT_TRUE(got);
  // Compares the whole worktree with the third one in the output, so every field that takes part
  // in equality has to be carried over.
  EXPECT_EQ(got->as<Target::Worktree>()->worktree, out.worktrees[2]);
}

// Reading a selection.

struct ReadCase {
  // Used as the test name, so it must be unique within the table and made of letters and digits.
  const char* name;
  const char* json;
  std::optional<Selection> want;  // none: refused
  std::string error_part;         // a part of the refusal text
};

class ReadTable : public ::testing::TestWithParam<ReadCase> {};

// A refusal needs only to contain the expected part, so the surrounding words may change without
// touching the table.
TEST_P(ReadTable, ParsesOrRefuses) {
  const auto& c = GetParam();
  auto got = parse(c.json);
  if (c.want) {
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, *c.want);
  } else {
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find(c.error_part), std::string::npos) << got.error();
  }
}

// An array gives path, kind, acknowledge_review and pid in that order, and the last two may be
// left out: two elements mean false and no pid, as in the short object. An unknown key in an
// object is ignored, but a fifth array element is refused, and so is a key given twice. A null pid
// counts as none. The pid must fit 32 bits without a sign: 4294967296 is 2 to the power of 32, one
// more than the largest value. The number 1 does not pass for true.
INSTANTIATE_TEST_SUITE_P(
    ObjectAndArray, ReadTable,
    ::testing::Values(
        ReadCase{"ObjectMinimal", R"({"path":"/a","kind":"cache"})", Selection{"/a", ItemKind::cache, false, {}}, ""},
        ReadCase{"ObjectFull", R"({"path":"/a","kind":"process","acknowledge_review":true,"pid":7,"extra":1})",
                 Selection{"/a", ItemKind::process, true, 7u}, ""},
        ReadCase{"ObjectNullPid", R"({"path":"/a","kind":"process","pid":null})",
                 Selection{"/a", ItemKind::process, false, {}}, ""},
        ReadCase{"ArrayTwo", R"(["/a","claude_archive"])", Selection{"/a", ItemKind::claude_archive, false, {}}, ""},
        ReadCase{"ArrayFour", R"(["/a","process",true,9])", Selection{"/a", ItemKind::process, true, 9u}, ""},
        ReadCase{"ArrayOne", R"(["/a"])", std::nullopt, "invalid length 1"},
        ReadCase{"ArrayFive", R"(["/a","tool",false,null,1])", std::nullopt, "invalid length 5"},
        ReadCase{"KeyTwice", R"({"path":"/a","kind":"cache","path":"/b"})", std::nullopt, "duplicate key \"path\""},
        ReadCase{"MissingKind", R"({"path":"/a"})", std::nullopt, "missing field `kind`"},
        ReadCase{"MissingPath", R"({"kind":"cache"})", std::nullopt, "missing field `path`"},
        ReadCase{"PidNegative", R"({"path":"/a","kind":"process","pid":-1})", std::nullopt, "expected u32"},
        ReadCase{"PidTooLarge", R"({"path":"/a","kind":"process","pid":4294967296})", std::nullopt, "expected u32"},
        ReadCase{"AcknowledgeNotBoolean", R"(["/a","cache",1])", std::nullopt, "acknowledge_review"},
        ReadCase{"PathNotAString", R"({"path":["/a"],"kind":"cache"})", std::nullopt, "for `path`"},
        ReadCase{"NotAContainer", R"("cache")", std::nullopt, "expected struct Selection"}),
    [](const auto& info) { return std::string(info.param.name); });

// Fixes the whole text, including the order of the names, so adding or renaming a kind has to
// change this list too.
TEST(ReadSelection, UnknownKindListsTheTenNames) {
  auto got = parse(R"({"path":"/a","kind":"folder"})");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "unknown variant `folder`, expected one of `artifact`, `scratch`, `worktree`, `claude_project`, "
            "`claude_archive`, `cache`, `leftover`, `process`, `tool`, `emulator`");
}

}  // namespace
}  // namespace quorvel::ops::selection
