#include "quorvel/ops/emulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "quorvel/core/error.h"
#include "quorvel/core/exec.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/text.h"
#include "quorvel/core/time.h"
#include "quorvel/devices/android.h"
#include "quorvel/devices/memory.h"
#include "quorvel/devices/memory_file.h"

extern char** environ;

namespace quorvel::ops::emulator {

namespace fs = std::filesystem;
namespace android = devices::android;
namespace memory = devices::memory;

namespace {

constexpr std::uint16_t kHighestPort = 5682;
constexpr std::uint16_t kLowestPort = 5554;
// The tail of the log that is searched for the emulator's last complaint.
constexpr off_t kLogTailBytes = 1 << 20;

void sleep_for(std::chrono::milliseconds wait) {
  if (wait.count() > 0) std::this_thread::sleep_for(wait);
}

// Whether a TCP listener can be bound on 127.0.0.1 at `port`; the socket is closed at once.
bool can_listen(std::uint16_t port) {
  core::Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  return ::listen(sock.get(), 1) == 0;
}

// The usual words for a wait status: "exit status: 1" or "signal: 9 (SIGKILL)".
std::string status_text(std::optional<int> status) {
  if (!status) return "exit status unknown";
  if (WIFEXITED(*status)) return "exit status: " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) {
    const int sig = WTERMSIG(*status);
    std::string text = "signal: " + std::to_string(sig);
    if (const char* abbrev = ::sigabbrev_np(sig)) text += std::string(" (SIG") + abbrev + ")";
    if (WCOREDUMP(*status)) text += " (core dumped)";
    return text;
  }
  return "wait status " + std::to_string(*status);
}

// The last line of the log (read through our own descriptor) holding "ERROR" or "FATAL".
std::string last_complaint(int log_fd) {
  struct stat st {};
  if (::fstat(log_fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const off_t start = std::max<off_t>(0, st.st_size - kLogTailBytes);
  std::string bytes(static_cast<std::size_t>(st.st_size - start), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(log_fd, bytes.data() + got, bytes.size() - got, start + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  const std::string text = core::text::lossy(bytes);
  std::string_view found;
  for (std::string_view line : core::text::output_lines(text)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find("ERROR") != std::string_view::npos || line.find("FATAL") != std::string_view::npos) found = line;
  }
  return std::string(found);
}

// A log file of our own in the temporary folder, made new (never an existing file or link):
// "quorvel-emulator-{pid}-{n}.log".
TextResult<std::pair<fs::path, core::Fd>> create_log() {
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  if (ec) folder = "/tmp";
  const std::string pid = std::to_string(::getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string unique = std::to_string(core::time::now_ms()) + "-" + std::to_string(counter++);
    fs::path path = folder / ("quorvel-emulator-" + pid + "-" + unique + ".log");
    core::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (fd) return std::pair{std::move(path), std::move(fd)};
    if (errno != EEXIST) return core::os_error_text(errno);
  }
  return core::os_error_text(EEXIST);
}

// The environment of a child: ours without the names `add` sets, then `add`.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& add) {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    const bool replaced = std::any_of(add.begin(), add.end(), [&](const auto& pair) { return pair.first == name; });
    if (!replaced) out.emplace_back(text);
  }
  for (const auto& [name, value] : add) out.push_back(name + "=" + value);
  return out;
}

bool only_header(const std::string& devices) {
  const std::vector<std::string_view> lines = core::text::output_lines(devices);
  return std::all_of(lines.begin() + std::min<std::size_t>(1, lines.size()), lines.end(),
                     [](std::string_view line) { return core::text::trim(line).empty(); });
}

}  // namespace

std::string_view step_name(ReadStep step) {
  switch (step) {
    case ReadStep::starting:
      return "starting";
    case ReadStep::reading:
      return "reading";
    case ReadStep::closing:
      return "closing";
  }
  return "starting";
}

// --- Started ---------------------------------------------------------------------------------

TextResult<Started> Started::spawn(const Launch& launch, const Waits& waits) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (int err = ::posix_spawn_file_actions_init(&actions)) return core::os_error_text(err);
  if (int err = ::posix_spawnattr_init(&attributes)) {
    ::posix_spawn_file_actions_destroy(&actions);
    return core::os_error_text(err);
  }
  int err = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!err) err = ::posix_spawn_file_actions_adddup2(&actions, launch.output_fd, 1);
  if (!err) err = ::posix_spawn_file_actions_adddup2(&actions, launch.output_fd, 2);
  if (!err) err = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!err && !launch.cwd.empty()) err = ::posix_spawn_file_actions_addchdir_np(&actions, launch.cwd.c_str());
  if (!err) err = ::posix_spawnattr_setpgroup(&attributes, 0);
  if (!err) {
    // The child starts with default signal dispositions and no blocked signal, whatever ours are.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    err = ::posix_spawnattr_setsigdefault(&attributes, &all);
    if (!err) err = ::posix_spawnattr_setsigmask(&attributes, &none);
    if (!err) {
      err = ::posix_spawnattr_setflags(&attributes,
                                       POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
  }
  if (err) {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    return core::os_error_text(err);
  }

  std::vector<std::string> argv_text{launch.program.native()};
  argv_text.insert(argv_text.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(launch.env);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  err = ::posix_spawn(&pid, launch.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (err) return "the emulator could not be started: " + core::os_error_text(err);
  return Started(pid, waits);
}

Started::Started(Started&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), reaped_(other.reaped_), status_(other.status_), waits_(other.waits_) {}

Started& Started::operator=(Started&& other) noexcept {
  if (this != &other) {
    kill();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = other.reaped_;
    status_ = other.status_;
    waits_ = other.waits_;
  }
  return *this;
}

Started::~Started() { kill(); }

bool Started::ended() {
  if (pid_ <= 0 || reaped_) return true;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == pid_) {
    status_ = status;
    reaped_ = true;
    return true;
  }
  if (got < 0) {  // not our child any more: nothing to wait for
    reaped_ = true;
    return true;
  }
  return false;
}

bool Started::group_alive() const {
  if (pid_ <= 0) return false;
  if (::kill(-pid_, 0) != 0 && errno == ESRCH) return false;
  // Zombies are members too until someone reaps them; only live processes count.
  const core::ProcessTable table = core::ProcessTable::snapshot(core::SnapshotOptions{});
  return std::any_of(table.processes().begin(), table.processes().end(),
                     [&](const auto& entry) { return entry.second.pgid == static_cast<std::uint32_t>(pid_); });
}

void Started::stop(const fs::path& adb, std::string_view serial) {
  if (pid_ <= 0) return;
  if (!ended()) {
    (void)adb_text(adb, {"-s", std::string(serial), "emu", "kill"}, core::CancellationToken(), waits_.adb);
    const auto deadline = std::chrono::steady_clock::now() + waits_.stop;
    while (!ended() && std::chrono::steady_clock::now() < deadline) sleep_for(waits_.stop_poll);
  }
  kill();
}

void Started::kill() {
  if (pid_ <= 0) return;
  // The leader may be gone while processes it started live on in its group: the group is
  // signalled as long as any member remains.
  ended();
  if (!group_alive()) return;
  ::kill(-pid_, SIGTERM);
  const auto step = std::max(std::chrono::milliseconds(10), std::min(waits_.stop_poll, waits_.kill_grace));
  const auto deadline = std::chrono::steady_clock::now() + waits_.kill_grace;
  while (std::chrono::steady_clock::now() < deadline) {
    ended();
    if (!group_alive()) break;
    sleep_for(step);
  }
  if (group_alive()) ::kill(-pid_, SIGKILL);
  if (!reaped_) {
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got == pid_) status_ = status;
    reaped_ = true;
  }
  // Members that are not our children end by SIGKILL and are reaped by their new parent; wait a
  // while for them, never without end.
  for (int i = 0; i < 200 && group_alive(); ++i) sleep_for(std::chrono::milliseconds(10));
}

// --- the read --------------------------------------------------------------------------------

fs::path memory_path(const fs::path& data_folder) { return memory::file_in(data_folder); }

std::vector<std::string> closed_emulators(const fs::path& home) {
  core::SnapshotOptions options;
  options.with_args = true;
  const std::map<std::string, android::RunningEmulator> running =
      android::running(core::ProcessTable::snapshot(options));
  std::vector<std::string> out;
  for (android::Avd& avd : android::list(home)) {
    if (!running.contains(avd.name)) out.push_back(std::move(avd.name));
  }
  return out;
}

std::optional<std::uint16_t> free_port(const core::ProcessTable& table) {
  std::set<std::uint16_t> used;
  for (const auto& [name, emulator] : android::running(table)) {
    if (emulator.port) used.insert(*emulator.port);
  }
  for (std::uint16_t port = kHighestPort; port >= kLowestPort; port -= 2) {
    if (used.contains(port)) continue;
    if (can_listen(port) && can_listen(static_cast<std::uint16_t>(port + 1))) return port;
  }
  return std::nullopt;
}

std::optional<std::string> adb_text(const fs::path& adb, const std::vector<std::string>& args,
                                    const core::CancellationToken& token, std::chrono::milliseconds timeout) {
  core::CommandSpec spec(adb);
  spec.args(args).env("LC_ALL", "C");
  spec.timeout = timeout;
  spec.max_output = core::kDefaultMaxOutput;
  auto out = spec.run(token);
  if (!out || !out->succeeded()) return std::nullopt;
  return out->stdout_lossy();
}

namespace {

// Waits for Android to boot in the emulator `started` and reads its apps; an identity mismatch
// sets `foreign` (the emulator answering is not ours).
TextResult<std::vector<devices::App>> await_and_read(Started& started, int log_fd, const fs::path& adb,
                                                             const std::string& name, std::uint16_t port,
                                                             const core::CancellationToken& token,
                                                             const Observer& observer, const Waits& waits,
                                                             bool& foreign) {
  const std::string serial = "emulator-" + std::to_string(port);
  const auto deadline = std::chrono::steady_clock::now() + waits.boot;
  while (true) {
    if (token.is_cancelled()) return std::string("cancelled");
    if (started.ended()) {
      return core::text::trim("the emulator stopped (" + status_text(started.status()) + ") " +
                              last_complaint(log_fd));
    }
    const auto booted = adb_text(adb, {"-s", serial, "shell", "getprop", "sys.boot_completed"}, token, waits.adb);
    if (booted && core::text::trim(*booted) == "1") {
      const auto avd = adb_text(adb, {"-s", serial, "shell", "getprop", "ro.boot.qemu.avd_name"}, token, waits.adb);
      if (avd) {
        const std::string answered = core::text::trim(*avd);
        if (!answered.empty() && answered != name) {
          foreign = true;
          return "another emulator answered on port " + std::to_string(port);
        }
      }
      if (observer) observer(ReadStep::reading);
      return android::read_apps(adb, serial, token);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::string("the emulator did not finish starting in time");
    sleep_for(waits.poll);
  }
}

}  // namespace

TextResult<std::size_t> read_closed(const fs::path& home, std::string_view name, const fs::path& memory_file,
                                    const core::CancellationToken& token, const Observer& observer,
                                    const Waits& waits) {
  // 1-2: the virtual device, closed.
  std::vector<android::Avd> avds = android::list(home);
  const auto avd = std::find_if(avds.begin(), avds.end(), [&](const android::Avd& a) { return a.name == name; });
  if (avd == avds.end()) return std::string("this emulator is no longer there");
  core::SnapshotOptions options;
  options.with_args = true;
  const core::ProcessTable table = core::ProcessTable::snapshot(options);
  if (android::running(table).contains(avd->name)) return std::string("it is running; its apps are read while it runs");

  // 3-4: the programs.
  const fs::path sdk = home / "Library/Android/sdk";
  const fs::path program = sdk / "emulator/emulator";
  std::error_code ec;
  if (!fs::is_regular_file(program, ec)) {
    return std::string("the Android emulator is not in the Android SDK where Android Studio puts it");
  }
  const std::optional<fs::path> server = android::adb_server(table);
  const fs::path adb = server ? *server : sdk / "platform-tools/adb";
  if (!fs::is_regular_file(adb, ec)) return std::string("adb is not in the Android SDK where Android Studio puts it");

  // 5-6: where it runs and on which port.
  const std::optional<fs::path> launch_dir = android::own_launch_dir();
  if (!launch_dir) return std::string("Quorvel's data folder is unknown");
  fs::create_directories(*launch_dir, ec);
  if (ec) return core::os_error_text(ec.value());
  const std::optional<std::uint16_t> port = free_port(table);
  if (!port) return std::string("no free emulator port");
  const std::string serial = "emulator-" + std::to_string(*port);

  // 7-9: what exists before the start.
  const fs::path modem = home / ".android" / ("modem-nv-ram-" + std::to_string(*port));
  const bool modem_existed = fs::exists(fs::symlink_status(modem, ec));
  memory::Memory remembered = memory::Memory::load(memory_file);
  std::optional<memory::Remembered> earlier;
  if (auto found = remembered.emulators.find(avd->name); found != remembered.emulators.end()) earlier = found->second;
  std::optional<std::int64_t> last_used_ms;
  std::optional<fs::path> launched_from;
  const std::optional<android::Launch> launch = android::last_launch(avd->folder);
  if (launch && launch->own) {
    if (earlier) {
      last_used_ms = earlier->last_used_ms;
      launched_from = earlier->launched_from;
    }
  } else {
    if (launch) launched_from = launch->path;
    last_used_ms = android::last_used(avd->folder);
  }

  // 10-12: the start.
  if (token.is_cancelled()) return std::string("cancelled");
  if (observer) observer(ReadStep::starting);
  auto log = create_log();
  if (!log) return log.error();
  auto& [log_path, log_fd] = *log;
  Launch command{program,
                 {"-avd", avd->name, "-read-only", "-no-window", "-no-audio", "-no-boot-anim", "-no-snapshot-save",
                  "-no-metrics", "-port", std::to_string(*port)},
                 *launch_dir,
                 {{"ANDROID_HOME", sdk.native()},
                  {"ANDROID_SDK_ROOT", sdk.native()},
                  {"ANDROID_AVD_HOME", (home / ".android/avd").native()}},
                 log_fd.get()};
  auto started = Started::spawn(command, waits);
  if (!started) {
    (void)::unlink(log_path.c_str());
    return started.error();
  }

  // 13-14: wait, read, stop.
  bool foreign = false;
  auto outcome = await_and_read(*started, log_fd.get(), adb, avd->name, *port, token, observer, waits, foreign);
  if (observer) observer(ReadStep::closing);
  if (foreign) {
    // Whatever answered on the port is not what we started: it gets no "emu kill".
    started->kill();
  } else {
    started->stop(adb, serial);
  }
  { Started done = std::move(*started); }
  log_fd = core::Fd();
  (void)::unlink(log_path.c_str());
  if (!modem_existed) (void)::unlink(modem.c_str());

  // 15: an adb server this read brought up goes when no device is left.
  if (!server) {
    const auto devices = adb_text(adb, {"devices"}, core::CancellationToken(), waits.adb);
    if (devices && only_header(*devices)) {
      (void)adb_text(adb, {"kill-server"}, core::CancellationToken(), waits.adb);
    }
  }

  // 16: the outcome.
  if (!outcome) {
    if (token.is_cancelled()) return outcome.error();
    remembered.failures[avd->name] = memory::Failure{core::time::now_ms(), outcome.error()};
    (void)remembered.save(memory_file);
    return outcome.error();
  }
  remembered.failures.erase(avd->name);
  memory::Remembered record;
  record.read_at_ms = core::time::now_ms();
  record.started = true;
  for (const devices::App& app : *outcome) record.apps.push_back(memory::RememberedApp::from_app(app));
  record.last_used_ms = last_used_ms;
  record.launched_from = launched_from;
  remembered.emulators[avd->name] = std::move(record);
  if (auto saved = remembered.save(memory_file); !saved) return saved.error().message;
  return outcome->size();
}

}  // namespace quorvel::ops::emulator
