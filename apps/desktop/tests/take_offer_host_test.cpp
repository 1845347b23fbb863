// The agent offer taken by the interface in the running program: the test host process (the
// program's setup, hooks and command bodies) on a temporary home, a request sent by the real
// `quorvel mcp`, "offer-ready" read from the host's event stream, then `take_offer` called over
// the host's HTTP door twice: the offer once, then null.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <thread>

#include "agent_requests_home.h"
#include "mcp_child.h"
#include "fixture_command.h"

namespace quorvel::desktop::commands {
namespace take_offer_host_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace requests_home = agent_requests::requests_home;

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// A running `quorvel-test-host` on the home: its port and token, the window "main"'s event
// stream read on a thread of its own, and calls made as that window.
class Host {
 public:
  explicit Host(const fs::path& home)
      : process_(QUORVEL_TEST_HOST, {"--home", home.string(), "--intake-poll-ms", "1000"},
                 cli::mcp::testing::home_env(home)) {
    const auto line = process_.read_line(120s).value_or("");
    std::smatch m;
    const std::regex listening("listening on http://127\\.0\\.0\\.1:(\\d+) token ([0-9a-f]+)");
    EXPECT_TRUE(std::regex_match(line, m, listening)) << line << process_.read_stderr();
    if (m.size() != 3) return;
    port_ = std::stoi(m[1]);
    token_ = m[2];
    events_fd_ = connect_to(port_);
    send(events_fd_, "GET", "/events/main", "");
    reader_ = std::thread([this] {
      char chunk[4096];
      for (ssize_t n; (n = ::recv(events_fd_, chunk, sizeof chunk, 0)) > 0;) {
        std::lock_guard lock(mutex_);
        events_.append(chunk, static_cast<std::size_t>(n));
      }
    });
  }
  ~Host() {
    if (events_fd_ < 0) return;
    ::shutdown(events_fd_, SHUT_RDWR);
    reader_.join();
    ::close(events_fd_);
  }

  bool started() const { return port_ != 0; }

  // Whether the stream has carried `text` within `limit`.
  bool wait_for(const std::string& text, std::chrono::milliseconds limit) {
    for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
      {
        std::lock_guard lock(mutex_);
        if (events_.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Calls `command` as the window "main"; the reply's status line and body.
  std::pair<std::string, std::string> call(const std::string& command, const std::string& args = "{}") {
    const int fd = connect_to(port_);
    send(fd, "POST", "/ipc/main/" + command, args);
    std::string raw;
    char chunk[65536];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) raw.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    const auto head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos) return {raw, ""};
    return {raw.substr(0, raw.find("\r\n")), raw.substr(head_end + 4)};
  }

 private:
  void send(int fd, const std::string& method, const std::string& target, const std::string& body) const {
    const std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Quorvel-Token: " + token_ +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  }

  cli::mcp::testing::Child process_;
  int port_ = 0;
  std::string token_;
  int events_fd_ = -1;
  std::mutex mutex_;
  std::string events_;
  std::thread reader_;
};

TEST(TakeOfferInTheProgram, AnAgentsRequestIsOfferedOnce) {
  testkit::TempDir tmp("quorvel-take-offer-host");
  const auto home = requests_home::make(tmp.path() / "home");
  requests_home::write_settings(home.data(), {home.home});

  Host host(home.home);
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.wait_for(": ready\n", testkit::kSetUpWait));
  EXPECT_NE(requests_home::ask_through_server(home.home, "a-agent", {home.modules[0]}), "");
  ASSERT_TRUE(host.wait_for("event: offer-ready", 60s));

  const auto [status, body] = host.call("take_offer");
  ASSERT_EQ(status, "HTTP/1.1 200 OK") << body;
  const core::Json offer = core::parse_strict(body).value();
  EXPECT_EQ(offer["source"], "agent");
  EXPECT_EQ(offer["label"], "a-agent");
  EXPECT_EQ(offer["paths"], core::Json::array({home.modules[0].string()}));
  EXPECT_EQ(offer["worktrees"], core::Json::array());
  EXPECT_EQ(offer["sessions"], core::Json::array());
  EXPECT_EQ(offer["batches"], core::Json::array());
  EXPECT_GT(offer["bytes"].get<std::uint64_t>(), 0u);
  EXPECT_GT(offer["scan_at_ms"].get<std::int64_t>(), 0);
  EXPECT_EQ(body.find("{\"at_ms\":"), 0u) << body;

  EXPECT_EQ(host.call("take_offer"), (std::pair<std::string, std::string>{"HTTP/1.1 200 OK", "null"}));
}

}  // namespace
}  // namespace take_offer_host_test
}  // namespace quorvel::desktop::commands
