// Both programs on one journal, run as a user runs them: the desktop's state open for the whole
// test while the real `quorvel` runs to its end beside it. A program that closes the journal last
// deletes its write-ahead log; that must never happen while the desktop still has it open, or the
// desktop's next clean-up goes into a deleted log and is gone from the history after a restart.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cleanup_desk.h"
#include "git_fixture.h"
#include "mcp_child.h"
#include "mount_namespace.h"
#include "program_fixture.h"
#include "quorvel/core/json.h"
#include "quorvel/core/state/sqlite.h"
#include "quorvel/desktop/putback.h"
#include "quorvel/desktop/settings.h"
#include "testkit.h"

namespace quorvel::desktop::commands {
namespace journal_two_programs_test {
namespace {

namespace fs = std::filesystem;
using cleanup_desk::Desk;
using cleanup_desk::pick;

// The real `quorvel` runs in `home` (`Program`), whose data folder the desktop's state shares.
class JournalTwoPrograms : public cli::testing::Program {
 protected:
  JournalTwoPrograms() {
    for (const char* name : {"one", "two", "three"}) make_project(name);
    Settings settings = Settings::defaults();
    settings.roots = {projects};
    testkit::write_file(data / "settings.json", to_file_text(settings).value());
  }

  // projects/<name>: a repository whose ignored node_modules its package.json proves.
  void make_project(const std::string& name) const {
    testkit::GitRepo repo = testkit::GitRepo::init(projects / name);
    repo.write(".gitignore", "node_modules/\n");
    repo.write("package.json", "{\"name\": \"" + name + "\"}\n");
    repo.commit_file("README.md", name + "\n", "first");
    testkit::write_file(node_modules(name) / "left-pad/index.js", "module.exports = 1;\n");
    testkit::write_file(node_modules(name) / "left-pad/package.json", "{}\n");
  }

  fs::path node_modules(const std::string& name) const { return projects / name / "node_modules"; }
  fs::path journal() const { return data / "state.sqlite"; }

  // The journal's own verdict on itself, read through a connection of this process (closing it
  // is SQLite's business and drops nobody's locks).
  std::string integrity() const {
    auto db = core::sqlite::Connection::open(journal(), SQLITE_OPEN_READONLY);
    if (!db) return db.error().message();
    auto check = db->prepare("PRAGMA integrity_check");
    if (!check || !check->step().value_or(false)) return "could not run";
    return check->text(0).value_or("?");
  }

  // The desktop's clean-up of `name`'s node_modules, scanned, previewed and carried out.
  void desktop_cleans(Desk& d, const std::string& name) const {
    d.scan();
    auto preview = d.ok(d.preview(core::Json::array({pick(node_modules(name), "artifact")})));
    ASSERT_EQ(preview["actions"].size(), 1u) << preview.dump();
    auto outcomes = d.ok(d.execute(preview["plan_id"].get<std::uint64_t>()));
    ASSERT_EQ(outcomes.size(), 1u) << outcomes.dump();
    EXPECT_EQ(outcomes[0]["status"], "succeeded") << outcomes.dump();
    EXPECT_FALSE(fs::exists(node_modules(name)));
  }

  // The targets of the history's succeeded clean-ups, as the restarted desktop lists them.
  std::set<std::string> cleaned_in_history(Desk& d) const {
    bind_putback_commands(d.dispatcher);
    std::set<std::string> out;
    for (const auto& entry : d.ok(d.call("history", "{}"))) {
      if (entry["kind"] == "clean_artifact" && entry["status"] == "succeeded") {
        out.insert(entry["target"].get<std::string>());
      }
    }
    return out;
  }

  // The checks every case ends with: while the desktop still runs its log is in place and the
  // file whole; after a restart the history lists every clean-up of both programs.
  void expect_whole_after_restart(std::unique_ptr<Desk>& d, const std::vector<std::string>& cleaned) {
    EXPECT_TRUE(fs::exists(fs::path(journal().native() + "-wal"))) << "the write-ahead log was deleted under the desktop";
    EXPECT_EQ(integrity(), "ok");
    d.reset();
    d = std::make_unique<Desk>(home, data, std::vector<fs::path>{projects});
    std::set<std::string> expected;
    for (const auto& name : cleaned) expected.insert(node_modules(name).string());
    EXPECT_EQ(cleaned_in_history(*d), expected);
    EXPECT_EQ(integrity(), "ok");
  }

  fs::path projects = home / "projects";
};

TEST_F(JournalTwoPrograms, ATerminalCleanUpRunToItsEndLeavesTheDesktopsJournalWhole) {
  testkit::check_with_own_processes([&] {
    auto d = std::make_unique<Desk>(home, data, std::vector<fs::path>{projects});
    const auto cli = run({"clean", "--yes", "--only", node_modules("one").string()});
    ASSERT_EQ(cli.status, 0) << cli.out << cli.err;
    EXPECT_FALSE(fs::exists(node_modules("one")));
    EXPECT_TRUE(fs::exists(fs::path(journal().native() + "-wal"))) << "deleted by the terminal's clean-up";
    desktop_cleans(*d, "two");
    expect_whole_after_restart(d, {"one", "two"});
  });
}

TEST_F(JournalTwoPrograms, StatusAndTheAgentServerBesideTheDesktopChangeNothing) {
  testkit::check_with_own_processes([&] {
    auto d = std::make_unique<Desk>(home, data, std::vector<fs::path>{projects});
    const auto status = run({"status"});
    EXPECT_TRUE(status.status == 0 || status.status == 1) << status.out << status.err;
    {
      cli::mcp::testing::Child server(QUORVEL_CLI_BINARY, {"mcp"}, cli::mcp::testing::home_env(home));
      ASSERT_TRUE(server.write(
          "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
          "\"2025-06-18\",\"capabilities\":{},\"clientInfo\":{\"name\":\"t\",\"version\":\"1\"}}}\n"
          "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"quorvel_status\","
          "\"arguments\":{}}}\n"));
      server.close_input();
      const std::string answers = server.read_rest();
      EXPECT_NE(answers.find("\"id\":2"), std::string::npos) << answers << server.read_stderr();
      EXPECT_EQ(server.wait(), 0);
    }
    desktop_cleans(*d, "one");
    const auto cli = run({"clean", "--yes", "--only", node_modules("two").string()});
    ASSERT_EQ(cli.status, 0) << cli.out << cli.err;
    expect_whole_after_restart(d, {"one", "two"});
  });
}

TEST_F(JournalTwoPrograms, TwoCleanLocksInTurnInsideTheDesktopThenATerminalCleanUp) {
  testkit::check_with_own_processes([&] {
    auto d = std::make_unique<Desk>(home, data, std::vector<fs::path>{projects});
    desktop_cleans(*d, "one");
    desktop_cleans(*d, "two");
    const auto cli = run({"clean", "--yes", "--only", node_modules("three").string()});
    ASSERT_EQ(cli.status, 0) << cli.out << cli.err;
    EXPECT_FALSE(fs::exists(node_modules("three")));
    expect_whole_after_restart(d, {"one", "two", "three"});
  });
}

}  // namespace
}  // namespace journal_two_programs_test
}  // namespace quorvel::desktop::commands
