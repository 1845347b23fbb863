// The server's tools in-process, on a temporary home with an injected clock and scan function.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <limits>
#include <thread>

#include "mcp/run_env.h"
#include "mcp/server.h"
#include "quorvel/core/path.h"
#include "quorvel/ops/requests.h"
#include "quorvel/ops/summary.h"
#include "testkit.h"
#include "quorvel/core/platform_words.h"

namespace quorvel::cli::mcp {
namespace mcp_tools_test {

namespace fs = std::filesystem;
using core::Json;
using testkit::write_file;

// Calls the server's methods directly and compares the text they return, with the data folder,
// clock, scan and policy handed in through Env. The fixture's clock and scan look up its fields at
// call time, so a test can move time or swap the scan after the server exists. Settings, summary
// and requests are real files in a temporary home, and written requests are read back through the
// same take_all() that the desktop side uses. Some tests go through handle() to see the JSON-RPC
// wrapping and the client name. The last group gives hand-made scan reports to describe() and
// explain(), without a server.
constexpr std::int64_t kNow = 1'800'000'000'000;
const std::string kSent = "Sent to " QUORVEL_DESKTOP_PROGRAM
                          ". The user sees it there, with a fresh check of each folder, and decides; nothing is "
                          "cleaned until they confirm. Don't delete these folders yourself in the meantime.";

// Repeats a whole string and not a char, so it works for characters of several bytes: 60 times "é"
// is 60 characters but 120 bytes in UTF-8.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Each test starts with valid settings that name one root, the code folder in its own temporary
// home. No summary and no requests exist until a test makes them.
class McpTools : public ::testing::Test {
 protected:
  McpTools() {
    data_ = home_ / ".local/share/quorvel";
    root_ = home_.dir("code");
    // dump() adds the quotes and escapes the path, so the settings stay valid JSON whatever the
    // temporary folder is called.
    settings(R"({"settings_version":1,"roots":[)" + Json(root_.string()).dump() + "]}");
  }

  // Takes effect on a server that already exists, because the roots are read again for each call.
  void settings(const std::string& text) { write_file(data_ / "settings.json", text); }

  Env env() {
    Env e;
    e.data_dir = data_;
    // Holds a pointer to the fixture, so neither the Env nor a Server made from it may outlive the
    // test.
    e.clock = [this] { return now_; };
    // Goes through scan_ at call time instead of copying it, so a test may assign a new scan after
    // making the server.
    e.scan = [this](const fs::path& root, const core::CancellationToken& token) { return scan_(root, token); };
    return e;
  }

  Server server() { return Server(env()); }

  // Folds both outcomes into one string. The "error: " prefix comes from here and not from the
  // server, so an expected text without it also claims success.
  std::string text_of(const ToolResult& r) { return r ? *r : "error: " + r.error().message; }

  // Takes the full way through handle(), to show how a tool's result is wrapped in a reply. Gives
  // a null Json if the server stays silent.
  Json call(Server& s, std::string_view tool, const Json& arguments) {
    auto reply = s.handle(Json{{"id", 1}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", arguments}}}});
    return reply ? *reply : Json();
  }

  ToolResult request(Server& s, const Json& arguments) { return s.request(arguments); }

  std::vector<fs::path> waiting() const {
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error code given, a missing requests folder yields an empty list instead of an
    // exception. Hidden files are listed too, and the order is unspecified.
    for (const auto& e : fs::directory_iterator(data_ / "requests", ec)) files.push_back(e.path());
    return files;
  }

  testkit::TempHome home_;
  fs::path data_;
  fs::path root_;
  std::int64_t now_ = kNow;
  // Returns the text side of the result, which is a failure. A test that reaches the scan without
  // setting its own gets this message in its answer.
  ScanFunction scan_ = [](const fs::path&, const core::CancellationToken&) -> ops::TextResult<scan::ScanReport> {
    return std::string("no scan in this test");
  };
};

// The sizes fall into different units: the status prints them as 1.5 GB, 2 KB and 999 B. The 77
// unknown bytes appear in none of the expected texts.
ops::summary::Summary summary_at(std::int64_t at_ms, std::vector<fs::path> roots) {
  ops::summary::Summary s;
  s.at_ms = at_ms;
  s.roots = std::move(roots);
  s.ready_bytes = 1'500'000'000;
  s.ready_items = 3;
  s.review_bytes = 2'500;
  s.review_items = 1;
  s.blocked_bytes = 999;
  s.unknown_bytes = 77;
  return s;
}

TEST_F(McpTools, StatusTellsTheLastScanInWholeMinutes) {
  // 90,000 ms are one and a half minutes, and the age is cut down to 1.
  auto s = summary_at(kNow - 90'000, {root_, "/other"});
  // Units are decimal, 1,000 bytes to the KB. GB are shown with one decimal and KB with none, so
  // 12,345 bytes read as 12 KB.
  s.top = {{root_ / "app/target", "cargo_target", 1'000'000'000}, {root_ / "web/node_modules", "node_modules", 12'345}};
  ASSERT_TRUE(ops::summary::write(data_, s));
  auto server = this->server();
  EXPECT_EQ(text_of(server.status()),
            "Last scan 1 minutes ago, of " + root_.string() + ", /other.\nReady to clean: 1.5 GB in 3 items.\n"
            "To review: 2 KB in 1 items.\nBlocked: 999 B.\nLargest Ready items:\n- " + root_.string() +
            "/app/target (cargo_target, 1.0 GB)\n- " + root_.string() + "/web/node_modules (node_modules, 12 KB)");

  // Without top items the heading goes as well, and the text ends with the blocked line and no
  // line feed.
  s.top.clear();
  // One hour ahead of the clock: the age is held at 0 instead of turning negative.
  s.at_ms = kNow + 3'600'000;  // a summary from the future
  ASSERT_TRUE(ops::summary::write(data_, s));
  EXPECT_EQ(text_of(server.status()), "Last scan 0 minutes ago, of " + root_.string() +
                                          ", /other.\nReady to clean: 1.5 GB in 3 items.\nTo review: 2 KB in 1 "
                                          "items.\nBlocked: 999 B.");
}

// A summary dated -2^63 made the age overflow: the scan's age holds for any two 64-bit times.
TEST_F(McpTools, StatusOfASummaryAtTheEndsOfTheClock) {
  struct Case {
    std::int64_t at_ms;
    std::int64_t now_ms;
    std::string minutes;
  };
  // From -2^63 to kNow are 9,223,373,836,854,775,808 ms, more than a signed 64-bit number holds;
  // divided by 60,000 and cut, that is 153,722,897,280,912 minutes. The largest time lies in the
  // future and gives 0.
  for (const Case& c : std::vector<Case>{{std::numeric_limits<std::int64_t>::min(), kNow, "153722897280912"},
                                         {std::numeric_limits<std::int64_t>::max(), kNow, "0"}}) {
    ASSERT_TRUE(ops::summary::write(data_, summary_at(c.at_ms, {root_})));
    now_ = c.now_ms;
    auto server = this->server();
    // "Last scan " has 10 characters and " minutes ago" has 12, so the cut ends right behind the
    // age and leaves the rest of the status out of the comparison.
    EXPECT_EQ(text_of(server.status()).substr(0, 10 + c.minutes.size() + 12),
              "Last scan " + c.minutes + " minutes ago")
        << c.at_ms;
  }
}

TEST_F(McpTools, StatusFailuresAreToolErrors) {
  auto server = this->server();
  EXPECT_EQ(text_of(server.status()), "error: Quorvel hasn't scanned yet; the user can open " QUORVEL_DESKTOP_PROGRAM);
  // A complete summary apart from its schema number, 2, so the refusal can come from nothing else.
  write_file(data_ / "summary.json", R"({"schema":2,"at_ms":0,"roots":[],"ready_bytes":0,"ready_items":0,)"
                                     R"("review_bytes":0,"review_items":0,"blocked_bytes":0,"unknown_bytes":0,"top":[]})");
  EXPECT_EQ(text_of(server.status()), "error: made by a newer Quorvel; update the command line tool");
  Env no_home = env();
  // No data folder stands for an environment without HOME. All three tools must report that before
  // they look for settings, roots or a summary.
  no_home.data_dir.reset();
  Server homeless(std::move(no_home));
  EXPECT_EQ(text_of(homeless.status()), "error: HOME is not set");
  EXPECT_EQ(text_of(homeless.request(Json{{"paths", {"/x"}}})), "error: HOME is not set");
  EXPECT_EQ(text_of(homeless.check(Json{{"path", "/x"}})), "error: HOME is not set");
}

TEST_F(McpTools, RootsComeFromTheSettingsEachTime) {
  auto server = this->server();
  // With a root in the settings the call gets as far as counting the paths. That is the baseline
  // for the changes below, all made under the same server.
  EXPECT_EQ(text_of(server.request(Json{{"paths", Json::array()}})), "error: ask for 1 to 20 paths");
  settings(R"({"settings_version":1,"roots":[]})");
  const std::string none =
      "error: Quorvel has no folders to look after yet; the user can add them in " QUORVEL_DESKTOP_PROGRAM;
  EXPECT_EQ(text_of(server.request(Json{{"paths", {"/x"}}})), none);
  // A missing settings file is treated like an empty list of roots, not like a file that can't be
  // read.
  fs::remove(data_ / "settings.json");
  EXPECT_EQ(text_of(server.check(Json{{"path", "/x"}})), none);
  // A folder in the file's place can't be read as a file. The words after the path aren't fixed
  // here, so rfind with position 0 compares just the beginning.
  fs::create_directories(data_ / "settings.json");
  EXPECT_EQ(text_of(server.check(Json{{"path", "/x"}})).rfind("error: Quorvel's settings can't be read (" +
                                                                (data_ / "settings.json").string() + ": ", 0),
            0u);
  // The folder has to go first, or settings() couldn't write a file under that name.
  fs::remove(data_ / "settings.json");
  settings(R"({"settings_version":2})");
  EXPECT_EQ(text_of(server.request(Json{{"paths", {"/x"}}})),
            "error: Quorvel's settings can't be read (" + (data_ / "settings.json").string() +
                ": written by a newer Quorvel (settings version 2); update Quorvel); the user can fix this "
                "in " QUORVEL_DESKTOP_PROGRAM);
}

TEST_F(McpTools, RequestArgumentsAreCheckedInOrder) {
  auto server = this->server();
  struct Case {
    Json arguments;
    std::string text;
  };
  // All 21 lie inside the root, so their number is the one thing wrong with them.
  std::vector<Json> twenty_one;
  for (int i = 0; i < 21; ++i) twenty_one.push_back(home_.dir("code/p" + std::to_string(i)).string());
  // Each case gets past the checks before its own: first a list, then strings, then 1 to 20, then
  // the place of each path. Of /etc and /usr the first is named. The root itself is refused, since
  // a folder isn't inside itself.
  const std::vector<Case> cases = {
      {Json(), "error: give paths, a list of folders"},
      {Json::array(), "error: give paths, a list of folders"},
      {Json{{"paths", "/x"}}, "error: give paths, a list of folders"},
      {Json{{"paths", {"/x", 3}}}, "error: paths must be strings"},
      {Json{{"paths", twenty_one}}, "error: ask for 1 to 20 paths"},
      {Json{{"paths", {"/etc", "/usr"}}}, "error: /etc is not inside the folders Quorvel looks after (or is a link)"},
      {Json{{"paths", {root_.string()}}},
       "error: " + root_.string() + " is not inside the folders Quorvel looks after (or is a link)"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(server.request(c.arguments)), c.text) << c.arguments.dump();
  // None of the refusals may leave a file behind for the desktop.
  EXPECT_TRUE(waiting().empty());
}

TEST_F(McpTools, ForcedOffRefusesBeforeReadingArguments) {
  Env e = env();
  e.policy.allow_agent_requests = false;
  Server server(std::move(e));
  const std::string off = "error: the user's organization turned off cleanup requests from agents";
  // Arguments this wrong would otherwise give "give paths, a list of folders"; getting the
  // policy's text shows that the policy is asked first.
  EXPECT_EQ(text_of(server.request(Json("not even an object"))), off);
  EXPECT_EQ(text_of(server.request(Json{{"paths", {home_.dir("code/a").string()}}})), off);
  // The policy stops requests alone: status gives its usual answer, here that there was no scan
  // yet.
  EXPECT_EQ(text_of(server.status()), "error: Quorvel hasn't scanned yet; the user can open " QUORVEL_DESKTOP_PROGRAM);
  // Not even the empty folder is created when the policy refuses.
  EXPECT_FALSE(fs::exists(data_ / "requests"));
}

TEST_F(McpTools, ARequestIsWrittenForTheDesktopWithTheClientsName) {
  auto server = this->server();
  auto a = home_.dir("code/a");
  auto b = home_.dir("code/b");
  // The client name comes from any request, cut to 60 characters, and the reason to 500, both
  // counted in characters.
  const std::string client = repeat("é", 61);
  // The ping is sent for its side effect: handle() remembers the client name, and the later
  // request is filed under it.
  server.handle(Json{{"id", 1}, {"method", "ping"}, {"params", {{"clientInfo", {{"name", client}}}}}});
  EXPECT_EQ(server.client(), repeat("é", 60));
  auto reply = call(server, "quorvel_request_cleanup", Json{{"paths", {a.string(), b.string()}}, {"reason", repeat("ü", 600)}});
  EXPECT_EQ(reply["result"]["isError"], false);
  EXPECT_EQ(reply["result"]["content"][0]["text"], kSent);

  auto files = waiting();
  ASSERT_EQ(files.size(), 1u);
  // Named by the time and the process, with the writer's own count after them so that a second
  // request in the same millisecond never takes the first one's name.
  const std::string name = files[0].filename().string();
  // The server runs in this process, so the pid in the name is the test's own. What follows the
  // last dash is left open.
  EXPECT_EQ(name.rfind(std::to_string(kNow) + "-" + std::to_string(::getpid()) + "-", 0), 0u) << name;
  EXPECT_TRUE(name.ends_with(".json")) << name;
  struct stat st {};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  // The mask keeps the setuid, setgid and sticky bits in view as well; the file must be readable
  // and writable for its owner and nobody else.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  auto taken = ops::requests::take_all(data_, {root_}, kNow);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].client, repeat("é", 60));
  EXPECT_EQ(taken[0].reason, repeat("ü", 500));
  EXPECT_EQ(taken[0].paths, (std::vector<fs::path>{a, b}));
}

TEST_F(McpTools, ARequestWithoutReasonAndTheMetaClientName) {
  auto server = this->server();
  auto a = home_.dir("code/a");
  // Both places carry a name, and the one under _meta wins over the plain clientInfo.
  server.handle(Json{{"id", 1},
                     {"method", "ping"},
                     {"params", {{"clientInfo", {{"name", "plain"}}},
                                 {"_meta", {{"io.modelcontextprotocol/clientInfo", {{"name", "meta"}}}}}}}});
  EXPECT_EQ(server.client(), "meta");
  // A name that isn't a string is ignored and doesn't wipe out the name learned before.
  server.handle(Json{{"id", 1}, {"method", "ping"}, {"params", {{"clientInfo", {{"name", 7}}}}}});
  EXPECT_EQ(server.client(), "meta");
  // A reason of the wrong type doesn't fail the request; it is stored as empty, unlike wrong
  // paths, which are refused.
  ASSERT_EQ(text_of(server.request(Json{{"paths", {a.string()}}, {"reason", 5}})), kSent);
  auto taken = ops::requests::take_all(data_, {root_}, kNow);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].reason, "");
  EXPECT_EQ(taken[0].client, "meta");
}

TEST_F(McpTools, FortyNineWaitingEntriesLeaveRoomForOneMore) {
  auto server = this->server();
  Json args{{"paths", {home_.dir("code/a").string()}}};
  fs::create_directories(data_ / "requests");
  write_file(data_ / "requests/.left-over.tmp", "");  // a hidden leftover counts as waiting
  // With the hidden file these make 49. They are counted as directory entries, so it doesn't
  // matter that "{}" is no complete request.
  for (int i = 0; i < 48; ++i) write_file(data_ / "requests" / ("w" + std::to_string(i) + ".json"), "{}");
  EXPECT_EQ(text_of(server.request(args)), kSent);
  EXPECT_EQ(waiting().size(), 50u);
  // Moves the clock so that the second request can't clash with the first one's name; the refusal
  // then comes from the 50 entries alone.
  now_ += 1;
  EXPECT_EQ(text_of(server.request(args)), "error: too many requests are waiting for the user already");
  EXPECT_EQ(waiting().size(), 50u);
}

TEST_F(McpTools, TheSameMillisecondTwiceKeepsBothRequests) {
  auto server = this->server();
  auto a = home_.dir("code/a");
  auto b = home_.dir("code/b");
  // now_ doesn't move between the two calls, so time and process are equal in both file names and
  // the writer's count has to tell them apart.
  EXPECT_EQ(text_of(server.request(Json{{"paths", {a.string()}}})), kSent);
  EXPECT_EQ(text_of(server.request(Json{{"paths", {b.string()}}})), kSent);
  EXPECT_EQ(waiting().size(), 2u);
  auto taken = ops::requests::take_all(data_, {root_}, kNow);
  ASSERT_EQ(taken.size(), 2u);
}

TEST_F(McpTools, ARecordTheDesktopWouldNotReadIsRefusedBeforeAnyFile) {
  auto server = this->server();
  std::vector<std::string> paths;
  // Names of 250 characters stay below the usual limit of 255 bytes for one path component, so the
  // folders can really be made.
  const std::string deep = std::string(250, 'x') + "/" + std::string(250, 'y') + "/" + std::string(250, 'z');
  // The first component runs from 250 times a to 250 times t, so the paths differ. Each adds 1,003
  // characters below the code folder, over 20,000 for all twenty. The count of 20 and the reason
  // of 500 are both allowed; it is the record as a whole that is too long.
  for (int i = 0; i < 20; ++i) paths.push_back(home_.dir("code/" + std::string(250, 'a' + i) + "/" + deep).string());
  EXPECT_EQ(text_of(server.request(Json{{"paths", paths}, {"reason", repeat("x", 500)}})),
            "error: " + std::string(ops::requests::kTooLong));
  EXPECT_TRUE(waiting().empty());
}

TEST_F(McpTools, PolicyIsReadFromTheSystemAtStart) {
  testkit::TempDir system;
  // The system root is shared by the whole process, so it is kept here and put back once the
  // environment is made.
  auto old_root = core::path::system_root();
  core::path::set_system_root(system.path());
  system.file("etc/quorvel/policies/managed/10.json", R"({"AllowAgentRequests": false})");
  // default_env() finds its data folder through HOME, so this must be set before the call.
  testkit::ScopedEnv home("HOME", home_.home().c_str());
  Env e = default_env();
  // Put back before the server is made: the refusal below then rests on the policy already held in
  // the Env, not on another look at the files.
  core::path::set_system_root(old_root);
  EXPECT_EQ(e.data_dir, data_);
  EXPECT_EQ(e.policy.allow_agent_requests, false);
  Server server(std::move(e));
  EXPECT_EQ(text_of(server.request(Json{{"paths", {home_.dir("code/a").string()}}})),
            "error: the user's organization turned off cleanup requests from agents");
}

// --- the folder check ---

TEST_F(McpTools, CheckRefusesWhatIsNotInsideARoot) {
  auto server = this->server();
  home_.dir("code/real");
  home_.root().symlink("home/code/link", home_ / "code/real");
  const std::string roots = root_.string();
  struct Case {
    Json arguments;
    std::string text;
  };
  // A link, a path through a link, a path with ".." and a relative path are refused even where
  // they lead to the real folder inside the root. A path let through would reach the fixture's
  // scan and give "scan failed" instead.
  const std::vector<Case> cases = {
      {Json::object(), "error: give a path"},
      {Json{{"path", 3}}, "error: give a path"},
      {Json{{"path", root_.string()}}, "error: " + root_.string() + " is not inside the folders Quorvel looks after (" + roots + "), or is a link"},
      {Json{{"path", (root_ / "link").string()}}, "error: " + (root_ / "link").string() + " is not inside the folders Quorvel looks after (" + roots + "), or is a link"},
      {Json{{"path", (root_ / "link/x").string()}}, "error: " + (root_ / "link/x").string() + " is not inside the folders Quorvel looks after (" + roots + "), or is a link"},
      {Json{{"path", (root_ / "real/../real").string()}}, "error: " + (root_ / "real/../real").string() + " is not inside the folders Quorvel looks after (" + roots + "), or is a link"},
      {Json{{"path", "code/real"}}, "error: code/real is not inside the folders Quorvel looks after (" + roots + "), or is a link"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(server.check(c.arguments)), c.text) << c.arguments.dump();
}

TEST_F(McpTools, AQuickScanFailureIsReportedAsSuch) {
  auto dir = home_.dir("code/app");
  scan_ = [&](const fs::path& root, const core::CancellationToken&) -> ops::TextResult<scan::ScanReport> {
    // The scan is given the whole root and not the folder that was asked about.
    EXPECT_EQ(root, root_);
    return std::string("HOME is not set");
  };
  auto server = this->server();
  EXPECT_EQ(text_of(server.check(Json{{"path", dir.string()}})), "error: scan failed: HOME is not set");
}

TEST_F(McpTools, TheWatchdogStopsALongScanAndNamesTheCanonicalRoot) {
  // The root is named through a link; the answer names the folder it resolves to.
  auto link = home_.root().symlink("home/code-link", root_);
  settings(R"({"settings_version":1,"roots":[)" + Json(link.string()).dump() + "]}");
  auto dir = home_.dir("code/app");
  // Atomic because the flag is written inside the scan and read by the test, which then need not
  // care which thread runs the scan.
  std::atomic<bool> saw_cancel = false;
  // Loops until the token is cancelled, so without the watchdog this test would not end.
  scan_ = [&](const fs::path& root, const core::CancellationToken& token) -> ops::TextResult<scan::ScanReport> {
    EXPECT_EQ(root, root_);
    while (!token.is_cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    saw_cancel = true;
    // The scan's own message must not reach the user: after the limit the answer says that the
    // scan took too long.
    return std::string("operation was cancelled");
  };
  Env e = env();
  // Shortens the limit for one check to 100 ms, which is all the time the looping scan gets.
  e.check_limit = std::chrono::milliseconds(100);
  Server server(std::move(e));
  EXPECT_EQ(text_of(server.check(Json{{"path", (link / "app").string()}})),
            "error: scanning " + root_.string() + " took too long; nothing was decided");
  EXPECT_TRUE(saw_cancel);
  // A check that ends before the limit leaves its watchdog with nothing to do.
  scan_ = [](const fs::path&, const core::CancellationToken& token) -> ops::TextResult<scan::ScanReport> {
    EXPECT_FALSE(token.is_cancelled());
    return scan::ScanReport{};
  };
  // The folder is named by its real path this time, while the settings name the root through the
  // link. Both spellings are accepted as inside it.
  EXPECT_EQ(text_of(server.check(Json{{"path", dir.string()}})),
            dir.string() + " is not something Quorvel cleans (not a build folder, cache, scratch folder or worktree "
                           "it found), so it has no verdict. Treat it as the user's own files.");
}

TEST_F(McpTools, CheckHandsTheScanReportToDescribe) {
  auto target = home_.dir("code/app/target");
  auto file = home_.file("code/app/target/out.o", "x");
  scan_ = [&](const fs::path&, const core::CancellationToken&) -> ops::TextResult<scan::ScanReport> {
    scan::ScanReport r;
    scan::ItemEntry e;
    e.path = target;
    e.kind = "cargo_target";
    // 2,000,000 bytes are printed as "2 MB", without a decimal.
    e.bytes = 2'000'000;
    e.assessment.risk = core::RiskClass::safe;
    e.assessment.reasons = {{core::ReasonCode::all_checks_passed, core::ReasonEffect::info, "every check passed", {}}};
    r.artifacts.push_back(e);
    return r;
  };
  auto server = this->server();
  // Asks about a file inside the item, so the answer must first say what the path is inside of and
  // then give that item's verdict.
  auto reply = call(server, "quorvel_check", Json{{"path", file.string()}});
  EXPECT_EQ(reply["result"]["isError"], false);
  EXPECT_EQ(reply["result"]["content"][0]["text"],
            file.string() + " is inside:\n" + target.string() +
                " (cargo_target, 2 MB): Ready: safe to clean\n  - all_checks_passed: every check passed");
}

// --- the answer of a check ---

scan::ItemEntry item(const fs::path& path, std::string kind, std::uint64_t bytes, core::RiskClass risk) {
  scan::ItemEntry e;
  e.path = path;
  e.kind = std::move(kind);
  e.bytes = bytes;
  e.assessment.risk = risk;
  return e;
}

TEST(McpDescribe, TheDeepestContainingItemWinsAndTheLaterOneOnATie) {
  scan::ScanReport r;
  r.artifacts.push_back(item("/r/app", "project", 10, core::RiskClass::review));
  r.artifacts.push_back(item("/r/app/target", "cargo_target", 5'000, core::RiskClass::safe));
  scan::WorktreeEntry w;
  // The same path as the artifact above. Worktrees come after artifacts, so this entry wins the
  // tie, and "Blocked" replaces "Ready". Its size isn't set, hence 0 B.
  w.path = "/r/app/target";
  w.assessment.risk = core::RiskClass::blocked;
  w.assessment.reasons = {{core::ReasonCode::protected_, core::ReasonEffect::block, "kept", {}}};
  r.worktrees.push_back(w);
  // A path that is itself an item is answered without the "is inside" line.
  EXPECT_EQ(describe(r, "/r/app/target"), "/r/app/target (worktree, 0 B): Blocked: don't delete\n  - protected: kept");
  EXPECT_EQ(describe(r, "/r/app/target/x/y"),
            "/r/app/target/x/y is inside:\n/r/app/target (worktree, 0 B): Blocked: don't delete\n  - protected: kept");
  // Only /r/app contains this path, so the blocked worktree beside it has no say.
  EXPECT_EQ(describe(r, "/r/app/src"), "/r/app/src is inside:\n/r/app (project, 10 B): Review: the user should decide");
  // Components, not prefixes of text.
  EXPECT_EQ(describe(r, "/r/application"),
            "/r/application is not something Quorvel cleans (not a build folder, cache, scratch folder or worktree it "
            "found), so it has no verdict. Treat it as the user's own files.");
}

TEST(McpDescribe, AFolderHoldingItemsListsFifteenLargestFirst) {
  scan::ScanReport r;
  for (int i = 0; i < 17; ++i) {
    // Even numbers are safe and odd ones unknown. Sizes run from 1,000 bytes for p0 to 17,000 for
    // p16.
    auto risk = i == 0 ? core::RiskClass::safe : (i % 2 ? core::RiskClass::unknown : core::RiskClass::safe);
    r.caches.push_back(item("/r/p" + std::to_string(i) + "/cache", "cache", 1'000 * (i + 1), risk));
  }
  // Lies outside /r, so it must be missing from both the count of 17 and the sum.
  r.scratch.push_back(item("/elsewhere/tmp", "scratch", 1, core::RiskClass::safe));
  auto text = describe(r, "/r");
  // Ready sums the safe items among all seventeen (sizes 1, 3, 5, ... 17 kB): 81 kB.
  EXPECT_EQ(text.substr(0, text.find('\n')), "/r itself has no verdict; it holds 17 items Quorvel knows, 81 KB of it Ready:");
  EXPECT_NE(text.find("\n/r/p16/cache (cache, 17 KB): Ready: safe to clean\n/r/p15/cache (cache, 16 KB): Unknown: not enough evidence, don't delete\n"),
            std::string::npos);
  // With 2,000 bytes p1 is the second smallest and falls off the list of fifteen. The slash after
  // p1 keeps p10 to p16 from matching.
  EXPECT_EQ(text.find("/r/p1/cache"), std::string::npos);
  EXPECT_EQ(text.substr(text.rfind('\n')), "\n...and 2 more");
}

// A folder whose repository could not be read was answered as if the scan saw it all: the
// issues about it, a folder above it or one inside it follow the answer.
TEST(McpDescribe, WhatCouldNotBeReadThereFollowsTheAnswer) {
  scan::ScanReport r;
  // The path before the colon decides, compared by components: /r/application and /r/app2 merely
  // begin with the same text as /r/app. The last issue names no path and belongs to no folder.
  r.issues = {"/r: not entered", "/r/app: git could not be started: gone", "/r/app/deep/x: unreadable",
              "/r/application: other", "/r/app2: other", "size cache not saved: full"};
  const std::string none =
      "/r/app/src is not something Quorvel cleans (not a build folder, cache, scratch folder or worktree it found), "
      "so it has no verdict. Treat it as the user's own files.";
  // /r and /r/app lie above the folder and count; /r/app/deep/x is in a neighbouring folder and
  // doesn't.
  EXPECT_EQ(describe(r, "/r/app/src"), none + "\nCould not read, so this may not be all there is:\n- /r: not "
                                              "entered\n- /r/app: git could not be started: gone");
  EXPECT_EQ(describe(r, "/r/app/deep"),
            "/r/app/deep is not something Quorvel cleans (not a build folder, cache, scratch folder or worktree it "
            "found), so it has no verdict. Treat it as the user's own files.\nCould not read, so this may not be all "
            "there is:\n- /r: not entered\n- /r/app: git could not be started: gone\n- /r/app/deep/x: unreadable");
  // When no issue touches the folder, the heading is left out too.
  r.issues = {"/r/app2: other"};
  EXPECT_EQ(describe(r, "/r/app/src"), none);
}

TEST(McpDescribe, ReasonsAreListedInStoredOrderWithTheirCodes) {
  core::Assessment a;
  a.risk = core::RiskClass::review;
  // The order is kept as stored, without sorting by effect. A reason with an empty message still
  // gets its line, with nothing after the colon.
  a.reasons = {{core::ReasonCode::project_config, core::ReasonEffect::review, "the project asks", {}},
               {core::ReasonCode::all_checks_passed, core::ReasonEffect::info, "", {}}};
  // The byte ff isn't valid UTF-8 and comes out as U+FFFD, the three bytes ef bf bd, so the text
  // can go into a JSON reply. 1,960,000,000 bytes are rounded to 2.0 GB, not cut to 1.9.
  EXPECT_EQ(explain("node_modules", "/r/\xff", 1'960'000'000, a),
            "/r/\xEF\xBF\xBD (node_modules, 2.0 GB): Review: the user should decide\n  - project_config: the project "
            "asks\n  - all_checks_passed: ");
}

}  // namespace
}  // namespace quorvel::cli::mcp
