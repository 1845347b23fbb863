#include "session_bus.h"
#include "fixture_command.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace quorvel::desktop::testbus {
namespace {

using namespace std::chrono_literals;

// A session bus like the machine's, less its service folders: nothing is started on demand.
std::string config_text(const std::string& socket) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" + socket + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

// Starts the daemon with its address written to `out_fd`; the daemon ends with the thread that
// started it, so a test program that dies leaves none behind.
pid_t spawn_daemon(const std::string& config, int out_fd) {
  std::string config_arg = "--config-file=" + config;
  std::vector<char*> argv{const_cast<char*>("dbus-daemon"), config_arg.data(), const_cast<char*>("--nofork"),
                          const_cast<char*>("--nopidfile"), const_cast<char*>("--print-address=1"), nullptr};
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  // Only calls safe after a fork in a threaded program from here on.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  setpgid(0, 0);
  if (dup2(out_fd, STDOUT_FILENO) < 0) _exit(127);
  execvp(argv[0], argv.data());
  _exit(127);
}

// The first line the daemon writes, or nothing when it writes none within `limit`.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    line.append(buf, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

std::string guid_of(const std::string& address) {
  auto at = address.find("guid=");
  if (at == std::string::npos) return "";
  return address.substr(at + 5, address.find(',', at) - (at + 5));
}

}  // namespace

ops::TextResult<std::unique_ptr<SessionBus>> SessionBus::start() {
  std::unique_ptr<SessionBus> bus(new SessionBus());
  bus->dir_ = std::make_unique<testkit::TempDir>("quorvel-bus");
  auto config = (*bus->dir_ / "bus.conf").native();
  testkit::write_file(config, config_text((*bus->dir_ / "bus").native()));
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::string("cannot make a pipe: ") + std::strerror(errno);
  bus->pid_ = spawn_daemon(config, fds[1]);
  close(fds[1]);
  auto line = bus->pid_ > 0 ? read_line(fds[0], testkit::kSetUpWait) : std::nullopt;
  close(fds[0]);
  if (!line || line->empty()) return std::string("dbus-daemon printed no address");
  bus->address_ = *line;
  bus->guid_ = guid_of(*line);
  if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) bus->old_address_ = old;
  setenv("DBUS_SESSION_BUS_ADDRESS", bus->address_.c_str(), 1);
  return bus;
}

SessionBus::~SessionBus() { stop(); }

void SessionBus::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  if (old_address_) {
    setenv("DBUS_SESSION_BUS_ADDRESS", old_address_->c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

GDBusConnection* SessionBus::connect() const {
  GError* error = nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(address_.c_str(), flags, nullptr, nullptr, &error);
  if (!c) {
    ADD_FAILURE() << "cannot connect to the test bus: " << (error ? error->message : "?");
    if (error) g_error_free(error);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(c, FALSE);
  return c;
}

bool wait_for_owner(GDBusConnection* connection, const char* name, bool owned, int seconds) {
  auto has_owner = [&] {
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean has = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &has);
      g_variant_unref(reply);
    }
    return has == TRUE;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (has_owner() != owned) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10 * 1000);
  }
  return true;
}

namespace {

std::unique_ptr<SessionBus>& the_bus() {
  static std::unique_ptr<SessionBus> bus;
  return bus;
}

// Starts the program's bus before the first test and stops it after the last. GLib's shared
// session connection is made at once, to it, and held for the whole program: it can't end the
// process when the bus goes, and no test makes another to some other bus.
class BusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto bus = SessionBus::start();
    ASSERT_TRUE(bus) << bus.error();
    the_bus() = std::move(bus).value();
    GError* error = nullptr;
    shared_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(shared_, nullptr) << (error ? error->message : "?");
    g_dbus_connection_set_exit_on_close(shared_, FALSE);
  }
  void TearDown() override {
    if (shared_) {
      g_dbus_connection_close_sync(shared_, nullptr, nullptr);
      g_object_unref(shared_);
    }
    the_bus().reset();
  }

 private:
  GDBusConnection* shared_ = nullptr;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

}  // namespace

SessionBus* program_bus() { return the_bus().get(); }

}  // namespace quorvel::desktop::testbus
