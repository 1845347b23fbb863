/*
 * Starts a real `Host` inside the test process and talks to it over loopback sockets with a small
 * hand-written HTTP client, checking statuses, bodies, headers and event streams. Each fixture
 * creates its host over a temporary home and data folder, starts it and lets the test send
 * requests to its port with its token. Ordinary requests go through `http`, one connection each;
 * `raw_status` sends bytes that need not be valid HTTP, and `EventStream` keeps a connection open
 * while the test emits events. In the first fixture `calls_` counts runs of the `disk_space`
 * handler, which tells a request that was refused from one that ran.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/core/json.h"
#include "quorvel/core/path.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/inside.h"
#include "quorvel/desktop/system.h"
#include "quorvel/ops/managed.h"
#include "quorvel/desktop/testhost/host.h"
#include "fixture_command.h"
#include "testkit.h"

namespace quorvel::desktop::testhost {
namespace testhost_test {

using namespace std::chrono_literals;
using dispatch::Call;
using dispatch::SyncBody;
using shell::Reply;

struct HttpReply {
  // Stays 0 when the connection failed or the answer had no complete HTTP/1.1 head, so a
  // comparison with a real status then fails.
  long status = 0;
  std::string body;
  std::string headers;
};

// Gives a connected socket that the caller must close, or -1 after closing it here when nothing
// accepts on the port.
int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Adds Content-Length itself, even for an empty body, so `headers` must not hold one. Each entry
// there is a header line without its line ending.
void send_request(int fd, const std::string& method, const std::string& target, const std::string& body,
                  const std::vector<std::string>& headers) {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& h : headers) request += h + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the whole
  // test process.
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
}

// One request on a connection of its own, read until the host closes it.
HttpReply http(int port, const std::string& method, const std::string& target, const std::string& body = "",
               const std::vector<std::string>& headers = {}) {
  HttpReply reply;
  int fd = connect_to(port);
  if (fd < 0) return reply;
  send_request(fd, method, target, body, headers);
  std::string raw;
  char chunk[65536];
  // `recv` gives 0 when the host closes and -1 on an error. Both end the loop, and what has
  // arrived by then is still parsed.
  for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, 0)) > 0;) raw.append(chunk, static_cast<std::size_t>(n));
  close(fd);
  auto head_end = raw.find("\r\n\r\n");
  // The prefix is nine characters long, so the status is the three digits after it: "HTTP/1.1 404
  // Not Found" gives 404.
  if (raw.substr(0, 9) != "HTTP/1.1 " || head_end == std::string::npos) return reply;
  reply.status = std::stol(raw.substr(9, 3));
  // Keeps the "\r\n" of the last header and drops the blank line, so a search for a header with
  // its line ending also works for the last one.
  reply.headers = raw.substr(0, head_end + 2);
  reply.body = raw.substr(head_end + 4);
  return reply;
}

// An open event stream read on a thread of its own until it is left or the host ends it.
class EventStream {
 public:
  // The thread starts in the constructor's body, when the mutex and text it uses already exist and
  // the request has been sent.
  EventStream(int port, const std::string& target) : fd_(connect_to(port)) {
    send_request(fd_, "GET", target, "", {});
    thread_ = std::thread([this] { read(); });
  }
  // The order matters: the shutdown wakes a `recv` that is still blocked, so the join can return,
  // and the descriptor is closed after the join so that the thread can't read from a reused
  // number.
  ~EventStream() {
    leave();
    thread_.join();
    close(fd_);
  }
  // Goes away mid-stream, as a closed browser tab would.
  void leave() { shutdown(fd_, SHUT_RDWR); }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // Searches everything received so far every 10 ms, so it also finds a part that came before the
  // call or was split over two reads. Gives false once `limit` has passed.
  bool wait_for(const std::string& part, std::chrono::milliseconds limit = testkit::kSetUpWait) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (text().find(part) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

 private:
  void read() {
    char chunk[4096];
    for (ssize_t n; (n = recv(fd_, chunk, sizeof chunk, 0)) > 0;) {
      // Locked for the append alone. Holding the mutex during `recv` would block `text()` until
      // the next event arrived.
      std::lock_guard lock(mutex_);
      text_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  int fd_;
  // Guards `text_`, which the reading thread extends while the test's thread copies it.
  std::mutex mutex_;
  std::string text_;
  std::thread thread_;
};

// A host with three commands bound to handlers of the test's own: a counted success, a fixed
// error, and one that reads the application state.
class TestHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::Options options;
    options.home = temp_.dir("home");
    options.data_dir = temp_ / "data";
    auto made = Host::create(options);
    // A fatal failure in SetUp keeps the test body from running, so the tests use `host_` without
    // checking it for null.
    ASSERT_TRUE(made) << made.error();
    host_ = std::move(made).value();
    host_->dispatcher().bind("disk_space", SyncBody([this](Call&) {
      ++calls_;
      return Reply::json(R"({"free":1})");
    }));
    host_->dispatcher().bind("stop_search", SyncBody([](Call&) { return Reply::error("Nothing to stop."); }));
    host_->dispatcher().bind("get_settings", SyncBody([](Call& c) -> Reply {
      // The guard from `lock()` lives until the end of this statement, so the settings are written
      // out as text while locked.
      auto text = to_json_text(*c.state->settings.lock());
      return text ? Reply::json(*text) : Reply::error(text.error().message());
    }));
    host_->start();
  }

  // Starts the query itself, so `path` must not have one already; a target with other parameters
  // has to append the token by hand.
  std::string with_token(const std::string& path) { return path + "?token=" + host_->token(); }
  HttpReply get(const std::string& target, const std::vector<std::string>& headers = {}) {
    return http(host_->port(), "GET", target, "", headers);
  }
  HttpReply ipc(const std::string& label, const std::string& command, const std::string& body = "{}") {
    return http(host_->port(), "POST", "/ipc/" + label + "/" + command, body, {"X-Quorvel-Token: " + host_->token()});
  }

  // Declared before `host_` so that it is destroyed after it: the host ends while its folders
  // still exist.
  testkit::TempDir temp_;
  std::unique_ptr<Host> host_;
  // Atomic because the handler may raise it on a thread of the host while the test reads it.
  std::atomic<int> calls_{0};
};

TEST_F(TestHostTest, ARequestWithoutTheRunsTokenReachesNothing) {
  const std::string ipc = "/ipc/main/disk_space";
  const int port = host_->port();
  std::string wrong = host_->token();
  // Changes the last character alone, '0' to '1' and anything else to '0', so the wrong token has
  // the right length and still differs.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  // Covers no token, a wrong one, an empty one, a wrong cookie, and the right token with one
  // character added, which a comparison of prefixes would accept.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"X-Quorvel-Token: " + wrong},
      {"X-Quorvel-Token: "},
      {"Cookie: quorvel_token=" + wrong},
      {"X-Quorvel-Token: " + host_->token() + "0"},
  };
  for (const auto& headers : refused) EXPECT_EQ(http(port, "POST", ipc, "{}", headers).status, 401);
  EXPECT_EQ(http(port, "POST", ipc + "?token=" + wrong, "{}").status, 401);
  EXPECT_EQ(get("/events/main").status, 401);
  EXPECT_EQ(get("/index.html").status, 401);
  EXPECT_EQ(calls_, 0);

  // The token is the second cookie, so the host has to find it by name among others.
  auto ok = http(port, "POST", ipc, "{}", {"Cookie: other=1; quorvel_token=" + host_->token()});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"free":1})");
  EXPECT_EQ(calls_, 1);
}

TEST_F(TestHostTest, CallsAreAnsweredAsAWindowOfThatLabelWouldBe) {
  auto settings = ipc("main", "get_settings");
  EXPECT_EQ(settings.status, 200);
  // The data folder is new and holds no saved settings, so the state is expected to have the
  // defaults.
  EXPECT_EQ(settings.body, *to_json_text(Settings::defaults()));

  struct Case {
    std::string label, command, body;
    long status;
    // When empty, the status alone is checked and the wording of the error is left open.
    std::string reply;
  };
  // `scan_state` has no handler here, yet "main" is told it is not allowed and "menubar" that it
  // is not found: the label's permission is checked before the handler is looked up.
  const Case cases[] = {
      {"main", "stop_search", "{}", 400, R"("Nothing to stop.")"},
      {"menubar", "disk_space", "{}", 400, core::json_quote(shell::not_allowed("disk_space", "menubar"))},
      {"other", "disk_space", "{}", 400, core::json_quote(shell::not_allowed("disk_space", "other"))},
      {"main", "scan_state", "{}", 400, core::json_quote(shell::not_allowed("scan_state", "main"))},
      {"menubar", "scan_state", "{}", 400, core::json_quote(shell::not_found("scan_state"))},
      {"main", "history", R"({"limit":"5"})", 400, ""},
      {"main", "disk_space", "not json", 400, ""},
  };
  for (const auto& c : cases) {
    auto got = ipc(c.label, c.command, c.body);
    EXPECT_EQ(got.status, c.status) << c.label << "/" << c.command;
    if (!c.reply.empty()) {
      EXPECT_EQ(got.body, c.reply) << c.label << "/" << c.command;
    }
  }
  // Also shows that the body "not json" was refused before the handler ran, though "main" may call
  // `disk_space`.
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(http(host_->port(), "POST", "/ipc/main/disk_space/x", "{}", {"X-Quorvel-Token: " + host_->token()}).status,
            405);
}

TEST_F(TestHostTest, AnEventReachesOnlyItsLabelsStream) {
  EventStream main(host_->port(), with_token("/events/main"));
  EventStream panel(host_->port(), with_token("/events/menubar"));
  // Both streams must be open before anything is emitted, or an early event could be missed. A
  // line starting with a colon is a comment in an event stream, not an event.
  ASSERT_TRUE(main.wait_for(": ready"));
  ASSERT_TRUE(panel.wait_for(": ready"));
  host_->app().emit_to("main", "open-tab", "\"storage\"");
  host_->app().emit_to("menubar", "panel-shown", "null");
  host_->app().emit("report-changed", "{\"auto\":\n true}");
  // This event was emitted last and to both labels, so once it is here an earlier one sent to the
  // wrong stream would be here too. The absence checks below depend on that.
  ASSERT_TRUE(main.wait_for("event: report-changed"));
  ASSERT_TRUE(panel.wait_for("event: report-changed"));
  EXPECT_NE(main.text().find("event: open-tab\ndata: \"storage\"\n\n"), std::string::npos);
  EXPECT_EQ(main.text().find("panel-shown"), std::string::npos);
  EXPECT_EQ(panel.text().find("open-tab"), std::string::npos);
  // The payload's line break makes two "data:" lines. The second has two spaces, one from the
  // format and one from the payload's own " true}".
  EXPECT_NE(panel.text().find("event: report-changed\ndata: {\"auto\":\ndata:  true}\n\n"), std::string::npos);
  EXPECT_EQ(get(with_token("/events/nobody")).status, 404);
}

TEST_F(TestHostTest, AClientLeavingMidStreamLeavesTheHostServing) {
  {
    EventStream leaving(host_->port(), with_token("/events/main"));
    ASSERT_TRUE(leaving.wait_for(": ready"));
    leaving.leave();
    // Emitted after the client's shutdown, so the host has events for a stream that nobody reads
    // any more.
    for (int i = 0; i < 100; ++i) host_->app().emit_to("main", "n", std::to_string(i));
  }
  // A client that sends half a request and goes.
  int fd = connect_to(host_->port());
  ASSERT_GE(fd, 0);
  // Announces 100 body bytes but carries one, so the connection ends while the body is still
  // incomplete.
  std::string half = "POST /ipc/main/disk_space HTTP/1.1\r\nContent-Length: 100\r\nX-Quorvel-Token: " + host_->token() +
                     "\r\n\r\n{";
  ASSERT_GT(send(fd, half.data(), half.size(), MSG_NOSIGNAL), 0);
  close(fd);

  EventStream staying(host_->port(), with_token("/events/main"));
  ASSERT_TRUE(staying.wait_for(": ready"));
  host_->app().emit_to("main", "after", "1");
  EXPECT_TRUE(staying.wait_for("event: after"));
  EXPECT_EQ(ipc("main", "disk_space").status, 200);
  // One call, from the complete request: the half request never reached the handler.
  EXPECT_EQ(calls_, 1);
}

TEST_F(TestHostTest, FilesAreServedWithThePolicyAndAPageGetsTheTokenAsACookie) {
  auto page = get("/index.html?view=menubar&token=" + host_->token());
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.headers.find("Content-Security-Policy: " + std::string(shell::kContentSecurityPolicy)), std::string::npos);
  EXPECT_NE(page.headers.find("Set-Cookie: quorvel_token=" + host_->token() + "; Path=/; HttpOnly; SameSite=Strict"),
            std::string::npos);
  EXPECT_NE(page.body.find("/assets/test.js"), std::string::npos);
  // Sends the token as a browser would after loading the page, in the cookie and not in the
  // address.
  auto script = get("/assets/test.js", {"Cookie: quorvel_token=" + host_->token()});
  EXPECT_EQ(script.status, 200);
  EXPECT_NE(script.headers.find("Content-Type: text/javascript"), std::string::npos);
  EXPECT_EQ(get(with_token("/nothing.js")).status, 404);
  EXPECT_EQ(get(with_token("/../etc/passwd")).status, 404);
  EXPECT_EQ(http(host_->port(), "DELETE", with_token("/index.html")).status, 405);
}

// Sends `raw` as it stands and gives the status the host answers with, 0 for none.
long raw_status(int port, const std::string& raw) {
  int fd = connect_to(port);
  send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  // Closes the sending side alone: the host sees the end of the input instead of waiting for more,
  // and its answer can still be read.
  shutdown(fd, SHUT_WR);
  std::string got;
  char chunk[4096];
  for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, 0)) > 0;) got.append(chunk, static_cast<std::size_t>(n));
  close(fd);
  return got.substr(0, 9) == "HTTP/1.1 " ? std::stol(got.substr(9, 3)) : 0;
}

TEST_F(TestHostTest, MalformedOrOversizedRequestsAreRefusedBeforeAnythingRuns) {
  const std::string token = "X-Quorvel-Token: " + host_->token() + "\r\n";
  struct Case {
    std::string raw;
    long status;
  };
  // The padding of 70,000 bytes exceeds `kMaxHead` (65,536), and the announced 100,000,000 exceeds
  // `kMaxBody` (67,108,864). No body follows that one, so the announced length is enough for the
  // refusal.
  const Case cases[] = {
      {"nonsense\r\n\r\n", 400},
      {"POST /ipc/main/disk_space HTTP/1.1\r\n" + token + "Broken header\r\n\r\n", 400},
      {"POST /ipc/main/disk_space HTTP/1.1\r\n" + token + "X-Pad: " + std::string(70000, 'a') + "\r\n\r\n", 431},
      {"POST /ipc/main/disk_space HTTP/1.1\r\n" + token + "Content-Length: 100000000\r\n\r\n", 413},
      {"POST /ipc/main/disk_space HTTP/1.1\r\n" + token + "Content-Length: -1\r\n\r\n", 400},
      {"POST /ipc/main/disk_space HTTP/1.1\r\n" + token + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       501},
  };
  // The cut to 60 characters keeps the padded request from filling the failure message.
  for (const auto& c : cases) EXPECT_EQ(raw_status(host_->port(), c.raw), c.status) << c.raw.substr(0, 60);
  EXPECT_EQ(calls_, 0);
  // Many calls one after another: each connection's thread is let go.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(ipc("main", "disk_space").status, 200);
  EXPECT_EQ(calls_, 200);
}


// The host as the interface's browser tests start it: the program's configuration, so the page
// and its files are the built interface, and a report held from a file.
class BuiltInterfaceHostTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kReport =
      R"({ "schema_version": 1, "devices": {"simulators": [{"name": "iPhone 15", "bytes": 123}]} })";

  void SetUp() override {
    Host::Options options;
    options.home = temp_.dir("home");
    options.data_dir = temp_ / "data";
    options.config = shell::app_config();
    options.program = true;
    options.report = std::string(kReport);
    auto made = Host::create(options);
    ASSERT_TRUE(made) << made.error();
    host_ = std::move(made).value();
    host_->start();
  }

  HttpReply get(const std::string& target) {
    return http(host_->port(), "GET", target, "", {"X-Quorvel-Token: " + host_->token()});
  }

  testkit::TempDir temp_;
  std::unique_ptr<Host> host_;
};

TEST_F(BuiltInterfaceHostTest, ThePageAndEveryFileAreTheBuiltOnesUnderThePolicy) {
  for (const auto& asset : shell::interface_assets().files()) {
    auto got = get(std::string(asset.path));
    ASSERT_EQ(got.status, 200) << asset.path;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both whole files on a mismatch.
    EXPECT_TRUE(got.body == *shell::contents(asset)) << asset.path;
    EXPECT_NE(got.headers.find("Content-Type: " + std::string(asset.content_type)), std::string::npos) << asset.path;
    EXPECT_NE(got.headers.find("Content-Security-Policy: " + std::string(shell::kContentSecurityPolicy) + "\r\n"),
              std::string::npos)
        << asset.path;
  }
  // The query plays no part in finding the file: "/" with any view gives the index page.
  EXPECT_EQ(get("/?view=menubar").body, *shell::contents(*shell::interface_assets().find("/index.html")));
  EXPECT_EQ(get("/assets/test.js").status, 404);
}

TEST_F(BuiltInterfaceHostTest, TheHeldReportIsTheLastReportOfEveryWindowThatMayAsk) {
  // Parsed and written again, because the host answers with its own JSON text, whose spacing can
  // differ from that of `kReport`.
  auto expected = core::to_text(*core::parse_strict(kReport));
  for (auto label : {"main", "menubar"}) {
    auto got = http(host_->port(), "POST", std::string("/ipc/") + label + "/last_report", "{}",
                    {"X-Quorvel-Token: " + host_->token()});
    EXPECT_EQ(got.status, 200) << label;
    EXPECT_EQ(got.body, *expected) << label;
  }
  auto other = http(host_->port(), "POST", "/ipc/other/last_report", "{}", {"X-Quorvel-Token: " + host_->token()});
  EXPECT_EQ(other.status, 400);
}

// The host as the rig starts it: what `copy_text` and `reveal` receive goes to a record, and the
// organisation's policy comes from a tree of the test's own.
class RecordingHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto policies = temp_.dir("root/etc/quorvel/policies/managed");
    // Sets the mode of each folder from `managed` up to, but not including, the temporary folder,
    // so the policy's path doesn't depend on the umask.
    for (auto p = policies; p != temp_.path(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
    testkit::write_file(policies / "org.json", R"({"AllowPermanentDelete": false})");
    ::chmod((policies / "org.json").c_str(), 0644);
    Host::Options options;
    options.home = temp_.dir("home");
    options.data_dir = temp_ / "data";
    options.program = true;
    options.record = temp_ / "record.jsonl";
    options.policy_root = temp_ / "root";
    auto made = Host::create(options);
    ASSERT_TRUE(made) << made.error();
    host_ = std::move(made).value();
    host_->start();
  }

  HttpReply ipc(const std::string& command, const std::string& body) {
    return http(host_->port(), "POST", "/ipc/main/" + command, body, {"X-Quorvel-Token: " + host_->token()});
  }
  // Gives an empty text when there is no record file, so a run that recorded nothing can be
  // compared like any other.
  std::string recorded() { return std::filesystem::exists(temp_ / "record.jsonl") ? testkit::read_file(temp_ / "record.jsonl") : ""; }

  testkit::TempDir temp_;
  std::unique_ptr<Host> host_;
};

TEST_F(RecordingHostTest, CopiesAndRevealsAreRecordedAfterTheProgramsChecks) {
  auto code = temp_.dir("home/code");
  // Takes the current settings, replaces their roots with the `code` folder and saves them whole.
  // This gives `reveal` a folder it accepts.
  auto settings = core::parse_strict(ipc("get_settings", "{}").body);
  ASSERT_TRUE(settings);
  (*settings)["roots"] = core::Json::array({code.string()});
  core::Json args = core::Json::object();
  args["settings"] = *settings;
  ASSERT_EQ(ipc("save_settings", *core::to_text(args)).status, 200);

  struct Case {
    std::string command, body;
    long status;
  };
  // The refused cases are an empty text, a text one byte over the limit, a path inside the root
  // that doesn't exist, and an existing folder outside it.
  const Case cases[] = {
      {"copy_text", R"({"text":"cd '/x y' && claude --resume 1"})", 200},
      {"copy_text", R"({"text":""})", 400},
      {"copy_text", R"({"text":")" + std::string(commands::kMaxClipboardBytes + 1, 'a') + R"("})", 400},
      {"reveal", R"({"path":")" + code.string() + R"("})", 200},
      {"reveal", R"({"path":")" + (code / "gone").string() + R"("})", 400},
      {"reveal", R"({"path":"/etc"})", 400},
  };
  for (const auto& c : cases) EXPECT_EQ(ipc(c.command, c.body).status, c.status) << c.command << " " << c.body.substr(0, 40);
  EXPECT_EQ(ipc("copy_text", R"({"text":""})").body, core::json_quote(commands::kNothingToCopyText));
  // Two lines, in call order: the four refused cases and the repeated empty copy left nothing in
  // the record.
  EXPECT_EQ(recorded(), R"({"command":"copy_text","text":"cd '/x y' && claude --resume 1"})" "\n"
                        R"({"command":"reveal","path":")" + code.string() + R"(","shown":")" + code.string() + "\"}\n");
}

TEST_F(RecordingHostTest, ThePolicyIsReadUnderTheGivenRootAndGoesWithTheHost) {
  auto policy = core::parse_strict(ipc("policy", "{}").body);
  ASSERT_TRUE(policy);
  EXPECT_EQ((*policy)["managed"]["allow_permanent_delete"], core::Json(false));
  EXPECT_EQ(ops::managed::policy_root(), temp_ / "root");
  // The policy root belongs to the process, not to the host object, so destroying the host has to
  // put the system's root back for whatever runs next.
  host_.reset();
  EXPECT_EQ(ops::managed::policy_root(), core::path::system_root());
}

TEST(TestHostReport, AReportThatIsNotAJsonObjectStopsTheHost) {
  testkit::TempDir temp;
  // Valid JSON of another kind, a cut-off object, no text at all, an object followed by a second
  // one, and a string that merely contains "{}".
  for (auto text : {"[]", "null", "{\"a\":", "", "{\"a\":1} {}", "\"{}\""}) {
    Host::Options options;
    options.home = temp.dir("home");
    options.data_dir = temp / "data";
    options.report = text;
    auto made = Host::create(options);
    ASSERT_FALSE(made) << text;
    EXPECT_EQ(made.error(), "the report is not a JSON object") << text;
  }
}

}  // namespace testhost_test
}  // namespace quorvel::desktop::testhost
