// Putting clean-ups back through the commands: real clean-ups made by the executor in a
// temporary home (a cache folder moved to the Trash, a project's conversations archived), the
// put-back and the archive restore under the clean lock, what each writes to the application
// log, and the refusals: the job slot taken, another program holding the clean lock, settings
// that can't be read, something new at the original place, the folder it came from gone or a file.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <string>
#include <vector>

#include "putback_fixture.h"
#include "quorvel/executor/execute.h"
#include "quorvel/executor/planning.h"
#include "quorvel/executor/verifier.h"
#include "git_fixture.h"

namespace quorvel::desktop::commands {
namespace putback_restore_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using core::OperationKind;
using core::OperationStatus;
using executor::plan::Disposal;
using executor::plan::Request;
using executor::plan::Target;

class PutBack : public putback_testing::DesktopHome {
 protected:
  PutBack() : DesktopHome(putback_testing::short_wait()) {
    fs::create_directories(home() / ".local/bin");
    fs::copy_file(testkit::standin_program(), home() / ".local/bin/claude");
  }

  executor::plan::Verifier verifier() const {
    core::ScanScope scope;
    EXPECT_TRUE(scope.add_root(home()));
    return executor::plan::Verifier(context(), scope, git_dirs_).with_archive_dir(home() / "archives");
  }

  // A cache folder the catalogue knows, with a few files.
  fs::path cache(const std::string& name) const {
    for (int n = 0; n < 3; ++n) home_.file(".cache/" + name + "/f" + std::to_string(n), std::string(5000, 'c'));
    return home() / ".cache" / name;
  }

  // A project with one agent conversation in its history folder; gives the history folder.
  fs::path conversations() {
    testkit::GitRepo repo = testkit::GitRepo::init(project());
    repo.commit_file("README", "x\n", "first");
    git_dirs_.push_back(project() / ".git");
    home_.file(".claude/projects/-code-app/s1.jsonl", "{\"cwd\":\"" + project().native() + "\",\"sessionId\":\"s1\"}\n");
    return home() / ".claude/projects/-code-app";
  }
  fs::path project() const { return home() / "code/app"; }

  // Plans and carries out one request as a clean-up does, in a batch of its own; the outcome
  // must be a success.
  executor::run::ActionOutcome clean(Target target) { return clean_one(verifier(), std::move(target)); }

  dispatch::Reply restore(std::string_view command, std::optional<std::int64_t> id) {
    return call(command, "{\"operationId\":" + std::to_string(id.value_or(-1)) + "}");
  }

  // The history's entry for operation `id`.
  Json entry(std::int64_t id) {
    for (const auto& e : history_reply()) {
      if (e["id"] == id) return e;
    }
    ADD_FAILURE() << "no entry " << id;
    return Json();
  }

  std::vector<fs::path> git_dirs_;
};

TEST_F(PutBack, ACleanupGoesBackInPlaceAndTheHistorySaysSo) {
  const fs::path folder = cache("pip");
  const auto cleaned = clean(Target{Target::Cache{folder}});
  ASSERT_TRUE(cleaned.trashed_to);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(entry(*cleaned.operation_id)["in_trash"], true);
  EXPECT_EQ(entry(*cleaned.operation_id)["source"], "manual");

  const Json outcome = ok(restore("restore", cleaned.operation_id));
  EXPECT_EQ(outcome["operation"], "restore_from_trash");
  EXPECT_EQ(outcome["status"], "succeeded");
  EXPECT_EQ(outcome["target"], folder.string());
  EXPECT_EQ(testkit::read_file(folder / "f1"), std::string(5000, 'c'));
  EXPECT_FALSE(fs::exists(*cleaned.trashed_to));

  // The put-back is a row of its own naming what it undid; the clean-up's entry is gone from
  // the Trash.
  const auto history = history_reply();
  EXPECT_EQ(history[0]["kind"], "restore_from_trash");
  EXPECT_EQ(history[0]["restores"], *cleaned.operation_id);
  EXPECT_EQ(entry(*cleaned.operation_id)["in_trash"], false);

  const auto lines = logged("put_back");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["operation"], "restore_from_trash");
  EXPECT_EQ(lines[0]["status"], "succeeded");
  EXPECT_EQ(lines[0]["target"], "~/.cache/pip");
  EXPECT_TRUE(logged("put_back_failed").empty());
  // The job slot and the clean lock are free again.
  EXPECT_TRUE(state_->begin(Job::Other));
  state_->end();
  EXPECT_TRUE(ops::lock::CleanLock::try_take(data(), "test"));
}

TEST_F(PutBack, SomethingNewAtTheOriginalPlaceIsLeftAloneAndTheFailureLogged) {
  const fs::path folder = cache("pip");
  const auto cleaned = clean(Target{Target::Cache{folder}});
  testkit::write_file(folder / "new", "new");

  auto reply = restore("restore", cleaned.operation_id);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.text(), "something new is at the original place; nothing was moved");
  EXPECT_EQ(testkit::read_file(folder / "new"), "new");
  EXPECT_FALSE(fs::exists(folder / "f1"));
  EXPECT_TRUE(fs::exists(*cleaned.trashed_to / "f1"));
  const auto lines = logged("put_back_failed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["error"], "something new is at the original place; nothing was moved");
  EXPECT_TRUE(logged("put_back").empty());
}

// A put-back whose original parent folder was deleted replied "it is no longer in the Trash",
// though the item was there and the history said so.
TEST_F(PutBack, WithoutTheFolderItCameFromNothingMovesUntilItIsMadeAgain) {
  const fs::path parent = home() / ".cache";
  struct Case {
    const char* name;
    std::function<void()> meddle;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"the folder removed", [&] { fs::remove_all(parent); },
       "the folder it came from no longer exists: " + parent.string() + "; nothing was moved"},
      {"the folder replaced by a file",
       [&] {
         fs::remove_all(parent);
         testkit::write_file(parent, "a file");
       },
       "the folder it came from is no longer a folder: " + parent.string() + "; nothing was moved"},
  };
  std::size_t failures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = cache("pip");
    const auto cleaned = clean(Target{Target::Cache{folder}});
    ASSERT_TRUE(cleaned.trashed_to);
    c.meddle();

    auto reply = restore("restore", cleaned.operation_id);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.text(), c.text);
    const auto lines = logged("put_back_failed");
    ASSERT_EQ(lines.size(), ++failures);
    EXPECT_EQ(lines.back()["error"], ops::applog::redact(c.text, home()));  // the log shows the home as "~"
    EXPECT_EQ(testkit::read_file(*cleaned.trashed_to / "f1"), std::string(5000, 'c'));
    EXPECT_EQ(entry(*cleaned.operation_id)["in_trash"], true);

    // Made again, the folder takes it back whole.
    fs::remove_all(parent);
    fs::create_directories(parent);
    const Json outcome = ok(restore("restore", cleaned.operation_id));
    EXPECT_EQ(outcome["status"], "succeeded");
    EXPECT_EQ(testkit::read_file(folder / "f1"), std::string(5000, 'c'));
    EXPECT_EQ(entry(*cleaned.operation_id)["in_trash"], false);
  }
}

// Every way a put-back can be refused before the executor moves anything. Each refusal but the
// job slot's is logged.
TEST_F(PutBack, RefusalsAreRepliedAndAllButTheSlotsLogged) {
  const fs::path folder = cache("pip");
  const auto cleaned = clean(Target{Target::Cache{folder}});
  struct Case {
    const char* name;
    std::function<std::function<void()>()> arrange;  // gives what undoes it
    std::optional<std::int64_t> id;
    std::string text;
    bool logged;
  };
  const std::vector<Case> cases = {
      {"the slot stays taken",
       [&] {
         EXPECT_TRUE(state_->begin(Job::Other));
         return std::function<void()>([&] { state_->end(); });
       },
       cleaned.operation_id, std::string(kBusyText), false},
      {"another program's clean-up",
       [&] {
         auto holder = std::make_shared<ops::lock::CleanLock>(
             ops::lock::CleanLock::try_take(data(), "quorvel clean").value());
         return std::function<void()>([holder]() mutable { holder.reset(); });
       },
       cleaned.operation_id, "another cleanup is running (quorvel clean, process " + std::to_string(::getpid()) +
                                 "); try again when it is done",
       true},
      {"unreadable settings",
       [&] {
         state_->settings_error.with([](auto& e) { e = "expected value at line 1 column 1"; });
         return std::function<void()>([&] { state_->settings_error.with([](auto& e) { e.reset(); }); });
       },
       cleaned.operation_id,
       "Your settings can't be read (expected value at line 1 column 1), so nothing is cleaned. Reset them in "
       "Settings.",
       true},
      {"no such operation", [] { return std::function<void()>([] {}); }, 999, "no such operation", true},
  };
  std::size_t failures = 0;
  for (const Case& c : cases) {
    auto undo = c.arrange();
    auto reply = restore("restore", c.id);
    undo();
    EXPECT_FALSE(reply.ok()) << c.name;
    EXPECT_EQ(reply.text(), c.text) << c.name;
    const auto lines = logged("put_back_failed");
    failures += c.logged ? 1 : 0;
    ASSERT_EQ(lines.size(), failures) << c.name;
    if (c.logged) {
      EXPECT_EQ(lines.back()["error"], c.text) << c.name;
    }
    EXPECT_TRUE(fs::exists(*cleaned.trashed_to)) << c.name;
  }
  EXPECT_FALSE(fs::exists(folder));
}

// A put-back runs under the clean lock, so it settles what an interruption left unfinished
// first, and the interface is told about that afterwards.
TEST_F(PutBack, APutBackSettlesInterruptedOperationsForTheNotices) {
  const auto cleaned = clean(Target{Target::Cache{cache("pip")}});
  const auto crashed = state_->store.with([](core::Store& store) {
    auto id = store.create_operation_in(OperationKind::clean_artifact, Json{{"target", "/gone"}}, std::nullopt);
    EXPECT_TRUE(store.set_operation_status(*id, OperationStatus::running, std::nullopt));
    return *id;
  });
  ASSERT_TRUE(restore("restore", cleaned.operation_id).ok());
  const Json notices = ok(call("recovery_notices"));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["operation_id"], crashed);
  EXPECT_EQ(ok(call("recovery_notices")), Json::array());
}

TEST_F(PutBack, ArchivedConversationsComeBackAndTheArchiveGoesToTheTrash) {
  const fs::path history = conversations();
  const auto archived = clean(Target{Target::ClaudeArchive{project(), history}});
  ASSERT_TRUE(archived.archive);
  EXPECT_FALSE(fs::exists(history / "s1.jsonl"));
  EXPECT_EQ(entry(*archived.operation_id)["archived"], true);

  const Json outcome = ok(restore("restore_archive", archived.operation_id));
  EXPECT_EQ(outcome["operation"], "restore_archive");
  EXPECT_EQ(outcome["status"], "succeeded");
  EXPECT_NE(testkit::read_file(history / "s1.jsonl").find("\"sessionId\":\"s1\""), std::string::npos);
  EXPECT_FALSE(fs::exists(*archived.archive));
  EXPECT_EQ(entry(*archived.operation_id)["archived"], false);
  // The archive went into the Trash of the home folder.
  const fs::path trashed = outcome["trashed_to"].get<std::string>();
  EXPECT_EQ(trashed.parent_path(), trash());
  EXPECT_TRUE(fs::is_regular_file(trashed));

  const auto lines = logged("restore_archive");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["operation"], "restore_archive");
  EXPECT_EQ(lines[0]["status"], "succeeded");

  // Nothing is left to restore: the executor's refusal, logged.
  auto again = restore("restore_archive", archived.operation_id);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.text(), "the archive is no longer there");
  const auto failed = logged("restore_archive_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["error"], "the archive is no longer there");
}

// The executor journals the restore, then finds nothing it can unpack: the interface gets the
// failure, not an outcome.
TEST_F(PutBack, AnArchiveThatDoesNotUnpackIsAFailure) {
  const auto archived = clean(Target{Target::ClaudeArchive{project(), conversations()}});
  testkit::write_file(*archived.archive, "not an archive");
  auto reply = restore("restore_archive", archived.operation_id);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.text().rfind("could not put them all back: ", 0), 0u) << reply.text();
  const auto failed = logged("restore_archive_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["error"], reply.text());
  EXPECT_TRUE(logged("restore_archive").empty());
  EXPECT_TRUE(fs::exists(*archived.archive));
}

TEST_F(PutBack, EachUndoRefusesTheOthersKindOfCleanup) {
  const auto trashed = clean(Target{Target::Cache{cache("pip")}});
  auto reply = restore("restore_archive", trashed.operation_id);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(logged("restore_archive_failed").size(), 1u);
  EXPECT_TRUE(fs::exists(*trashed.trashed_to));

  const auto archived = clean(Target{Target::ClaudeArchive{project(), conversations()}});
  reply = restore("restore", archived.operation_id);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(logged("put_back_failed").size(), 1u);
  EXPECT_TRUE(fs::exists(*archived.archive));
}

}  // namespace putback_restore_test
}  // namespace quorvel::desktop::commands
