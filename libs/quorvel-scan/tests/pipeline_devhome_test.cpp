// The whole scan of a generated developer home, every switch on, against the generator's
// manifest of what it made; and the generator itself: the same seed makes the same home, and the
// manifest reads back as written. The scan runs in a child that sees only its own processes, so
// that its devices stage asks no adb server of the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

#include "quorvel/core/git/state_cache.h"
#include "quorvel/core/json.h"
#include "quorvel/core/model.h"
#include "quorvel/core/path.h"
#include "quorvel/devhome/check.h"
#include "quorvel/devhome/devhome.h"
#include "quorvel/scan/pipeline.h"
#include "mount_namespace.h"
#include "safety_fixture.h"
#include "testkit.h"

namespace quorvel::scan {
namespace pipeline_devhome_test {

namespace fs = std::filesystem;
using devhome::Manifest;

constexpr double kScale = 0.01;

RiskTotal& total_for(Totals& totals, core::RiskClass risk) {
  switch (risk) {
    case core::RiskClass::safe: return totals.safe;
    case core::RiskClass::review: return totals.review;
    case core::RiskClass::blocked: return totals.blocked;
    case core::RiskClass::unknown: break;
  }
  return totals.unknown;
}

// One generated home shared by the suite: making it is the slow part.
class DevHomeScan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new testkit::TempDir();
    auto made = devhome::generate(tmp_->path() / "gen", 7, kScale);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    manifest_ = new Manifest(std::move(*made));
  }
  static void TearDownTestSuite() {
    delete manifest_;
    delete tmp_;
    manifest_ = nullptr;
    tmp_ = nullptr;
  }

  static testkit::TempDir* tmp_;
  static Manifest* manifest_;
};

testkit::TempDir* DevHomeScan::tmp_ = nullptr;
Manifest* DevHomeScan::manifest_ = nullptr;

// One scan of the generated home with every switch on, as the user of that home, keeping its
// caches in `state`. The tool checks find no program under an empty system root, and the shared
// caches of the temporary folder are looked for in an empty one.
core::Result<ScanOutput> scan_home(const Manifest& m, const fs::path& state, bool keep_git_states = false) {
  const fs::path sysroot = state.parent_path() / "sysroot";
  const fs::path tmpdir = state.parent_path() / "tmpdir";
  fs::create_directories(sysroot);
  fs::create_directories(tmpdir);
  testkit::ScopedEnv home_env("HOME", m.home.c_str());
  testkit::ScopedEnv tmp_env("TMPDIR", tmpdir.c_str());
  const fs::path system_root = core::path::system_root();
  core::path::set_system_root(sysroot);
  ScanOptions o;
  o.roots = m.roots;
  o.include_agent_roots = true;
  o.include_dev_caches = true;
  o.include_devices = true;
  o.full_tool_inventory = true;
  o.size_cache = state / "size-cache.json";
  if (keep_git_states) o.git_state_cache = state / "git-states.cache";
  o.devices_file = state / "devices.json";
  core::CancellationToken token;
  auto out = run_scan_observed(adapters::Context::for_home(m.home), o, token, {});
  core::path::set_system_root(system_root);
  return out;
}

TEST_F(DevHomeScan, TheReportMatchesTheManifestAndWrites) {
  testkit::check_with_own_processes([&] {
    ASSERT_NE(manifest_, nullptr);
    const Manifest& m = *manifest_;
    auto out = scan_home(m, tmp_->path() / "state");
    ASSERT_TRUE(out.has_value()) << out.error().message();
    const ScanReport& report = out->report;
    EXPECT_EQ(report.roots, m.roots);

    // Build folders, worktrees, repositories' work, caches, scratch folders, leftovers, device
    // items and projects as the manifest says.
    const std::vector<std::string> wrong = devhome::differences(m, report);
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    // Of the 20 catalogue folders, the one whose version is in use is not offered.
    EXPECT_EQ(m.caches.size() + m.caches_in_use.size(), 20u);
    for (const devhome::Cache& c : m.caches_in_use) {
      EXPECT_TRUE(std::none_of(report.caches.begin(), report.caches.end(),
                               [&](const ItemEntry& e) { return e.path == c.path; }))
          << c.path;
    }
    EXPECT_FALSE(m.caches_in_use.empty());

    // Totals add up over the four lists and the agents' data.
    Totals expected;
    for (const auto* list : {&report.artifacts, &report.scratch, &report.caches, &report.leftovers}) {
      for (const ItemEntry& item : *list) {
        RiskTotal& t = total_for(expected, item.assessment.risk);
        ++t.items;
        t.bytes += item.bytes;
      }
    }
    for (const AgentSummary& a : report.agents) expected.agent_data_bytes += a.total_bytes;
    EXPECT_EQ(report.totals, expected);
    EXPECT_GT(report.totals.agent_data_bytes, 0u);

    // The report writes, and nothing the scan read was named an issue of a bad name.
    auto text = to_json_text(report);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_TRUE(core::parse_strict(*text).has_value());
    for (const std::string& issue : report.issues) {
      EXPECT_EQ(issue.find("not valid UTF-8"), std::string::npos) << issue;
      EXPECT_FALSE(issue.starts_with("cannot scan ")) << issue;
    }
  });
}

TEST_F(DevHomeScan, WhatGitSaidIsKeptAndGivesTheSameReport) {
  testkit::check_with_own_processes([&] {
    ASSERT_NE(manifest_, nullptr);
    const Manifest& m = *manifest_;
    const fs::path state = tmp_->path() / "kept/state";
    // The home's files settle first: an answer is kept only when they were last changed well
    // before git was asked.
    std::this_thread::sleep_for(std::chrono::milliseconds(core::git::StateCache::kSettledMs + 500));
    auto asked = scan_home(m, state, true);
    ASSERT_TRUE(asked.has_value()) << asked.error().message();
    ASSERT_GT(fs::file_size(state / "git-states.cache"), 200u) << "no answer was kept";
    auto kept = scan_home(m, state, true);
    ASSERT_TRUE(kept.has_value()) << kept.error().message();

    EXPECT_TRUE(devhome::differences(m, kept->report).empty())
        << ::testing::PrintToString(devhome::differences(m, kept->report));
    ASSERT_EQ(kept->report.worktrees.size(), asked->report.worktrees.size());
    for (std::size_t i = 0; i < kept->report.worktrees.size(); ++i) {
      const WorktreeEntry& a = asked->report.worktrees[i];
      const WorktreeEntry& k = kept->report.worktrees[i];
      EXPECT_EQ(k.path, a.path);
      EXPECT_EQ(k.git, a.git) << k.path;
      // The same verdict, taken at its own time.
      core::Assessment same_time = k.assessment;
      same_time.evidence_at_ms = a.assessment.evidence_at_ms;
      EXPECT_TRUE(same_time == a.assessment)
          << k.path << "\nasked: " << ::testing::PrintToString(safety::testing::describe(a.assessment.reasons))
          << "\nkept: " << ::testing::PrintToString(safety::testing::describe(k.assessment.reasons));
    }
    EXPECT_EQ(kept->report.issues, asked->report.issues);
  });
}

// Every item's path in the report's lists, in order.
std::vector<fs::path> item_paths(const ScanReport& report) {
  std::vector<fs::path> out;
  for (const auto* list : {&report.artifacts, &report.scratch, &report.caches, &report.leftovers}) {
    for (const ItemEntry& item : *list) out.push_back(item.path);
  }
  for (const WorktreeEntry& w : report.worktrees) out.push_back(w.path);
  return out;
}

// One byte of the kept answers changed on disk (in a name git listed as ignored, to one that is
// not UTF-8): that worktree is asked again, and the report lists what the scan that asked git
// listed, with no issue of a name it never had.
TEST_F(DevHomeScan, AByteChangedInWhatGitSaidIsNoticed) {
  testkit::check_with_own_processes([&] {
    ASSERT_NE(manifest_, nullptr);
    const Manifest& m = *manifest_;
    const fs::path state = tmp_->path() / "damaged/state";
    std::this_thread::sleep_for(std::chrono::milliseconds(core::git::StateCache::kSettledMs + 500));
    auto asked = scan_home(m, state, true);
    ASSERT_TRUE(asked.has_value()) << asked.error().message();
    const fs::path file = state / "git-states.cache";
    std::string bytes = testkit::read_file(file);
    const std::size_t at = bytes.find("node_modules");
    ASSERT_NE(at, std::string::npos) << "no ignored folder was kept";
    bytes[at + 4] = '\xff';
    testkit::write_file(file, bytes);

    auto warm = scan_home(m, state, true);
    ASSERT_TRUE(warm.has_value()) << warm.error().message();
    EXPECT_EQ(item_paths(warm->report), item_paths(asked->report));
    EXPECT_TRUE(devhome::differences(m, warm->report).empty())
        << ::testing::PrintToString(devhome::differences(m, warm->report));
    ASSERT_EQ(warm->report.worktrees.size(), asked->report.worktrees.size());
    for (std::size_t i = 0; i < warm->report.worktrees.size(); ++i) {
      EXPECT_EQ(warm->report.worktrees[i].git, asked->report.worktrees[i].git) << warm->report.worktrees[i].path;
    }
    EXPECT_EQ(warm->report.issues, asked->report.issues);
  });
}

TEST_F(DevHomeScan, TheManifestReadsBackAsWritten) {
  ASSERT_NE(manifest_, nullptr);
  auto read = devhome::read_manifest(tmp_->path() / "gen" / devhome::kManifestName);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, *manifest_);
}

TEST_F(DevHomeScan, TheSameSeedMakesTheSameHome) {
  ASSERT_NE(manifest_, nullptr);
  auto again = devhome::generate(tmp_->path() / "again", 7, kScale);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  auto first = devhome::to_json_text(*manifest_);
  auto second = devhome::to_json_text(*again);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  // The manifests differ only in the folder they were made in, named as it is or as Claude Code
  // names a project folder ("/" and "." turned into "-").
  auto both = [](std::string s) {
    std::string named = s;
    std::replace(named.begin(), named.end(), '/', '-');
    std::replace(named.begin(), named.end(), '.', '-');
    return std::pair{s, named};
  };
  const auto [from, from_named] = both((tmp_->path() / "again").string());
  const auto [to, to_named] = both((tmp_->path() / "gen").string());
  std::string moved = *second;
  for (const auto& [a, b] : {std::pair{from, to}, std::pair{from_named, to_named}}) {
    for (std::size_t at; (at = moved.find(a)) != std::string::npos;) moved.replace(at, a.size(), b);
  }
  EXPECT_EQ(moved, *first);
  // A second home over the first is refused.
  EXPECT_FALSE(devhome::generate(tmp_->path() / "again", 7, kScale).has_value());
}

TEST(DevHome, ABadManifestIsAnError) {
  testkit::TempDir tmp;
  struct Case {
    const char* text;
    const char* why;
  };
  for (const Case& c : {Case{"", "empty"}, Case{"[]", "not an object"}, Case{"{\"seed\":1}", "keys missing"},
                        Case{"{\"seed\":1,\"seed\":2}", "a key twice"}}) {
    testkit::write_file(tmp.path() / "m.json", c.text);
    EXPECT_FALSE(devhome::read_manifest(tmp.path() / "m.json").has_value()) << c.why;
  }
  EXPECT_FALSE(devhome::read_manifest(tmp.path() / "missing.json").has_value());
  EXPECT_FALSE(devhome::generate(tmp.path() / "x", 1, 0).has_value());
}

}  // namespace
}  // namespace quorvel::scan
