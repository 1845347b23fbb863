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
#include "quorvel/core/places.h"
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
// The most of another program's line a text for the user quotes (a toast, the devices panel,
// the remembered-devices file).
constexpr std::size_t kQuotedChars = 300;
// Failures of adb in a row after which a read stops waiting for Android.
constexpr int kAdbFailuresInARow = 3;

// `line` whole when short, else its first `kQuotedChars` characters and "…".
std::string quoted_line(std::string_view line) {
  const std::string cut = core::text::first_chars(line, kQuotedChars);
  return cut.size() < line.size() ? cut + "\u2026" : cut;
}

void sleep_for(std::chrono::milliseconds wait) {
  if (wait.count() > 0) std::this_thread::sleep_for(wait);
}

// The shortest time an adb command that tidies up after the emulator gets, whatever is left of
// the read's time.
constexpr std::chrono::milliseconds kTidyUpAdb{1'000};

// The whole milliseconds from now to `deadline`; never negative.
std::chrono::milliseconds left_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds::zero());
}

// The time left before `waits.until`, none when the read has no such bound.
std::optional<std::chrono::milliseconds> time_left(const Waits& waits) {
  if (!waits.until) return std::nullopt;
  return left_until(*waits.until);
}

// `wait`, cut to the time left before `waits.until`.
std::chrono::milliseconds within(std::chrono::milliseconds wait, const Waits& waits) {
  const auto left = time_left(waits);
  return left ? std::min(wait, *left) : wait;
}

// The time an adb command that tidies up gets: `waits.adb` within the read's time, but at least
// `kTidyUpAdb`, so that an emulator or server the read started is still asked to go.
std::chrono::milliseconds tidy_up_adb(const Waits& waits) {
  return std::max(within(waits.adb, waits), std::min(waits.adb, kTidyUpAdb));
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
  return quoted_line(found);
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

void Started::stop(const android::AdbServer& adb, std::string_view serial) {
  if (pid_ <= 0) return;
  if (!ended()) {
    const auto asked =
        adb_text(adb, {"-s", std::string(serial), "emu", "kill"}, core::CancellationToken(), tidy_up_adb(waits_));
    // adb that could not pass the request on (the device offline, no server) leaves nothing to
    // wait for: the emulator is ended at once.
    const auto wait = asked ? within(waits_.stop, waits_) : std::chrono::milliseconds::zero();
    const auto deadline = std::chrono::steady_clock::now() + wait;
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

bool usable_name(std::string_view name) { return android::passable_name(name); }

std::vector<std::string> closed_emulators(const fs::path& home) {
  core::SnapshotOptions options;
  options.with_args = true;
  const std::map<std::string, android::RunningEmulator> running =
      android::running(core::ProcessTable::snapshot(options));
  std::vector<std::string> out;
  for (android::Avd& avd : android::list(home)) {
    if (usable_name(avd.name) && !android::running_in_folder(running, avd.folder)) out.push_back(std::move(avd.name));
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

namespace {

core::CommandSpec adb_command(const android::AdbServer& adb, const std::vector<std::string>& args,
                              std::chrono::milliseconds timeout) {
  core::CommandSpec spec(adb.program);
  spec.args(args).env("LC_ALL", "C");
  if (adb.port) spec.env("ANDROID_ADB_SERVER_PORT", std::to_string(*adb.port));
  spec.timeout = timeout;
  spec.max_output = core::kDefaultMaxOutput;
  return spec;
}

// What one run of adb gave: its output when it ran and exited 0 in time. Otherwise whether it
// only said that the device is not up yet (Android still starting), whether it hung, and the
// failure in words that name adb and its first error line.
struct AdbAnswer {
  std::optional<std::string> text;
  bool device_not_up = false;
  bool hung = false;
  std::string failure;
};

// The line of adb's output that says what went wrong: the first that names an error or a
// failure, else the first that is not blank; its error output first. Cut for quoting.
std::string first_error_line(const core::CommandOutput& out) {
  const std::string text = out.stderr_lossy() + "\n" + out.stdout_lossy();
  std::string_view first;
  for (std::string_view line : core::text::output_lines(text)) {
    const std::string trimmed = core::text::trim(line);
    if (trimmed.empty()) continue;
    const std::string lower = core::text::ascii_lower(trimmed);
    if (lower.find("error") != std::string::npos || lower.find("fail") != std::string::npos) return quoted_line(trimmed);
    if (first.empty()) first = line;
  }
  return quoted_line(core::text::trim(first));
}

// Whether adb's words say only that the emulator is not (yet) a device it can talk to.
bool says_device_not_up(const core::CommandOutput& out) {
  const std::string text = out.stderr_lossy() + out.stdout_lossy();
  for (std::string_view mark : {"not found", "offline", "no devices", "still connecting", "still authorizing"}) {
    if (text.find(mark) != std::string::npos) return true;
  }
  return false;
}

AdbAnswer ask_adb(const android::AdbServer& adb, const std::vector<std::string>& args,
                  const core::CancellationToken& token, std::chrono::milliseconds timeout) {
  AdbAnswer answer;
  auto out = adb_command(adb, args, timeout).run(token);
  if (!out) {
    answer.failure = "adb could not be run: " + out.error().message();
    return answer;
  }
  if (out->succeeded()) {
    answer.text = out->stdout_lossy();
    return answer;
  }
  const std::string line = first_error_line(*out);
  if (out->timed_out) {
    answer.hung = true;
    answer.failure = "adb did not answer within " + std::to_string(std::chrono::ceil<std::chrono::seconds>(timeout).count()) +
                     " s" + (line.empty() ? "" : ": " + line);
    return answer;
  }
  answer.device_not_up = says_device_not_up(*out);
  const std::string ended = out->code ? "exit status: " + std::to_string(*out->code)
                                      : "signal: " + std::to_string(out->signal.value_or(0));
  answer.failure = "adb failed: " + (line.empty() ? ended : line);
  return answer;
}

}  // namespace

std::optional<std::string> adb_text(const android::AdbServer& adb, const std::vector<std::string>& args,
                                    const core::CancellationToken& token, std::chrono::milliseconds timeout) {
  auto out = adb_command(adb, args, timeout).run(token);
  if (!out || !out->succeeded()) return std::nullopt;
  return out->stdout_lossy();
}

namespace {

// How a wait for Android ended besides with the apps: the emulator answering is not ours, or
// adb itself failed (it can't be asked to stop the emulator then).
enum class WaitEnd : std::uint8_t { other, foreign, adb_failed };

// Whether adb failed in a way that ends the wait: it hung, or failed `kAdbFailuresInARow` times
// in a row in any way but saying that the device is not up yet. `in_a_row` counts.
bool adb_gave_up(const AdbAnswer& answer, int& in_a_row) {
  if (answer.text || answer.device_not_up) {
    in_a_row = 0;
    return false;
  }
  return answer.hung || ++in_a_row >= kAdbFailuresInARow;
}

// Waits for Android to boot in the emulator `started` and reads its apps. Android still
// starting is waited for up to `waits.boot`; adb failing ends the wait at once (see
// `adb_gave_up`) with adb's own words. `end` says how a failed wait ended.
TextResult<std::vector<devices::App>> await_and_read(Started& started, int log_fd, const android::AdbServer& adb,
                                                             const std::string& name, std::uint16_t port,
                                                             const core::CancellationToken& token,
                                                             const Observer& observer, const Waits& waits,
                                                             WaitEnd& end) {
  const std::string serial = "emulator-" + std::to_string(port);
  const auto deadline = std::chrono::steady_clock::now() + within(waits.boot, waits);
  const std::string too_late = "the emulator did not finish starting in time";
  int adb_failures = 0;
  while (true) {
    if (token.is_cancelled()) return std::string("cancelled");
    if (started.ended()) {
      return core::text::trim("the emulator stopped (" + status_text(started.status()) + ") " +
                              last_complaint(log_fd));
    }
    // No question to adb outlives the wait for Android.
    const auto left = left_until(deadline);
    if (left <= std::chrono::milliseconds::zero()) return too_late;
    const AdbAnswer booted =
        ask_adb(adb, {"-s", serial, "shell", "getprop", "sys.boot_completed"}, token, std::min(waits.adb, left));
    // A question cut short by the wait's end says nothing about adb.
    if (booted.hung && left < waits.adb) return too_late;
    if (token.is_cancelled()) return std::string("cancelled");
    if (adb_gave_up(booted, adb_failures)) {
      end = WaitEnd::adb_failed;
      return booted.failure;
    }
    if (booted.text && core::text::trim(*booted.text) == "1") {
      const auto avd =
          adb_text(adb, {"-s", serial, "shell", "getprop", "ro.boot.qemu.avd_name"}, token, tidy_up_adb(waits));
      if (avd) {
        const std::string answered = core::text::trim(*avd);
        if (!answered.empty() && answered != name) {
          end = WaitEnd::foreign;
          return "another emulator answered on port " + std::to_string(port);
        }
      }
      if (observer) observer(ReadStep::reading);
      android::ReadLimits limits;
      if (const auto left_now = time_left(waits)) {
        limits.total = std::min<std::chrono::nanoseconds>(limits.total, *left_now);
      }
      return android::read_apps(adb, serial, token, limits);
    }
    if (std::chrono::steady_clock::now() >= deadline) return too_late;
    sleep_for(std::min(waits.poll, left_until(deadline)));
  }
}

// One read of a closed emulator: what is learnt before the start (the device, the programs,
// the port, what the memory held), the emulator while it runs, and what must be undone after.
// Borrows the arguments of `read_closed`.
class ClosedRead {
 public:
  ClosedRead(const fs::path& home, std::string_view name, const fs::path& memory_file,
             const core::CancellationToken& token, const Observer& observer, const Waits& waits)
      : home_(home),
        name_(name),
        memory_file_(memory_file),
        token_(token),
        observer_(observer),
        waits_(waits),
        sdk_(core::places::folder(core::places::Bases::of(home), "Library/Android/sdk")) {}

  // The steps in order; the first that fails ends the read with its text for the user.
  TextResult<std::size_t> run() {
    TRY(find_closed_device());
    TRY(find_programs());
    TRY(choose_place_and_port());
    note_before_start();
    if (token_.is_cancelled()) return std::string("cancelled");
    TRY(start());
    const TextResult<std::vector<devices::App>> outcome = read_and_stop();
    stop_own_adb_server();
    return remember(outcome);
  }

 private:
  // The virtual device, which must be there and not running; the process snapshot taken for
  // that serves the later steps too.
  TextResult<void> find_closed_device() {
    std::vector<android::Avd> avds = android::list(home_);
    const auto avd = std::find_if(avds.begin(), avds.end(), [&](const android::Avd& a) { return a.name == name_; });
    if (avd == avds.end()) return std::string("this emulator is no longer there");
    // A name the emulator would read as one of its options ("-wipe-data"), or that may not reach
    // it as it is, is never passed to it.
    if (!usable_name(name_)) return std::string(android::kUnpassableNameText);
    avd_ = std::move(*avd);
    core::SnapshotOptions options;
    options.with_args = true;
    table_.emplace(core::ProcessTable::snapshot(options));
    // Another definition may name the same folder; an emulator started under it runs this device.
    if (android::running_in_folder(android::running(*table_), avd_.folder)) {
      return std::string("it is running; its apps are read while it runs");
    }
    return {};
  }

  // The emulator in the Android SDK, and adb: the program of the adb server already running,
  // else the SDK's.
  TextResult<void> find_programs() {
    program_ = sdk_ / "emulator/emulator";
    std::error_code ec;
    if (!fs::is_regular_file(program_, ec)) {
      return std::string("the Android emulator is not in the Android SDK where Android Studio puts it");
    }
    server_ = android::adb_server(*table_);
    // With no server running, the one adb starts listens where our environment says.
    adb_ = server_ ? *server_ : android::AdbServer(sdk_ / "platform-tools/adb");
    if (!fs::is_regular_file(adb_.program, ec)) {
      return std::string("adb is not in the Android SDK where Android Studio puts it");
    }
    return {};
  }

  // The folder the emulator runs in, made when missing, and a free console port.
  TextResult<void> choose_place_and_port() {
    const std::optional<fs::path> launch_dir = android::own_launch_dir();
    if (!launch_dir) return std::string("Quorvel's data folder is unknown");
    launch_dir_ = *launch_dir;
    std::error_code ec;
    fs::create_directories(launch_dir_, ec);
    if (ec) return core::os_error_text(ec.value());
    const std::optional<std::uint16_t> port = free_port(*table_);
    if (!port) return std::string("no free emulator port");
    port_ = *port;
    serial_ = "emulator-" + std::to_string(port_);
    return {};
  }

  // What exists before the start: whether the port's modem file was there (the emulator makes
  // one), what the memory holds, and the device's last use by someone else.
  void note_before_start() {
    modem_ = home_ / ".android" / ("modem-nv-ram-" + std::to_string(port_));
    std::error_code ec;
    modem_existed_ = fs::exists(fs::symlink_status(modem_, ec));
    remembered_ = memory::Memory::load(memory_file_);
    note_last_use();
  }

  // When and from where the device was last used. A launch of our own says nothing about the
  // user's use: what the memory held from before it stays.
  void note_last_use() {
    std::optional<memory::Remembered> earlier;
    if (auto found = remembered_.emulators.find(avd_.name); found != remembered_.emulators.end()) {
      earlier = found->second;
    }
    const std::optional<android::Launch> launch = android::last_launch(avd_.folder);
    if (launch && launch->own) {
      if (earlier) {
        last_used_ms_ = earlier->last_used_ms;
        launched_from_ = earlier->launched_from;
      }
      return;
    }
    if (launch) launched_from_ = launch->path;
    last_used_ms_ = android::last_used(avd_.folder);
  }

  // Starts the emulator, its output going to a log file of its own; the log goes again when the
  // start fails. Fails with the system's error text.
  TextResult<void> start() {
    if (observer_) observer_(ReadStep::starting);
    auto log = create_log();
    if (!log) return log.error();
    log_path_ = std::move(log->first);
    log_fd_ = std::move(log->second);
    auto started = Started::spawn(launch_command(), waits_);
    if (!started) {
      (void)::unlink(log_path_.c_str());
      return started.error();
    }
    started_.emplace(std::move(*started));
    return {};
  }

  // The emulator read-only, without window, sound, boot animation, snapshot saving or metrics,
  // on the chosen port, with the SDK and the home folder's devices.
  Launch launch_command() const {
    return Launch{program_,
                  {"-avd", avd_.name, "-read-only", "-no-window", "-no-audio", "-no-boot-anim", "-no-snapshot-save",
                   "-no-metrics", "-port", std::to_string(port_)},
                  launch_dir_,
                  {{"ANDROID_HOME", sdk_.native()},
                   {"ANDROID_SDK_ROOT", sdk_.native()},
                   {"ANDROID_AVD_HOME", (home_ / ".android/avd").native()}},
                  log_fd_.get()};
  }

  // Waits for Android and reads the apps, then stops the emulator and removes what its start
  // left: the log, and the port's modem file unless it was there before. Answers the apps or
  // why they could not be read.
  TextResult<std::vector<devices::App>> read_and_stop() {
    auto outcome = await_and_read(*started_, log_fd_.get(), adb_, avd_.name, port_, token_, observer_, waits_, end_);
    if (observer_) observer_(ReadStep::closing);
    if (end_ != WaitEnd::other) {
      // Whatever answered on the port is not what we started, or adb can't pass the request on:
      // the emulator gets no "emu kill", it is ended.
      started_->kill();
    } else {
      started_->stop(adb_, serial_);
    }
    started_.reset();
    log_fd_ = core::Fd();
    (void)::unlink(log_path_.c_str());
    if (!modem_existed_) (void)::unlink(modem_.c_str());
    return outcome;
  }

  // An adb server this read brought up goes when no device is left. An adb that failed is not
  // asked again.
  void stop_own_adb_server() {
    if (server_ || end_ == WaitEnd::adb_failed) return;
    const auto devices = adb_text(adb_, {"devices"}, core::CancellationToken(), tidy_up_adb(waits_));
    if (devices && only_header(*devices)) {
      (void)adb_text(adb_, {"kill-server"}, core::CancellationToken(), tidy_up_adb(waits_));
    }
  }

  // Records the outcome in the memory file: the failure (none for a cancelled read), or the apps
  // read. Answers the number of apps, or the failure's text, or why the file could not be saved.
  TextResult<std::size_t> remember(const TextResult<std::vector<devices::App>>& outcome) {
    if (!outcome) {
      if (token_.is_cancelled()) return outcome.error();
      remembered_.failures[avd_.name] = memory::Failure{core::time::now_ms(), outcome.error()};
      (void)remembered_.save(memory_file_);
      return outcome.error();
    }
    remembered_.failures.erase(avd_.name);
    remembered_.emulators[avd_.name] = record_of(*outcome);
    auto saved = remembered_.save(memory_file_);
    if (!saved) return saved.error().message;
    // Another device's record left out costs only that one; this one's means nothing was kept.
    for (const memory::LeftOut& record : *saved) {
      if (record.name == avd_.name) return "the apps can't be remembered: its " + record.field + " is not valid UTF-8";
    }
    return outcome->size();
  }

  // What the memory keeps of a read that succeeded now.
  memory::Remembered record_of(const std::vector<devices::App>& apps) const {
    memory::Remembered record;
    record.read_at_ms = core::time::now_ms();
    record.started = true;
    for (const devices::App& app : apps) record.apps.push_back(memory::RememberedApp::from_app(app));
    record.last_used_ms = last_used_ms_;
    record.launched_from = launched_from_;
    return record;
  }

  const fs::path& home_;
  const std::string_view name_;
  const fs::path& memory_file_;
  const core::CancellationToken& token_;
  const Observer& observer_;
  const Waits& waits_;
  const fs::path sdk_;  // where Android Studio puts the Android SDK
  android::Avd avd_;
  std::optional<core::ProcessTable> table_;
  fs::path program_;
  std::optional<android::AdbServer> server_;  // the running adb server, when one runs
  android::AdbServer adb_{fs::path()};
  fs::path launch_dir_;
  std::uint16_t port_ = 0;
  std::string serial_;
  fs::path modem_;
  bool modem_existed_ = false;
  memory::Memory remembered_;
  std::optional<std::int64_t> last_used_ms_;
  std::optional<fs::path> launched_from_;
  fs::path log_path_;
  core::Fd log_fd_;
  std::optional<Started> started_;
  WaitEnd end_ = WaitEnd::other;
};

}  // namespace

TextResult<std::size_t> read_closed(const fs::path& home, std::string_view name, const fs::path& memory_file,
                                    const core::CancellationToken& token, const Observer& observer,
                                    const Waits& waits) {
  return ClosedRead(home, name, memory_file, token, observer, waits).run();
}

}  // namespace quorvel::ops::emulator
