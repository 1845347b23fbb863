// The process table's kernel readers on Linux, from /proc.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "quorvel/core/fd.h"
#include "quorvel/core/process_kernel.h"
#include "quorvel/core/text.h"

namespace quorvel::core::process {

namespace fs = std::filesystem;

namespace {

class Dir {
 public:
  explicit Dir(DIR* d) : d_(d) {}
  ~Dir() {
    if (d_) ::closedir(d_);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  DIR* get() const { return d_; }
  explicit operator bool() const { return d_ != nullptr; }

 private:
  DIR* d_;
};

bool read_all_at(int dir_fd, const char* name, std::string& out) {
  out.clear();
  Fd fd(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return false;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> readlink_at(int dir_fd, const char* name) {
  std::string buf(256, '\0');
  while (true) {
    ssize_t n = ::readlinkat(dir_fd, name, buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (buf.size() >= (1u << 16)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

template <class T>
std::optional<T> number(std::string_view s) {
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> pid_name(const char* name) {
  if (name[0] < '1' || name[0] > '9') return std::nullopt;
  return number<std::uint32_t>(name);
}

// The boot time, read once per run: /proc/stat recomputes it from the clock on every read, and
// start times must not drift between two reads of the same process.
struct Clock {
  std::int64_t boot_ms = 0;
  std::int64_t ticks_per_second = 100;
};

const Clock& clock() {
  static const Clock c = [] {
    Clock c;
    long hz = ::sysconf(_SC_CLK_TCK);
    if (hz > 0) c.ticks_per_second = hz;
    std::string text;
    if (read_all_at(AT_FDCWD, "/proc/stat", text)) {
      auto at = text.find("\nbtime ");
      if (at != std::string::npos) {
        auto start = at + 7;
        auto end = text.find('\n', start);
        if (auto v = number<std::int64_t>(std::string_view(text).substr(start, end - start))) c.boot_ms = *v * 1000;
      }
    }
    return c;
  }();
  return c;
}

std::optional<std::int64_t> started_at_ms(std::uint64_t ticks) {
  const Clock& c = clock();
  unsigned __int128 ms = static_cast<unsigned __int128>(ticks) * 1000 / static_cast<unsigned>(c.ticks_per_second);
  ms += static_cast<unsigned __int128>(c.boot_ms);
  if (ms > static_cast<unsigned __int128>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(ms);
}

// The effective user id from the "Uid:" line of /proc/<pid>/status (real, effective, saved, fs).
std::optional<std::uint32_t> effective_uid(std::string_view status) {
  auto at = status.find("\nUid:");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view line = status.substr(at + 5);
  line = line.substr(0, line.find('\n'));
  int field = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i && field++ == 1) return number<std::uint32_t>(line.substr(i, j - i));
    i = j;
  }
  return std::nullopt;
}

// Whether /proc/<id>/status describes a live process: the id names a thread group (a thread's
// id has a folder there too, though the listing of /proc leaves it out), and the group has not
// ended (a zombie, ended but not yet reaped by its parent, or one being torn down, is not live).
bool is_live_process(std::string_view status, std::uint32_t id) {
  // `key` is a line feed and the field's name: neither field is the first line (that is
  // "Name:", whose line feeds the kernel escapes).
  auto field = [&status](std::string_view key) -> std::string_view {
    auto at = status.find(key);
    if (at == std::string_view::npos) return {};
    std::string_view rest = status.substr(at + key.size());
    rest = rest.substr(0, rest.find('\n'));
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    return rest;
  };
  auto tgid = number<std::uint32_t>(field("\nTgid:"));
  if (!tgid || *tgid != id) return false;
  std::string_view state = field("\nState:");
  return !state.empty() && state.front() != 'Z' && state.front() != 'X';
}

// A link of /proc/<pid> (exe, cwd) that the kernel marks " (deleted)" when its target is gone.
// The mark is only trusted when the target really has no links left, since a name may end so.
std::optional<fs::path> live_link(int dir_fd, const char* name, bool deleted_is_none) {
  auto target = readlink_at(dir_fd, name);
  if (!target || target->empty() || target->front() != '/') return std::nullopt;
  static constexpr std::string_view mark = " (deleted)";
  if (target->size() > mark.size() && target->ends_with(mark)) {
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, 0) == 0 && st.st_nlink == 0) {
      if (deleted_is_none) return std::nullopt;
      target->resize(target->size() - mark.size());
    }
  }
  return fs::path(std::move(*target));
}

// The kernel keeps 15 bytes of the program's name; the executable's file name gives the rest
// when it begins with them (a script shows its own name, its executable being the interpreter).
std::string process_name(const std::string& comm, const std::optional<fs::path>& exe) {
  if (exe && comm.size() >= 15) {
    std::string base = exe->filename().native();
    if (base.size() > comm.size() && base.compare(0, comm.size(), comm) == 0) {
      return text::lossy(std::string_view(base).substr(0, 32));
    }
  }
  return text::lossy(comm);
}

std::vector<std::string> split_args(std::string_view area) {
  std::vector<std::string> args;
  if (area.empty()) return args;
  if (area.back() == '\0') area.remove_suffix(1);
  while (true) {
    auto nul = area.find('\0');
    args.push_back(text::lossy(area.substr(0, nul)));
    if (nul == std::string_view::npos) break;
    area.remove_prefix(nul + 1);
  }
  return args;
}

// Called through syscall(): the C library's own declarations lack C linkage in some versions.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }
int pidfd_send_signal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0u)); }

// /proc, opened once per process: a name looked up from it skips the walk from the root to it,
// which costs about as much again as the rest of a link's read, and that read is made for every
// process before each item acts. A child made by fork opens its own, as it may have mounted
// another /proc (in a process-id namespace of its own) since; the one it inherited is left open,
// as the child may have given its number to another file. No lock, so a fork can't leave one
// held. -1 when /proc can't be opened.
int proc_dir() {
  static std::atomic<std::uint64_t> kept{0};  // the opener's id above, the descriptor + 1 below
  const auto self = static_cast<std::uint32_t>(::getpid());
  std::uint64_t now = kept.load(std::memory_order_acquire);
  if (now >> 32 == self) return static_cast<int>(now & 0xffffffffu) - 1;
  const int fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::uint64_t mine = (static_cast<std::uint64_t>(self) << 32) | static_cast<std::uint32_t>(fd + 1);
  if (kept.compare_exchange_strong(now, mine, std::memory_order_acq_rel)) return fd;
  // Another thread of this process opened it first.
  if (fd >= 0) ::close(fd);
  return static_cast<int>(now & 0xffffffffu) - 1;
}

// The folder and the name to reach /proc/<pid>/<rest> (the process's folder itself when `rest`
// is empty): from /proc when it could be opened, else from the root.
std::pair<int, std::string> proc_entry(std::uint32_t pid, std::string_view rest = {}) {
  std::string name = std::to_string(pid);
  if (!rest.empty()) (name += '/') += rest;
  if (const int proc = proc_dir(); proc >= 0) return {proc, std::move(name)};
  return {AT_FDCWD, "/proc/" + name};
}

Fd open_pid_dir(std::uint32_t pid) {
  const auto [at, name] = proc_entry(pid);
  return Fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::optional<std::int64_t> start_time_of(int pid_dir) {
  std::string text;
  if (!read_all_at(pid_dir, "stat", text)) return std::nullopt;
  auto stat = procfs::parse_stat(text);
  if (!stat) return std::nullopt;
  return started_at_ms(stat->start_ticks);
}

// Calls `f(folder, name)` for each entry of the process's folder `sub` ("fd", "task") whose name
// is a number, in the listing's order, until `f` returns false; `folder` is that folder opened.
template <class F>
void each_numbered_entry(std::uint32_t pid, const char* sub, F&& f) {
  const auto [at, path] = proc_entry(pid, sub);
  Fd folder(::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return;
  Fd listed(::dup(folder.get()));
  Dir dir(listed ? ::fdopendir(listed.get()) : nullptr);
  if (!dir) return;
  (void)listed.release();  // the listing owns it now
  while (const dirent* e = ::readdir(dir.get())) {
    if (number<std::uint64_t>(e->d_name) && !f(folder.get(), e->d_name)) return;
  }
}

// Calls `f` with the link target of each of the process's descriptors, in descriptor order.
template <class F>
void each_fd_link(std::uint32_t pid, F&& f) {
  std::map<int, std::string> links;  // by descriptor number: the listing's order is not it
  each_numbered_entry(pid, "fd", [&](int fds, const char* name) {
    auto n = number<int>(name);
    if (n) {
      if (auto target = readlink_at(fds, name)) links.emplace(*n, std::move(*target));
    }
    return true;
  });
  for (auto& [n, target] : links) f(target);
}

constexpr int kMostPipeLookDepth = 4;
constexpr int kMostPipeLookProcesses = 64;

bool waits_on_named_pipe(std::uint32_t pid, int depth, int& looked) {
  if (++looked > kMostPipeLookProcesses) return false;
  bool waits = false;
  std::vector<std::uint32_t> children;
  std::string text;
  each_numbered_entry(pid, "task", [&](int tasks, const char* name) {
    const std::string thread = name;
    if (read_all_at(tasks, (thread + "/wchan").c_str(), text) && text == "wait_for_partner") {
      waits = true;
      return false;
    }
    if (depth >= kMostPipeLookDepth || !read_all_at(tasks, (thread + "/children").c_str(), text)) return true;
    std::string_view rest = text;
    while (!rest.empty()) {
      const std::size_t space = rest.find(' ');
      if (auto child = number<std::uint32_t>(rest.substr(0, space))) children.push_back(*child);
      rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
    }
    return true;
  });
  if (waits) return true;
  for (std::uint32_t child : children) {
    if (waits_on_named_pipe(child, depth + 1, looked)) return true;
  }
  return false;
}

}  // namespace

namespace procfs {

std::optional<Stat> parse_stat(std::string_view text) {
  auto open = text.find('(');
  auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  Stat stat;
  stat.comm = std::string(text.substr(open + 1, close - open - 1));
  std::vector<std::string_view> fields;
  std::string_view rest = text.substr(close + 1);
  std::size_t i = 0;
  while (i < rest.size() && fields.size() < 22) {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\n')) ++i;
    std::size_t j = i;
    while (j < rest.size() && rest[j] != ' ' && rest[j] != '\n') ++j;
    if (j > i) fields.push_back(rest.substr(i, j - i));
    i = j;
  }
  if (fields.size() < 22) return std::nullopt;
  auto ppid = number<std::uint32_t>(fields[1]);
  auto pgid = number<std::uint32_t>(fields[2]);
  auto tty = number<std::int64_t>(fields[4]);
  auto start = number<std::uint64_t>(fields[19]);
  auto rss = number<std::int64_t>(fields[21]);
  if (!ppid || !pgid || !tty || !start || !rss) return std::nullopt;
  stat.ppid = *ppid;
  stat.pgid = *pgid;
  stat.tty_nr = *tty;
  stat.start_ticks = *start;
  stat.rss_pages = *rss;
  return stat;
}

std::vector<std::pair<std::uint64_t, std::uint16_t>> parse_net_tcp(std::string_view text) {
  std::vector<std::pair<std::uint64_t, std::uint16_t>> sockets;
  bool header = true;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (header) {
      header = false;
      continue;
    }
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    std::vector<std::string_view> f;
    std::size_t i = 0;
    while (i < line.size() && f.size() < 10) {
      while (i < line.size() && line[i] == ' ') ++i;
      std::size_t j = i;
      while (j < line.size() && line[j] != ' ') ++j;
      if (j > i) f.push_back(line.substr(i, j - i));
      i = j;
    }
    if (f.size() < 10 || f[3] != "0A") continue;  // 0A: listening
    auto colon = f[1].rfind(':');
    if (colon == std::string_view::npos) continue;
    std::string_view hex = f[1].substr(colon + 1);
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), port, 16);
    if (ec != std::errc{} || end != hex.data() + hex.size() || hex.empty()) continue;
    auto inode = number<std::uint64_t>(f[9]);
    if (!inode || *inode == 0) continue;
    sockets.emplace_back(*inode, port);
  }
  return sockets;
}

}  // namespace procfs

namespace kernel {

std::vector<std::uint32_t> list_pids() {
  std::vector<std::uint32_t> pids;
  Dir dir(::opendir("/proc"));
  if (!dir) return pids;
  while (dirent* e = ::readdir(dir.get())) {
    if (auto pid = pid_name(e->d_name)) pids.push_back(*pid);
  }
  return pids;
}

std::optional<Process> read_process(std::uint32_t pid, bool with_args, std::optional<std::uint32_t> only_uid) {
  // Every read goes through the folder opened here: once the process ends, reads through it
  // fail rather than reach a new process that was given the same id.
  Fd dir = open_pid_dir(pid);
  if (!dir) return std::nullopt;
  std::string text;
  if (!read_all_at(dir.get(), "stat", text)) return std::nullopt;
  auto stat = procfs::parse_stat(text);
  if (!stat) return std::nullopt;
  auto start = started_at_ms(stat->start_ticks);
  if (!start) return std::nullopt;
  if (!read_all_at(dir.get(), "status", text)) return std::nullopt;
  if (!is_live_process(text, pid)) return std::nullopt;
  auto uid = effective_uid(text);
  if (!uid) return std::nullopt;

  Process p;
  p.pid = pid;
  p.ppid = stat->ppid;
  p.pgid = stat->pgid;
  p.uid = *uid;
  p.started_at_ms = *start;
  if (only_uid && *only_uid != p.uid) return p;
  p.executable = live_link(dir.get(), "exe", false);
  p.cwd = live_link(dir.get(), "cwd", true);
  p.name = process_name(stat->comm, p.executable);
  if (stat->rss_pages >= 0) {
    long page = ::sysconf(_SC_PAGESIZE);
    p.resident_bytes = static_cast<std::uint64_t>(stat->rss_pages) * static_cast<std::uint64_t>(page > 0 ? page : 4096);
  }
  p.has_terminal = stat->tty_nr != 0;
  if (with_args && read_all_at(dir.get(), "cmdline", text)) p.args = split_args(text);
  return p;
}

std::optional<fs::path> working_folder(std::uint32_t pid) {
  // One read of the link by its name: this runs for every process before each item acts.
  const auto [at, link] = proc_entry(pid, "cwd");
  return live_link(at, link.c_str(), true);
}

bool waits_on_named_pipe(std::uint32_t pid) {
  int looked = 0;
  return process::waits_on_named_pipe(pid, 0, looked);
}

std::vector<fs::path> open_paths(std::uint32_t pid) {
  std::vector<fs::path> paths;
  each_fd_link(pid, [&](std::string& target) {
    // Files and folders show as absolute paths; sockets, pipes and anonymous inodes as "kind:[..]".
    if (!target.empty() && target.front() == '/') paths.emplace_back(std::move(target));
  });
  return paths;
}

int terminate(std::uint32_t pid, std::optional<std::int64_t> expected_start) {
  Fd pidfd(pidfd_open(static_cast<pid_t>(pid)));
  if (!pidfd) return errno;
  if (expected_start) {
    Fd dir = open_pid_dir(pid);
    auto start = dir ? start_time_of(dir.get()) : std::nullopt;
    if (!start) return ESRCH;
    // The pidfd still names a live process, so the id was not handed on between opening it and
    // reading the start time: what was read belongs to the process the signal will reach. A
    // process we may not signal is alive too; SIGTERM below reports the refusal.
    if (pidfd_send_signal(pidfd.get(), 0) != 0 && errno == ESRCH) return ESRCH;
    auto a = static_cast<std::uint64_t>(*start), b = static_cast<std::uint64_t>(*expected_start);
    if ((a > b ? a - b : b - a) > static_cast<std::uint64_t>(kStartTimeToleranceMs)) return ESRCH;
  }
  if (pidfd_send_signal(pidfd.get(), SIGTERM) != 0) return errno;
  return 0;
}

ListeningPorts listening_ports(const CancellationToken& token) {
  std::map<std::uint64_t, std::set<std::uint16_t>> by_inode;
  std::string text;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    if (!read_all_at(AT_FDCWD, table, text)) continue;
    for (auto [inode, port] : procfs::parse_net_tcp(text)) by_inode[inode].insert(port);
  }
  ListeningPorts ports;
  if (by_inode.empty()) return ports;
  for (std::uint32_t pid : list_pids()) {
    if (token.is_cancelled()) return {};
    std::set<std::uint16_t> mine;
    each_fd_link(pid, [&](const std::string& target) {
      if (!target.starts_with("socket:[") || !target.ends_with("]")) return;
      auto inode = number<std::uint64_t>(std::string_view(target).substr(8, target.size() - 9));
      if (!inode) return;
      auto it = by_inode.find(*inode);
      if (it != by_inode.end()) mine.insert(it->second.begin(), it->second.end());
    });
    if (!mine.empty()) ports.emplace(pid, std::vector<std::uint16_t>(mine.begin(), mine.end()));
  }
  return ports;
}

}  // namespace kernel
}  // namespace quorvel::core::process
