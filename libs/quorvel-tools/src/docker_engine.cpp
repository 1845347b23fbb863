// Whether the local Docker engine answers, told from its socket without starting docker.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "quorvel/core/exec.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/json.h"
#include "quorvel/core/path.h"
#include "quorvel/tools/docker.h"

namespace quorvel::tools::docker {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kDefaultSocket = "/var/run/docker.sock";
constexpr std::string_view kUnixScheme = "unix://";
// A configuration file larger than this is left to docker itself.
constexpr std::size_t kMaxConfigBytes = 1 << 20;
constexpr std::string_view kPing = "GET /_ping HTTP/1.1\r\nHost: docker\r\nConnection: close\r\n\r\n";

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A socket's path; none for a path that is not absolute.
std::optional<fs::path> socket_path(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  return fs::path(std::string(path));
}

// The bytes of a small regular file; none when it can't be read as one. A FIFO or a device
// planted there is never waited on.
std::optional<std::string> small_file(const fs::path& file) {
  core::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxConfigBytes)
    return std::nullopt;
  auto read = core::exec::read_capped(fd.release(), kMaxConfigBytes);
  if (read.truncated) return std::nullopt;
  return std::move(read.bytes);
}

// The context docker's configuration names: "" when the file or the key is absent; none when
// the file can't be read or is not what docker writes.
std::optional<std::string> configured_context() {
  std::string folder = variable("DOCKER_CONFIG");
  fs::path config;
  if (!folder.empty()) {
    config = fs::path(folder) / "config.json";
  } else if (auto home = core::path::home_dir()) {
    config = *home / ".docker" / "config.json";
  } else {
    return std::nullopt;
  }
  struct stat st {};
  if (::stat(config.c_str(), &st) != 0 && errno == ENOENT) return std::string();
  auto text = small_file(config);
  if (!text) return std::nullopt;
  auto doc = core::parse_strict(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto it = doc->find("currentContext");
  if (it == doc->end()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Waits until `fd` is ready for `events` or `deadline` passes.
bool ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

// Connects to `socket` without waiting past `deadline`: a unix socket whose listener's queue is
// full makes a plain connect wait, so the wait is bounded by the send time-out.
core::Fd connected(const fs::path& socket, Clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket.c_str(), socket.native().size() + 1);
  core::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
  if (left <= 0) return {};
  timeval limit{static_cast<time_t>(left / 1'000'000), static_cast<suseconds_t>(left % 1'000'000)};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

}  // namespace

std::optional<fs::path> known_socket() {
  const std::string host = variable("DOCKER_HOST");
  if (!host.empty()) {
    if (!host.starts_with(kUnixScheme)) return std::nullopt;
    return socket_path(std::string_view(host).substr(kUnixScheme.size()));
  }
  std::string context = variable("DOCKER_CONTEXT");
  if (context.empty()) {
    auto configured = configured_context();
    if (!configured) return std::nullopt;
    context = std::move(*configured);
  }
  if (!context.empty() && context != "default") return std::nullopt;
  return socket_path(kDefaultSocket);
}

std::optional<bool> engine_answers(const fs::path& socket, std::chrono::milliseconds limit) {
  if (socket.native().size() >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
  const auto deadline = Clock::now() + limit;
  core::Fd fd = connected(socket, deadline);
  if (!fd) return false;
  if (::send(fd.get(), kPing.data(), kPing.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(kPing.size()))
    return false;
  std::string reply;
  char buf[64];
  while (reply.size() < 5 && ready(fd.get(), POLLIN, deadline)) {
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  return reply.starts_with("HTTP/");
}

}  // namespace quorvel::tools::docker
