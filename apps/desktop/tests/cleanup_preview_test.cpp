// The clean-up preview through the dispatcher over a scanned generated home: what each kind of
// pick is shown as, the refusals (the organisation's policy, no scan, a pick the scan does not
// hold, a selection past its bound), a pick sent many times, and how kept plans are numbered,
// revised and discarded; and the labels of every way of acting.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cleanup_desk.h"
#include "generated_home.h"
#include "mount_namespace.h"
#include "quorvel/core/path.h"
#include "quorvel/devhome/devhome.h"
#include "quorvel/ops/selection.h"
#include "testkit.h"

namespace quorvel::desktop::commands {
namespace cleanup_preview_test {
namespace {

namespace fs = std::filesystem;
namespace plan = executor::plan;
using cleanup_desk::Desk;
using cleanup_desk::pick;

// One generated home for the suite; previews change nothing on disk, so every test scans it
// with a data folder of its own.
class CleanupPreview : public generated_home::GeneratedHomeSuite {
 protected:
  // Runs `body` in a child seeing only its own processes, with HOME the generated home and a
  // system root of the test's own holding `policy` as the organisation's policy file.
  void in_home(const std::function<void(Desk&)>& body, std::optional<std::string> policy = std::nullopt) {
    const fs::path sysroot = tmp_->path() / ("sysroot-" + test_name());
    fs::create_directories(sysroot);
    if (policy) testkit::write_file(sysroot / "etc/quorvel/policies/managed/policy.json", *policy);
    in_child(
        [&] {
          Desk desk(manifest_->home, data(), manifest_->roots);
          body(desk);
        },
        sysroot);
  }

  static fs::path artifact(std::string_view kind) {
    for (const auto& a : manifest_->artifacts) {
      if (a.kind == kind) return a.path;
    }
    ADD_FAILURE() << "no " << kind << " in the generated home";
    return {};
  }
  // A linked worktree the scan offers to remove, and the repository it belongs to.
  static fs::path linked_worktree() { return manifest_->home / "Code/p000-node-wt0"; }
  static fs::path its_repository() { return manifest_->home / "Code/p000-node"; }

};

// `n` copies of one pick, as a selection.
core::Json copies(const core::Json& one, std::size_t n) {
  core::Json picks = core::Json::array();
  for (std::size_t i = 0; i < n; ++i) picks.push_back(one);
  return picks;
}

core::Json only_action(const core::Json& preview) {
  EXPECT_EQ(preview["actions"].size(), 1u) << preview.dump();
  return preview["actions"].empty() ? core::Json() : preview["actions"][0];
}

TEST_F(CleanupPreview, EachPickIsShownAsTheActionThatWouldRun) {
  in_home([&](Desk& d) {
    d.scan();
    const fs::path dist = artifact("dist");

    auto trash = d.ok(d.preview(core::Json::array({pick(dist, "artifact")})));
    auto action = only_action(trash);
    EXPECT_EQ(action["path"], dist.string());
    EXPECT_EQ(action["method"], "Move to Trash");
    EXPECT_EQ(action["detail"], nullptr);
    EXPECT_EQ(action["risk"], "safe");
    EXPECT_TRUE(action["reasons"].is_array());
    EXPECT_TRUE(action["notes"].is_array());
    EXPECT_GT(action["bytes"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(trash["disposal"], "trash");
    EXPECT_EQ(trash["total_bytes"], action["bytes"]);
    EXPECT_EQ(trash["excluded"], core::Json::array());
    EXPECT_EQ(trash["trash_dir"], (manifest_->home / ".local/share/Trash/files").string());

    auto gone = d.ok(d.preview(core::Json::array({pick(dist, "artifact")}), "delete"));
    EXPECT_EQ(only_action(gone)["method"], "Delete permanently");
    EXPECT_EQ(gone["disposal"], "delete");

    // An item that needs review is planned only once the user acknowledged it.
    const fs::path review = artifact("build");
    auto unacknowledged = d.ok(d.preview(core::Json::array({pick(review, "artifact")})));
    EXPECT_EQ(unacknowledged["actions"], core::Json::array());
    ASSERT_EQ(unacknowledged["excluded"].size(), 1u);
    EXPECT_EQ(unacknowledged["excluded"][0]["path"], review.string());
    EXPECT_EQ(unacknowledged["excluded"][0]["risk"], "review");
    EXPECT_EQ(unacknowledged["excluded"][0]["why"], "needs review; not acknowledged");
    EXPECT_FALSE(unacknowledged["excluded"][0]["reasons"].empty());
    EXPECT_EQ(only_action(d.ok(d.preview(core::Json::array({pick(review, "artifact", true)}))))["risk"], "review");

    auto worktree = d.ok(d.preview(core::Json::array({pick(linked_worktree(), "worktree")})));
    auto removal = only_action(worktree);
    EXPECT_EQ(removal["path"], linked_worktree().string());
    EXPECT_EQ(removal["method"], "Remove worktree (git)");
    EXPECT_EQ(removal["detail"], "in " + its_repository().string() + "; the branch is kept");
  });
}

TEST_F(CleanupPreview, ReplyKeysComeInTheirDeclaredOrder) {
  in_home([&](Desk& d) {
    d.scan();
    auto reply = d.preview(core::Json::array({pick(artifact("dist"), "artifact")}));
    ASSERT_TRUE(reply.ok()) << reply.text() << "\nthe scan's issues: " << d.last_scan["issues"].dump();
    const std::string& text = reply.text();
    auto order = [&](std::vector<std::string> keys) {
      std::size_t at = 0;
      for (const auto& key : keys) {
        const auto found = text.find("\"" + key + "\":", at);
        ASSERT_NE(found, std::string::npos) << key << " after " << at << " in " << text;
        at = found;
      }
    };
    order({"plan_id", "disposal", "actions", "path", "method", "detail", "bytes", "risk", "reasons", "notes",
           "excluded", "total_bytes", "trash_dir"});
  });
}

TEST_F(CleanupPreview, RefusalsKeepNothing) {
  in_home([&](Desk& d) {
    // Before any scan.
    auto no_scan = d.preview(core::Json::array({pick(artifact("dist"), "artifact")}));
    EXPECT_EQ(d.error(no_scan), "Scan first.");
    d.scan();
    const fs::path stranger = manifest_->home / "Code/p000-node/src";
    auto unknown = d.preview(core::Json::array({pick(artifact("dist"), "artifact"), pick(stranger, "artifact")}));
    EXPECT_FALSE(unknown.ok());
    EXPECT_EQ(d.error(unknown), ops::selection::not_in_scan(stranger.string()));
    // A pick without its kind fails the whole call, a pick given twice a key too.
    auto no_kind = d.call("preview_cleanup",
                          R"({"selection":[{"path":")" + artifact("dist").string() + R"("}],"disposal":"trash"})");
    EXPECT_FALSE(no_kind.ok());
    EXPECT_NE(no_kind.text().find("missing field"), std::string::npos) << no_kind.text();
    auto twice = d.call("preview_cleanup", R"({"selection":[{"path":"/a","kind":"artifact","kind":"cache"}],)"
                                           R"("disposal":"trash"})");
    EXPECT_FALSE(twice.ok());
    EXPECT_NE(twice.text().find("duplicate"), std::string::npos) << twice.text();
    EXPECT_TRUE(d.plan_ids().empty());
    // The job slot was given back after each attempt.
    EXPECT_TRUE(d.state->begin(Job::Other).has_value());
    d.state->end();
  });
}

TEST_F(CleanupPreview, TheOrganisationRefusesPermanentDeletionBeforeAnyScan) {
  in_home(
      [&](Desk& d) {
        const core::Json one = core::Json::array({pick(artifact("dist"), "artifact")});
        auto refused = d.preview(one, "delete");
        EXPECT_EQ(d.error(refused), std::string(kNoPermanentDeleteText));
        // The Trash is never refused; without a scan it meets the scan's refusal instead.
        EXPECT_EQ(d.error(d.preview(one, "trash")), "Scan first.");
        d.scan();
        EXPECT_TRUE(d.preview(one, "trash").ok());
        EXPECT_FALSE(d.preview(one, "delete").ok());
      },
      R"({"AllowPermanentDelete": false})");
}

TEST_F(CleanupPreview, PlansAreKeptUnderNewIdsAndRevisedFromTheirBase) {
  in_home([&](Desk& d) {
    d.scan();
    auto empty = d.ok(d.preview(core::Json::array()));
    EXPECT_EQ(empty["plan_id"], 1);
    EXPECT_EQ(empty["actions"], core::Json::array());
    EXPECT_EQ(empty["excluded"], core::Json::array());
    EXPECT_EQ(empty["total_bytes"], 0);

    const core::Json both = core::Json::array({pick(artifact("dist"), "artifact"), pick(artifact("target"), "artifact")});
    auto first = d.ok(d.preview(core::Json::array({pick(artifact("dist"), "artifact")})));
    auto revised = d.ok(d.preview(both, "trash", first["plan_id"].get<std::uint64_t>()));
    EXPECT_EQ(revised["plan_id"], 3);
    EXPECT_EQ(revised["actions"].size() + revised["excluded"].size(), 2u);
    EXPECT_EQ(d.plan_ids(), (std::vector<std::uint64_t>{1, 2, 3}));

    // A discarded base counts as none: the same plan as without one.
    EXPECT_EQ(d.call("discard_preview", R"({"planId":2})").text(), "null");
    EXPECT_EQ(d.call("discard_preview", R"({"planId":99})").text(), "null");
    auto unbased = d.ok(d.preview(both, "trash", 2));
    EXPECT_EQ(unbased["plan_id"], 4);
    unbased.erase("plan_id");
    revised.erase("plan_id");
    EXPECT_EQ(unbased, revised);
    EXPECT_EQ(d.plan_ids(), (std::vector<std::uint64_t>{1, 3, 4}));

    EXPECT_EQ(d.call("discard_all_previews").text(), "null");
    EXPECT_TRUE(d.plan_ids().empty());
  });
}

// The same pick sent many times became many actions: 400 copies of one folder were previewed as
// 400 times its size, and a revision did the same.
TEST_F(CleanupPreview, APickSentManyTimesIsPlannedOnceAtItsOwnSize) {
  in_home([&](Desk& d) {
    d.scan();
    const fs::path dist = artifact("dist");
    auto alone = d.ok(d.preview(copies(pick(dist, "artifact"), 1)));
    const auto bytes = only_action(alone)["bytes"];
    ASSERT_GT(bytes.get<std::uint64_t>(), 0u);
    for (std::size_t n : {2, 400}) {
      SCOPED_TRACE(std::to_string(n) + " copies");
      auto preview = d.ok(d.preview(copies(pick(dist, "artifact"), n)));
      EXPECT_EQ(only_action(preview)["path"], dist.string());
      EXPECT_EQ(preview["total_bytes"], bytes);
      EXPECT_EQ(preview["excluded"], core::Json::array());
      auto revised = d.ok(d.preview(copies(pick(dist, "artifact"), n), "trash", preview["plan_id"].get<std::uint64_t>()));
      EXPECT_EQ(only_action(revised)["bytes"], bytes);
      EXPECT_EQ(revised["total_bytes"], bytes);
    }
  });
}

// 10,001 picks held the job slot for minutes, and a scan running meanwhile was cancelled for them.
TEST_F(CleanupPreview, ASelectionPastTheBoundIsRefusedBeforeTheSlot) {
  in_home([&](Desk& d) {
    d.scan();
    const core::Json one = pick(artifact("dist"), "artifact");
    // A scan in the slot, which, as a scan does, gives it up once cancelled.
    auto scanning = d.state->begin(Job::Scan);
    ASSERT_TRUE(scanning);
    const core::CancellationToken scan_token = *scanning;
    std::atomic<bool> done{false};
    std::thread scan([&] {
      while (!done && !scan_token.is_cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      d.state->end();
    });
    const std::string args =
        core::Json{{"selection", copies(one, kMostPicked + 1)}, {"disposal", "trash"}, {"base", nullptr}}.dump();
    const auto start = std::chrono::steady_clock::now();
    auto refused = d.call("preview_cleanup", args);
    const auto took = std::chrono::steady_clock::now() - start;
    done = true;
    scan.join();
    EXPECT_EQ(d.error(refused), std::string(kTooManyPicksText));
    // Reading the 1.1 MB of arguments is all it does: well under a second in the program, about
    // half of one in this sanitized build, several on a machine busy with other builds; planning
    // them took minutes.
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_FALSE(scan_token.is_cancelled());
    EXPECT_TRUE(d.plan_ids().empty());
    // As many as the bound are planned.
    EXPECT_EQ(only_action(d.ok(d.preview(copies(one, kMostPicked))))["path"], one["path"]);
  });
}

// --- Labels ---

plan::Method official(std::vector<std::string> argv) { return {plan::Method::OfficialCommand{std::move(argv), {}}}; }

TEST(MethodLabel, EachWayOfActingHasItsWords) {
  struct Case {
    plan::Method method;
    MethodLabel label;
  };
  const std::vector<Case> cases = {
      {{plan::Method::RemoveFolder{plan::Disposal::trash}}, {"Move to Trash", std::nullopt}},
      {{plan::Method::RemoveFolder{plan::Disposal::delete_}}, {"Delete permanently", std::nullopt}},
      {{plan::Method::GitWorktreeRemove{"/r/app", std::nullopt}},
       {"Remove worktree (git)", "in /r/app; the branch is kept"}},
      {{plan::Method::GitWorktreePrune{"/r/app", {"wt1", "wt2"}}}, {"Prune git metadata", "stale entries: wt1, wt2"}},
      {{plan::Method::GitWorktreeRepair{"/r/app"}}, {"Repair worktree link", "to /r/app"}},
      {official({"/usr/local/bin/claude", "project", "purge"}),
       {"Run agent command", "/usr/local/bin/claude project purge"}},
      {official({"claude"}), {"Run agent command", "claude"}},
      {official({"claude-code", "x"}), {"Run tool command", "claude-code x"}},
      {official({"/opt/Claude"}), {"Run tool command", "/opt/Claude"}},
      {official({"/usr/bin/docker", "image", "prune"}), {"Run tool command", "/usr/bin/docker image prune"}},
      {official({}), {"Run tool command", ""}},
      {{plan::Method::StopProcess{4242, 0}}, {"Ask to quit", "process 4242"}},
      {{plan::Method::ArchiveSessions{"/d/archives"}}, {"Archive conversations", "memory stays; put back from History"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(method_label(c.method), c.label) << c.label.label << " / " << c.label.detail.value_or("none");
  }
}

}  // namespace
}  // namespace cleanup_preview_test
}  // namespace quorvel::desktop::commands
