// Real agent-protocol clients from the npm registry, run through node against the real
// `quorvel mcp` on a temporary home with a git repository, a build folder and a linked worktree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <tuple>

#include "git_fixture.h"
#include "mcp_child.h"
#include "quorvel/core/json.h"
#include "quorvel/ops/requests.h"
#include "quorvel/ops/summary.h"
#include "testkit.h"
#include "quorvel/core/platform_words.h"

namespace quorvel::cli::mcp {
namespace mcp_clients_test {

namespace fs = std::filesystem;
using core::Json;

// The whole reply expected for an accepted request. The pieces join at compile time, so
// QUORVEL_DESKTOP_PROGRAM has to be a string literal.
const std::string kSent = "Sent to " QUORVEL_DESKTOP_PROGRAM
                          ". The user sees it there, with a fresh check of each folder, and decides; nothing is "
                          "cleaned until they confirm. Don't delete these folders yourself in the meantime.";

// What a file-system entry looks like to someone checking that nothing changed.
using Stamp = std::tuple<ino_t, off_t, std::int64_t, std::int64_t, mode_t>;

// Maps each path below `top` to its stamp, leaving out the `skipped` paths and all they hold;
// `top` itself is not recorded. The change time is part of the stamp because it also moves when a
// file's modification time is set back.
std::map<std::string, Stamp> snapshot(const fs::path& top, const std::vector<fs::path>& skipped) {
  std::map<std::string, Stamp> seen;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    bool skip = false;
    for (const auto& s : skipped) skip = skip || it->path() == s;
    if (skip) {
      // Without this the walk would still go down into a skipped folder and record its entries.
      it.disable_recursion_pending();
      continue;
    }
    // lstat describes a link itself, so a link pointed elsewhere shows up as a change.
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    seen[it->path().string()] = {st.st_ino, st.st_size, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                                 st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec, st.st_mode};
  }
  return seen;
}

// Builds a fresh home for each client; the test parameter is the client's name, handed on to the
// node script. The constructor lays out everything the server is asked about, and run_client then
// drives one whole session.
class McpClients : public ::testing::TestWithParam<std::string> {
 protected:
  McpClients() {
    // The data folder used when XDG_DATA_HOME isn't set. Settings and summary must be in place
    // before the client starts the server.
    data_ = home_ / ".local/share/quorvel";
    root_ = home_.dir("code");
    auto app = testkit::GitRepo::init(root_ / "app");
    app.write("package.json", "{}");
    app.write(".gitignore", "node_modules/\n");
    app.commit("first");
    modules_ = home_.dir("code/app/node_modules");
    testkit::write_file(modules_ / "left-pad/index.js", "module.exports = 1;\n");
    app.add_worktree(root_ / "app-task", "task");
    // A second repository one level deeper gives `group` two known items, lib and its
    // node_modules, while `group` is none itself.
    auto other = testkit::GitRepo::init(root_ / "group/lib");
    other.write("package.json", "{}");
    other.write(".gitignore", "node_modules/\n");
    other.commit("first");
    testkit::write_file(root_ / "group/lib/node_modules/x/index.js", "1\n");
    // The link's name is relative to home_.root(); the test later asks for it as root_ / "link".
    home_.root().symlink("home/code/link", root_ / "app");
    testkit::write_file(data_ / "settings.json",
                        R"({"settings_version":1,"roots":[)" + Json(root_.string()).dump() + "]}");
    // A ready-made summary lets the status reply be compared word for word without a scan: 120,000
    // ms back reads as "2 minutes ago", and 2,000 bytes as "2 KB".
    ops::summary::Summary s;
    s.at_ms = core_now() - 120'000;
    s.roots = {root_};
    s.ready_bytes = 2'000;
    s.ready_items = 1;
    s.top = {{modules_, "node_modules", 2'000}};
    EXPECT_TRUE(ops::summary::write(data_, s));
  }

  static std::int64_t core_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // Runs the client and gives what it printed.
  Json run_client(const std::vector<fs::path>& checks, const Json& request) {
    // The time to close is the server's own: no leak check of a sanitized build at its exit.
    Json plan{{"binary", QUORVEL_BINARY},
              {"home", home_.home().string()},
              {"env", {{"ASAN_OPTIONS", "detect_leaks=0"}}},
              {"request", request}};
    // The first push_back turns the missing key into an array. Order matters: the test reads the
    // answer to checks[i] at got["checks"][i].
    for (const auto& c : checks) plan["checks"].push_back(c.string());
    std::string script = std::string(MCP_CLIENTS_DIR) + "/run_client.mjs";
    // Child doesn't search PATH, so env is started by its full path and finds node.
    testing::Child node("/usr/bin/env", {"node", script, GetParam(), plan.dump()}, testing::home_env(home_.home()));
    // Output is drained before waiting, since node would block on a full pipe and never exit.
    // read_stderr has no time limit, so it comes last.
    std::string out = node.read_rest(std::chrono::seconds(240));
    auto status = node.wait(std::chrono::seconds(10));
    std::string err = node.read_stderr();
    EXPECT_EQ(status, 0) << err;
    // With exceptions off, bad JSON gives a discarded value. The empty object returned in its
    // place lets the test go on to fail on its own expectations.
    auto parsed = Json::parse(out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << out << err;
    return parsed.is_discarded() ? Json::object() : parsed;
  }

  testkit::TempHome home_;
  fs::path data_;
  fs::path root_;
  fs::path modules_;
};

// Runs one session with five checks and one cleanup request, then compares the home before and
// after. The five paths cover a known item, a file inside it, a folder above two items, the root
// itself and a link.
TEST_P(McpClients, ListChecksAndRequestThroughARealClient) {
  const auto before = snapshot(home_.home(), {data_ / "requests", data_ / "size-cache.json", data_ / "git-states.cache"});
  const auto file = modules_ / "left-pad/index.js";
  Json got = run_client({modules_, file, root_ / "group", root_, root_ / "link"},
                        Json{{"paths", {(root_ / "app-task").string()}}, {"reason", "the task is merged"}});

  EXPECT_EQ(got["problems"], Json::array());
  EXPECT_EQ(got["server"], Json({{"name", "quorvel"}, {"title", "Quorvel"}, {"version", "0.9.0"}}));
  EXPECT_EQ(got["tools"], Json({"quorvel_status", "quorvel_check", "quorvel_request_cleanup"}));
  // The two clients report the protocol they agreed on under different keys.
  if (GetParam() == "sdk1") {
    EXPECT_EQ(got["version"], "2025-11-25");
  } else {
    EXPECT_EQ(got["era"], "modern");
    EXPECT_EQ(got["supported"], Json({"2026-07-28"}));
  }
  EXPECT_EQ(got["status"]["error"], false);
  EXPECT_EQ(got["status"]["text"], "Last scan 2 minutes ago, of " + root_.string() +
                                       ".\nReady to clean: 2 KB in 1 items.\nTo review: 0 B in 0 items.\nBlocked: "
                                       "0 B.\nLargest Ready items:\n- " + modules_.string() + " (node_modules, 2 KB)");

  const auto& checks = got["checks"];
  ASSERT_EQ(checks.size(), 5u);
  std::string modules_text = checks[0]["text"];
  EXPECT_EQ(checks[0]["error"], false);
  // rfind from position 0 is a test for the start of the text. The full text is used again below,
  // where the file's answer must repeat it.
  EXPECT_EQ(modules_text.rfind(modules_.string() + " (node_modules, ", 0), 0u) << modules_text;
  EXPECT_EQ(checks[1]["error"], false);
  EXPECT_EQ(checks[1]["text"], file.string() + " is inside:\n" + modules_text);
  std::string group_text = checks[2]["text"];
  EXPECT_EQ(group_text.rfind((root_ / "group").string() + " itself has no verdict; it holds 2 items Quorvel knows, ", 0), 0u)
      << group_text;
  // The leading line feed ties the match to the start of a line, so the path can't be found in the
  // middle of another.
  EXPECT_NE(group_text.find("\n" + (root_ / "group/lib").string() + " (worktree, "), std::string::npos);
  EXPECT_NE(group_text.find("\n" + (root_ / "group/lib/node_modules").string() + " (node_modules, "), std::string::npos);
  // The root is refused although the message names it: only what lies below it counts as inside.
  // The link gets the same refusal even though it points to a repository under the root.
  EXPECT_EQ(checks[3]["error"], true);
  EXPECT_EQ(checks[3]["text"], root_.string() + " is not inside the folders Quorvel looks after (" + root_.string() + "), or is a link");
  EXPECT_EQ(checks[4]["error"], true);
  EXPECT_EQ(checks[4]["text"], (root_ / "link").string() + " is not inside the folders Quorvel looks after (" + root_.string() + "), or is a link");

  EXPECT_EQ(got["request"]["error"], false);
  EXPECT_EQ(got["request"]["text"], kSent);
  EXPECT_LT(got["close_ms"].get<int>(), 1000);

  // Nothing of the home changed but the waiting requests and the scan's caches.
  // The data folder's own times and size change only because those entries appear in it.
  const auto after = snapshot(home_.home(), {data_ / "requests", data_ / "size-cache.json", data_ / "git-states.cache"});
  // Going through `after` finds new and changed entries; the loop over `before` finds those that
  // went away.
  for (const auto& [path, stamp] : after) {
    auto it = before.find(path);
    // For the data folder only the inode is compared, which still notices the folder being
    // replaced by another.
    bool same = it != before.end() && (path == data_.string() ? std::get<0>(it->second) == std::get<0>(stamp)
                                                              : it->second == stamp);
    EXPECT_TRUE(same) << "changed or new: " << path;
  }
  for (const auto& [path, stamp] : before) EXPECT_TRUE(after.count(path)) << "gone: " << path;

  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(data_ / "requests")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  // The mask drops the file type bits: 0100600 becomes 0600, readable and writable by the owner
  // alone.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Reading the request back through ops shows that the stored file carries the client's name, the
  // reason and the path as sent.
  auto taken = ops::requests::take_all(data_, {root_}, core_now());
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].client, "quorvel-test-" + GetParam());
  EXPECT_EQ(taken[0].reason, "the task is merged");
  EXPECT_EQ(taken[0].paths, std::vector<fs::path>{root_ / "app-task"});
}

// Each name runs the whole test once, on a home of its own.
INSTANTIATE_TEST_SUITE_P(Npm, McpClients, ::testing::Values("sdk1", "client2"));

}  // namespace
}  // namespace quorvel::cli::mcp
