// The real `quorvel` program scanning a temporary home that holds hostile agent and emulator
// files: each scan must end well within a time limit and report what it could not read.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "held_database.h"
#include "program_fixture.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/json.h"
#include "testkit.h"

namespace quorvel::cli {
namespace hostile_data_program_test {

namespace fs = std::filesystem;
using testing::Outcome;

// Far more than any of these scans needs once its readers are bounded (about a second), far
// less than the minutes the unbounded readers took.
constexpr unsigned kLimitSeconds = 60;

class HostileData : public testing::Program {
 protected:
  // The report of `quorvel scan --json` on the home folder; fails the test when it did not end
  // in time or did not succeed.
  core::Json scan() const {
    const Outcome r = run({"scan", home.string(), "--json"}, {}, kLimitSeconds);
    EXPECT_FALSE(r.signaled && r.status == 128 + SIGALRM) << "the scan ran past " << kLimitSeconds << " s";
    EXPECT_EQ(r.status, 0) << r.err;
    auto doc = core::parse_strict(r.out);
    EXPECT_TRUE(doc.has_value()) << r.out.substr(0, 400);
    return doc ? *doc : core::Json::object();
  }

  std::vector<std::string> issues(const core::Json& report) const {
    std::vector<std::string> out;
    if (report.contains("issues")) {
      for (const auto& i : report["issues"]) out.push_back(i.get<std::string>());
    }
    return out;
  }
};

// A file of `bytes` zero bytes that takes no room on disk.
void sparse_file(const fs::path& path, off_t bytes) {
  fs::create_directories(path.parent_path());
  core::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd);
  ASSERT_EQ(::ftruncate(fd.get(), bytes), 0);
}

// One zstd frame that decodes to `blocks` blocks of 128 KiB of zeros: a few bytes per block.
std::string zstd_bomb(std::size_t blocks) {
  const std::string block(128 * 1024, '\0');
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  std::string out;
  std::string buffer(ZSTD_CStreamOutSize(), '\0');
  for (std::size_t i = 0; i <= blocks; ++i) {
    const bool last = i == blocks;
    ZSTD_inBuffer in{block.data(), last ? 0 : block.size(), 0};
    while (true) {
      ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
      const std::size_t left = ZSTD_compressStream2(ctx, &o, &in, last ? ZSTD_e_end : ZSTD_e_continue);
      EXPECT_FALSE(ZSTD_isError(left));
      out.append(buffer.data(), o.pos);
      if (last ? left == 0 : in.pos == in.size) break;
    }
  }
  ZSTD_freeCCtx(ctx);
  return out;
}

// A 20 GB sparse Claude Code transcript and a Codex rollout that decodes to 8 GB: each was read
// to the end of its first line (48 s and 243 s); now each read stops after 8 MiB.
TEST_F(HostileData, HugeTranscriptsAreReadOnlyAtTheirHead) {
  sparse_file(home / ".claude/projects/-work/11111111-2222-3333-4444-555555555555.jsonl", off_t{20} << 30);
  const fs::path rollout =
      home / ".codex/sessions/2025/01/02/rollout-2025-01-02T03-04-05-66666666-7777-8888-9999-000000000000.jsonl.zst";
  fs::create_directories(rollout.parent_path());
  testkit::write_file(rollout, zstd_bomb(64 * 1024));  // 8 GiB of zeros
  const core::Json report = scan();
  std::size_t sessions = 0;
  for (const auto& agent : report["agents"]) sessions += agent["sessions"].get<std::size_t>();
  EXPECT_EQ(sessions, 2u);
}

using testkit::HeldDatabase;

void make_database(const fs::path& path, const std::string& sql) {
  fs::create_directories(path.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// A locked OpenCode database cost 5 s per statement and the report said 0 sessions, silently.
TEST_F(HostileData, LockedAgentDatabaseIsAnIssueNamingTheAgent) {
  const fs::path db = home / ".local/share/opencode/opencode.db";
  make_database(db,
                "CREATE TABLE session_v2 (id TEXT PRIMARY KEY, directory TEXT, version TEXT, time_created INTEGER, "
                "time_updated INTEGER, time_archived INTEGER);"
                "INSERT INTO session_v2 VALUES ('ses_1','/w','1.0.0',1,1,NULL);");
  HeldDatabase held(db);
  ASSERT_TRUE(held.locked());
  const core::Json report = scan();
  const std::vector<std::string> found = issues(report);
  const std::string expected = "OpenCode sessions not read: state database error: " + db.string() + ": database is locked";
  EXPECT_NE(std::find(found.begin(), found.end(), expected), found.end()) << report["issues"].dump();
}

// Reading an agent's write-ahead-log database left -wal and -shm files beside it.
TEST_F(HostileData, AgentDatabaseFolderIsLeftAsItWas) {
  const fs::path folder = home / ".local/share/opencode";
  make_database(folder / "opencode.db",
                "PRAGMA journal_mode=WAL;"
                "CREATE TABLE session_v2 (id TEXT PRIMARY KEY, directory TEXT, version TEXT, time_created INTEGER, "
                "time_updated INTEGER, time_archived INTEGER);"
                "INSERT INTO session_v2 VALUES ('ses_1','/w','1.0.0',1,1,NULL);");
  const std::string before = testkit::read_file(folder / "opencode.db");
  const core::Json report = scan();
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"opencode.db"});
  EXPECT_EQ(testkit::read_file(folder / "opencode.db"), before);
  bool counted = false;
  for (const auto& agent : report["agents"]) counted = counted || agent["sessions"] == 1;
  EXPECT_TRUE(counted);
}

// Definitions naming "/usr", "/" or climbing out of .android had a system folder measured as
// an emulator.
TEST_F(HostileData, EmulatorDefinitionsOutsideDotAndroidAreNotDevices) {
  const fs::path avd = home / ".android/avd";
  fs::create_directories(avd / "Real.avd");
  testkit::write_file(avd / "Real.avd/config.ini", "hw.lcd.density=440\n");
  testkit::write_file(avd / "Real.ini", "path=" + (avd / "Real.avd").string() + "\ntarget=android-34\n");
  testkit::write_file(avd / "Usr.ini", "path=/usr\ntarget=android-34\n");
  testkit::write_file(avd / "Root.ini", "path=/\ntarget=android-34\n");
  testkit::write_file(avd / "Climb.ini", "path=../..\npath.rel=../..\ntarget=android-34\n");
  const core::Json report = scan();
  std::vector<std::string> paths;
  for (const auto& device : report["devices"]["devices"]) {
    if (device.contains("path") && device["path"].is_string()) paths.push_back(device["path"].get<std::string>());
  }
  EXPECT_EQ(paths, std::vector<std::string>{(avd / "Real.avd").string()});
}

}  // namespace hostile_data_program_test
}  // namespace quorvel::cli
