// The real `quorvel` program on a Linux home: tools' caches found where the tools keep them on
// Linux, and the program's own files kept in the XDG data folder, nothing made under ~/Library.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mcp_child.h"
#include "program_fixture.h"
#include "quorvel/core/json.h"
#include "testkit.h"

namespace quorvel::cli {
namespace linux_places_program_test {

namespace fs = std::filesystem;
using testing::Outcome;
using testing::Program;

constexpr std::int64_t kFortyDaysAgo = 40 * 86'400;

// What `du -s -B1` says the folder takes.
std::uint64_t du_bytes(const fs::path& folder) {
  const std::string command = "du -s -B1 '" + folder.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  unsigned long long bytes = 0;
  if (std::fscanf(pipe, "%llu", &bytes) != 1) bytes = 0;
  ::pclose(pipe);
  return bytes;
}

class LinuxPlaces : public Program {
 protected:
  // A file of `bytes` random-looking bytes at `rel` in the home.
  void blob(const fs::path& rel, std::size_t bytes) const {
    testkit::write_file(home / rel, testkit::noise(bytes, static_cast<unsigned>(rel.native().size())));
  }

  // Sets every entry below `root` and the root itself to an age of forty days.
  static void age(const fs::path& root) {
    const std::int64_t t = ::time(nullptr) - kFortyDaysAgo;
    for (const auto& e : fs::recursive_directory_iterator(root)) testkit::set_times(e.path(), t, t);
    testkit::set_times(root, t, t);
  }

  fs::path xdg_data = base / "xdg-data";
};

TEST_F(LinuxPlaces, ScanFindsTheToolsCachesWhereLinuxKeepsThem) {
  blob(".cache/pip/http/a/blob", 2'500'000);
  blob(".cache/go-build/00/abc-d", 2'000'000);
  blob(".cache/JetBrains/IdeaIC2024.1/index/i", 1'800'000);
  const fs::path workspace = home / ".config/Code/User/workspaceStorage/0123abcd";
  testkit::write_file(workspace / "workspace.json", R"({"folder":"file:///gone/project"})");
  blob(".config/Code/User/workspaceStorage/0123abcd/state.vscdb", 1'600'000);
  age(workspace);
  // The macOS places of the same tools are not Linux's: nothing is found there.
  blob("Library/Caches/pip/old", 2'000'000);

  const Outcome r = run({"scan", home.string(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = core::parse_strict(r.out);
  ASSERT_TRUE(doc.has_value());
  std::vector<std::pair<std::string, std::string>> found;  // path, kind
  for (const core::Json& item : (*doc)["caches"]) {
    const fs::path path = item["path"].get<std::string>();
    found.emplace_back(path.string(), item["kind"].get<std::string>());
    EXPECT_EQ(item["bytes"].get<std::uint64_t>(), du_bytes(path)) << path;
  }
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{
                       {(home / ".cache/pip").string(), "pip cache"},
                       {(home / ".cache/go-build").string(), "Go build cache"},
                       {(home / ".cache/JetBrains/IdeaIC2024.1").string(), "JetBrains IDE cache"},
                       {workspace.string(), "VS Code state of a gone folder"},
                   }));
}

TEST_F(LinuxPlaces, CacheVariableMovesTheCaches) {
  env["XDG_CACHE_HOME"] = (base / "cache").string();
  testkit::write_file(base / "cache/pip/blob", testkit::noise(2'500'000, 7));
  blob(".cache/pip/blob", 2'500'000);  // the default place, no longer pip's
  const Outcome r = run({"scan", home.string(), base.string(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = core::parse_strict(r.out);
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ((*doc)["caches"].size(), 1u) << r.out;
  EXPECT_EQ((*doc)["caches"][0]["path"], (base / "cache/pip").string());
}

// Every command that only reads, and the agent server, on a fresh home: the data folder is where
// XDG_DATA_HOME says, and nothing appears under ~/Library.
TEST_F(LinuxPlaces, FreshHomeGetsNothingUnderLibrary) {
  env["XDG_DATA_HOME"] = xdg_data.string();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"scan", home.string()}, {"clean", "--dry-run", home.string()}, {"status"}}) {
    const Outcome r = run(args);
    EXPECT_LE(r.status, 1) << args[0] << ": " << r.err;
  }
  std::vector<std::string> server_env = mcp::testing::home_env(home);
  server_env.push_back("XDG_DATA_HOME=" + xdg_data.string());
  mcp::testing::Child server(QUORVEL_BINARY, {"mcp"}, server_env);
  ASSERT_TRUE(server.write(R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\n"
                           R"({"id":2,"method":"tools/call","params":{"name":"quorvel_status"}})" "\n"));
  ASSERT_TRUE(server.read_line());
  ASSERT_TRUE(server.read_line());
  server.close_input();
  EXPECT_EQ(server.wait(), 0);

  EXPECT_FALSE(fs::exists(home / "Library"));
  EXPECT_FALSE(fs::exists(home / ".local/share/quorvel"));
  EXPECT_TRUE(fs::exists(xdg_data / "quorvel/size-cache.json"));
}

// Without the variable the data folder is ~/.local/share/quorvel; the macOS folder, even when
// present, is not read.
TEST_F(LinuxPlaces, MacFolderIsNotRead) {
  const fs::path mac = home / "Library/Application Support/Quorvel";
  testkit::write_file(mac / "summary.json",
                      R"({"schema":1,"at_ms":1,"roots":["/x"],"ready_bytes":1,"ready_items":1,"review_bytes":0,)"
                      R"("review_items":0,"blocked_bytes":0,"unknown_bytes":0,"top":[]})");
  const Outcome status = run({"status"});
  EXPECT_EQ(status.out.find("/x"), std::string::npos) << status.out;
  const Outcome scan = run({"scan", home.string()});
  EXPECT_EQ(scan.status, 0) << scan.err;
  EXPECT_TRUE(fs::exists(home / ".local/share/quorvel/size-cache.json"));
}

}  // namespace linux_places_program_test
}  // namespace quorvel::cli
