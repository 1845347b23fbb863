// The real `quorvel` program telling the truth about what it did: an interrupt is never passed
// off as a finished report or as a clean-up, a clean that does not run leaves the data folder
// as it was, a result that can't be written fails, and a missing git costs only the
// repositories it would have read.
#include <sys/file.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

#include "clean_fixture.h"
#include "mcp_child.h"
#include "quorvel/core/json.h"
#include "testkit.h"

namespace quorvel::cli {
namespace truthful_program_test {

namespace fs = std::filesystem;
using testing::CleanHome;
using testing::Outcome;
using testing::Stdout;

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Everything under `folder`: each entry's type, size, modification time and, for files, bytes;
// "absent" when there is no such folder.
std::string tree_of(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return "absent";
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    std::string facts = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) facts += " " + testkit::read_file(it->path());
    entries[fs::relative(it->path(), folder).string()] = facts;
  }
  std::string out;
  for (const auto& [name, facts] : entries) out += name + ": " + facts + "\n";
  return out;
}

class Truthful : public CleanHome {
 protected:
  Truthful() { fs::create_directories(empty_bin); }

  // Settings naming `projects` with the developer caches on, so the tool checks look for rustup.
  void write_settings_with_caches() const {
    testkit::write_file(data / "settings.json", "{\"settings_version\": 1, \"dev_caches\": true, \"roots\": [" +
                                                    core::Json(projects.string()).dump() + "]}");
  }

  // A rustup in the home's cargo folder that notes its start in `rustup_ran`, then waits a
  // minute: the scan stays in its tool checks until interrupted.
  void plant_blocking_rustup() {
    fs::create_directories(home / ".cargo/bin");
    fs::copy_file(testkit::standin_program(), home / ".cargo/bin/rustup");
    env["STANDIN_LOG"] = rustup_ran.string();
    env["STANDIN_SLEEP_MS"] = "60000";
  }

  fs::path rustup_ran = base / "rustup-ran";
  fs::path empty_bin = base / "empty-bin";
};

// Ctrl-C during the tool checks gave exit 0 and a report with an empty tool list: the scan is
// now cancelled, the report is not printed and the size cache not written.
TEST_F(Truthful, InterruptDuringToolChecksCancelsTheReport) {
  plant_blocking_rustup();
  testkit::GitRepo::init(work / "app").commit("first");
  const Outcome run = run_interrupting({"--json"}, rustup_ran, base / "unused");
  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(contains(run.err, "quorvel: scan cancelled; nothing was changed\n")) << run.err;
  EXPECT_EQ(tree_of(data), "absent");
}

// Interrupted before cleaning began, `clean --yes` took the lock, journalled every action as
// aborted and exited 4: now it exits 130 and the data folder is as it was.
TEST_F(Truthful, InterruptBeforeCleaningBeganChangesNothing) {
  write_settings_with_caches();
  make_app();
  plant_blocking_rustup();
  const std::string before = tree_of(data);
  const Outcome run = run_interrupting({"clean", "--yes"}, rustup_ran, base / "unused");
  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_TRUE(contains(run.err, "quorvel: cancelled; nothing was changed\n")) << run.err;
  EXPECT_EQ(tree_of(data), before);
  EXPECT_TRUE(fs::exists(node_modules()));
}

// Every run that cleans nothing left a size cache behind; now the data folder stays as it was,
// byte for byte, and one that was absent stays absent.
TEST_F(Truthful, RunsThatCleanNothingLeaveTheDataFolderAsItWas) {
  make_app();
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"clean", projects.string()}, 3},                                  // not at a terminal, no --yes
      {{"clean", "--dry-run", projects.string()}, 0},                     // shown only
      {{"clean", "--yes", "--only", "/nowhere", projects.string()}, 0},  // nothing planned
  };
  for (const Case& c : cases) {
    ASSERT_EQ(tree_of(data), "absent");
    const Outcome run = this->run(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[1] << run.err;
    EXPECT_EQ(tree_of(data), "absent") << c.args[1];
  }

  write_settings();
  const std::string before = tree_of(data);
  for (const Case& c : cases) {
    const Outcome run = this->run(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[1] << run.err;
    EXPECT_EQ(tree_of(data), before) << c.args[1];
  }
  const Outcome declined = run_answering({"clean"}, "n");
  EXPECT_EQ(declined.status, 3) << declined.err;
  EXPECT_EQ(tree_of(data), before);
  const Outcome unknown = this->run({"clean", "--include-review", "/nowhere"});
  EXPECT_EQ(unknown.status, 2) << unknown.err;
  EXPECT_EQ(tree_of(data), before);

  // Another clean holds the lock.
  testkit::write_file(data / "clean.lock", "the other one, process 1\n");
  const int held = ::open((data / "clean.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const std::string locked = tree_of(data);
  const Outcome busy = this->run({"clean", "--yes"});
  ::close(held);
  EXPECT_EQ(busy.status, 5) << busy.err;
  EXPECT_EQ(tree_of(data), locked);
  EXPECT_TRUE(fs::exists(node_modules()));
}

// A result that could not be written (a full disk, a closed output) passed as done with exit 0.
TEST_F(Truthful, AResultThatCantBeWrittenFails) {
  make_app();
  testkit::write_file(data / "summary.json",
                      R"({"schema":1,"at_ms":0,"roots":[],"ready_bytes":0,"ready_items":0,"review_bytes":0,)"
                      R"("review_items":0,"blocked_bytes":0,"unknown_bytes":0,"top":[]})");
  struct Case {
    std::vector<std::string> args;
    Stdout to;
    std::string reason;
  };
  const std::string full = "No space left on device (os error 28)";
  const std::string closed = "Bad file descriptor (os error 9)";
  const std::vector<Case> cases = {
      {{"--json", projects.string()}, Stdout::full_device, full},
      {{projects.string()}, Stdout::full_device, full},
      {{projects.string()}, Stdout::closed, closed},
      {{"status"}, Stdout::closed, closed},
      {{"status", "--json"}, Stdout::full_device, full},
      {{"compat"}, Stdout::full_device, full},
      {{"compat", "--json"}, Stdout::closed, closed},
      {{"--version"}, Stdout::full_device, full},
      {{"--help"}, Stdout::closed, closed},
      {{"clean", "--dry-run", projects.string()}, Stdout::full_device, full},
      {{"clean", "--dry-run", "--json", projects.string()}, Stdout::closed, closed},
  };
  for (const Case& c : cases) {
    stdout_to = c.to;
    const Outcome run = this->run(c.args);
    EXPECT_EQ(run.status, 1) << c.args.front() << " " << c.reason;
    EXPECT_TRUE(contains(run.err, "quorvel: could not write the output: " + c.reason + "\n"))
        << c.args.front() << ": " << run.err;
  }
  // Nothing was cleaned because its plan could not be shown.
  stdout_to = Stdout::full_device;
  const Outcome unseen = this->run({"clean", "--yes", projects.string()});
  EXPECT_EQ(unseen.status, 1) << unseen.err;
  EXPECT_TRUE(fs::exists(node_modules()));
}

// Without git on PATH the whole report failed; now each repository is listed under "Could not
// read" with the reason, and the rest of the report is printed.
TEST_F(Truthful, WithoutGitEachRepositoryIsNamedAndTheReportGoesOn) {
  testkit::GitRepo::init(projects / "app").commit("first");
  testkit::GitRepo::init(projects / "lib").commit("first");
  env["PATH"] = empty_bin.string();
  const std::string reason = "git could not be started: No such file or directory (os error 2)";

  const Outcome json = run({"--json", projects.string()});
  ASSERT_EQ(json.status, 0) << json.err;
  const core::Json report = core::Json::parse(json.out);
  std::vector<std::string> issues;
  for (const core::Json& issue : report["issues"]) issues.push_back(issue.get<std::string>());
  for (const char* name : {"app", "lib"}) {
    EXPECT_NE(std::find(issues.begin(), issues.end(), (projects / name).string() + ": " + reason), issues.end())
        << name << ": " << report["issues"].dump();
  }
  EXPECT_EQ(report["roots"], core::Json::array({projects.string()}));

  const Outcome text = run({"--no-color", projects.string()});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(contains(text.out, "Could not read\n")) << text.out;
  EXPECT_TRUE(contains(text.out, "~/projects/app: " + reason + "\n")) << text.out;
}

// The agent server's folder check failed with "scan failed" without git; it now answers and
// names the repository it could not read.
TEST_F(Truthful, WithoutGitTheFolderCheckSaysWhatItCouldNotRead) {
  write_settings();
  testkit::GitRepo app = make_app();
  mcp::testing::Child server(QUORVEL_BINARY, {"mcp"}, {"HOME=" + home.string(), "PATH=" + empty_bin.string()});
  const std::string call = core::Json{{"jsonrpc", "2.0"},
                                      {"id", 1},
                                      {"method", "tools/call"},
                                      {"params", {{"name", "quorvel_check"},
                                                  {"arguments", {{"path", node_modules().string()}}}}}}
                               .dump();
  ASSERT_TRUE(server.write(call + "\n"));
  const std::optional<std::string> line = server.read_line(std::chrono::seconds(120));
  ASSERT_TRUE(line) << server.read_stderr();
  const core::Json reply = core::Json::parse(*line);
  EXPECT_EQ(reply["result"]["isError"], false) << *line;
  const std::string answer = reply["result"]["content"][0]["text"].get<std::string>();
  EXPECT_TRUE(contains(answer, "\nCould not read, so this may not be all there is:\n- " + app.path().string() +
                                   ": git could not be started: No such file or directory (os error 2)"))
      << answer;
  server.close_input();
  EXPECT_EQ(server.wait(), 0);
}

// A sessions database that can't be read passed as "no session of this version yet" with exit
// 0, hiding a format check that no longer holds; the check now fails and says why.
TEST_F(Truthful, CompatCheckReportsSessionsThatCantBeRead) {
  fs::create_directories(home / ".local/share/opencode");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((home / ".local/share/opencode/opencode.db").c_str(), &db), SQLITE_OK);
  const char* sql =
      "CREATE TABLE session_v2 (id TEXT PRIMARY KEY, directory TEXT, version TEXT, time_created INTEGER, "
      "time_updated INTEGER, time_archived INTEGER);"
      "INSERT INTO session_v2 VALUES ('a', '/p', '2.0.30', 1, 2, NULL);"
      "INSERT INTO session_v2 VALUES (NULL, '/q', '2.0.30', 1, 1, NULL);";
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  const Outcome run = this->run({"compat", "--check"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(run.out,
            "OpenCode     FAIL       2.0.30 (tested 2.0.30): its sessions can't be read: state database error: "
            "column 0 (id) holds null, not text\n");
}

}  // namespace truthful_program_test
}  // namespace quorvel::cli
