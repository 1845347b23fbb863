// The agent-request intake in the running program: the test host process (the program's setup
// and hooks, the intake looking every second) on a temporary home, requests sent by the real
// `quorvel mcp`, and "offer-ready" read from the host's event stream. A request sent while the
// host is killed is taken at the first look after its restart.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <thread>

#include "agent_requests_home.h"
#include "mcp_child.h"

namespace quorvel::desktop::agent_requests {
namespace agent_requests_host_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cli::mcp::testing::Child;
using requests_home::waiting_files;

// The events of one window, read from the host's stream on a thread of its own.
class EventStream {
 public:
  EventStream(int port, const std::string& target) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    thread_ = std::thread([this] { read(); });
  }
  ~EventStream() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }

  // Whether the host registered the stream (it then says ": ready") within `limit`.
  bool wait_open(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (text_.find(": ready\n") != std::string::npos) return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
  }

  // How often `event` came so far.
  std::size_t count(const std::string& event) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (auto at = text_.find("event: " + event); at != std::string::npos; at = text_.find("event: " + event, at + 1)) {
      ++n;
    }
    return n;
  }
  bool wait_for(const std::string& event, std::size_t times, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (count(event) < times) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

 private:
  void read() {
    char chunk[4096];
    for (ssize_t n; (n = ::recv(fd_, chunk, sizeof chunk, 0)) > 0;) {
      std::lock_guard lock(mutex_);
      text_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  int fd_ = -1;
  std::mutex mutex_;
  std::string text_;
  std::thread thread_;
};

// A running `quorvel-test-host` on the home, with its port and token.
struct RunningHost {
  explicit RunningHost(const fs::path& home)
      : process(QUORVEL_TEST_HOST, {"--home", home.string(), "--intake-poll-ms", "1000"},
                cli::mcp::testing::home_env(home)) {
    const auto line = process.read_line(120s).value_or("");
    std::smatch m;
    const std::regex listening("listening on http://127\\.0\\.0\\.1:(\\d+) token ([0-9a-f]+)");
    EXPECT_TRUE(std::regex_match(line, m, listening)) << line << process.read_stderr();
    if (m.size() == 3) {
      port = std::stoi(m[1]);
      token = m[2];
    }
  }

  std::unique_ptr<EventStream> events() {
    auto stream = std::make_unique<EventStream>(port, "/events/main?token=" + token);
    EXPECT_TRUE(stream->wait_open(10s));
    return stream;
  }

  Child process;
  int port = 0;
  std::string token;
};

TEST(AgentRequestsInTheProgram, ARequestBecomesAnOfferAndOneSentWhileDownIsTakenAfterARestart) {
  testkit::TempDir tmp("quorvel-agent-host");
  const auto home = requests_home::make(tmp.path() / "home");
  requests_home::write_settings(home.data(), {home.home});

  {
    RunningHost host(home.home);
    ASSERT_NE(host.port, 0);
    const auto events = host.events();
    EXPECT_NE(requests_home::ask_through_server(home.home, "a-agent", {home.modules[0]}), "");
    EXPECT_TRUE(events->wait_for("offer-ready", 1, 60s));
    EXPECT_TRUE(waiting_files(home.data()).empty());

    ::kill(host.process.pid(), SIGKILL);
    EXPECT_EQ(host.process.wait(), 128 + SIGKILL);
  }

  EXPECT_NE(requests_home::ask_through_server(home.home, "b-agent", {home.modules[1]}), "");
  EXPECT_EQ(waiting_files(home.data()).size(), 1u);

  RunningHost again(home.home);
  ASSERT_NE(again.port, 0);
  const auto events = again.events();
  EXPECT_TRUE(events->wait_for("offer-ready", 1, 60s));
  EXPECT_TRUE(waiting_files(home.data()).empty());
}

}  // namespace
}  // namespace agent_requests_host_test
}  // namespace quorvel::desktop::agent_requests
