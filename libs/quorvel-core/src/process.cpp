// The process table's queries and the free operations, over the platform's kernel readers.
#include "quorvel/core/process.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "quorvel/core/path.h"
#include "quorvel/core/process_kernel.h"
#include "quorvel/core/text.h"
#include "quorvel/core/time.h"

namespace quorvel::core {

namespace fs = std::filesystem;

namespace {

// Whether `p` lies at or under the folder whose components are `base`, by whole components,
// without touching the file system.
bool at_or_under(const fs::path& p, const std::vector<std::string>& base) {
  // Names are compared whole, so a folder `app` does not match its sibling `app2`. The size test
  // has to come first: std::equal reads as many names as `base` has, and would run past the end of
  // a shorter path.
  auto names = path::components(p);
  return names.size() >= base.size() && std::equal(base.begin(), base.end(), names.begin());
}

bool fits_signed(std::uint32_t pid) { return pid <= static_cast<std::uint32_t>(INT32_MAX); }

// An unsigned decimal number with an optional leading "+", as lsof prints them.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  // One "+" is dropped because from_chars accepts none; a second one therefore makes the parse
  // fail.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The number must fill the whole text and fit `T`: "80x" gives nothing, and neither does "70000"
  // read as 16 bits.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

SnapshotOptions SnapshotOptions::defaults() { return SnapshotOptions{process::current_uid(), false}; }

// A once_flag can be neither copied nor moved, so it sits behind a pointer with the index it
// guards; that lets a table move. A moved-from table has no Lazy, so its open files must not be
// asked for.
struct ProcessTable::Lazy {
  std::once_flag once;
  OpenFilesIndex open_files;
};

ProcessTable::ProcessTable() : lazy_(std::make_unique<Lazy>()) {}
ProcessTable::ProcessTable(ProcessTable&&) noexcept = default;
ProcessTable& ProcessTable::operator=(ProcessTable&&) noexcept = default;
ProcessTable::~ProcessTable() = default;

ProcessTable ProcessTable::snapshot(const SnapshotOptions& options) {
  ProcessTable table;
  for (std::uint32_t pid : process::kernel::list_pids()) {
    // The reader stops after the owner for another user's process, so its arguments are never read.
    auto p = process::kernel::read_process(pid, options.with_args, options.uid);
    // A process can end between the listing and this read; it is then left out of both lists.
    if (!p) continue;
    if (options.uid && p->uid != *options.uid) {
      table.others_.push_back(pid);
      continue;
    }
    table.processes_.insert_or_assign(pid, std::move(*p));
  }
  table.taken_at_ms_ = time::now_ms();
  table.only_uid_ = options.uid;
  // The listing promises no order, and look_again searches these ids by bisection.
  std::sort(table.others_.begin(), table.others_.end());
  return table;
}

ProcessTable ProcessTable::from_processes(std::map<std::uint32_t, Process> processes, std::int64_t taken_at_ms) {
  ProcessTable table;
  table.processes_ = std::move(processes);
  table.taken_at_ms_ = taken_at_ms;
  return table;
}

const Process* ProcessTable::get(std::uint32_t pid) const {
  auto it = processes_.find(pid);
  return it == processes_.end() ? nullptr : &it->second;
}

// Walks down from `root` with its own stack rather than by recursion. `root` itself need not be in
// the table: children that name it as parent are found anyway. Siblings come together in id order,
// but the last one's children come first: with 10 over 20 and 30, 20 over 40 and 30 over 50, the
// result is 20, 30, 50, 40.
std::vector<const Process*> ProcessTable::descendants(std::uint32_t root) const {
  std::map<std::uint32_t, std::vector<const Process*>> children;
  for (const auto& [pid, p] : processes_) {
    if (p.ppid != pid) children[p.ppid].push_back(&p);
  }
  std::vector<const Process*> result;
  std::set<std::uint32_t> seen;
  std::vector<std::uint32_t> stack{root};
  while (!stack.empty()) {
    std::uint32_t id = stack.back();
    stack.pop_back();
    auto it = children.find(id);
    if (it == children.end()) continue;
    for (const Process* child : it->second) {
      // Parent ids can form a loop; skipping the root and ids already seen ends the walk and keeps
      // each process to one entry.
      if (child->pid == root || !seen.insert(child->pid).second) continue;
      result.push_back(child);
      stack.push_back(child->pid);
    }
  }
  return result;
}

// Nearest parent first. The climb ends at a parent the table lacks, at a loop back to `start` or
// to one already listed, or at a process that is its own parent, which is still listed once.
std::vector<const Process*> ProcessTable::ancestors(std::uint32_t start) const {
  std::vector<const Process*> result;
  const Process* p = get(start);
  if (!p) return result;
  std::set<std::uint32_t> seen;
  std::uint32_t c = p->ppid;
  while (true) {
    const Process* parent = get(c);
    if (!parent || parent->pid == start || seen.count(parent->pid)) break;
    result.push_back(parent);
    seen.insert(parent->pid);
    if (parent->ppid == parent->pid) break;
    c = parent->ppid;
  }
  return result;
}

// One process can give several entries: its folder, its program, and one for each open file under
// `path`.
std::vector<ProcessUse> ProcessTable::using_path(const fs::path& path, OpenFiles open_files) const {
  std::vector<ProcessUse> uses;
  const auto base = path::components(path);
  const OpenFilesIndex* index = open_files == OpenFiles::read ? &this->open_files() : nullptr;
  auto held = index ? index->begin() : OpenFilesIndex::const_iterator{};
  for (const auto& [pid, p] : processes_) {
    if (p.cwd && at_or_under(*p.cwd, base)) uses.push_back({pid, ProcessUse::Kind::Cwd, {}});
    if (p.executable && at_or_under(*p.executable, base)) {
      uses.push_back({pid, ProcessUse::Kind::Executable, {}});
    }
    if (open_files == OpenFiles::read) {
      // From the index: every process's descriptors are read once per table, not on every call.
      // Both run in ascending id order, so one cursor walks the index alongside.
      while (held != index->end() && held->first < pid) ++held;
      if (held != index->end() && held->first == pid) {
        for (const auto& file : held->second) {
          if (at_or_under(file, base)) uses.push_back({pid, ProcessUse::Kind::OpenFile, file});
        }
      }
    }
  }
  return uses;
}

FreshLook ProcessTable::look_again(const fs::path& path) const {
  FreshLook fresh;
  const auto base = path::components(path);
  std::vector<std::uint32_t> pids = process::kernel::list_pids();
  // Sorted so that the uses come out in ascending id order, as in using_path.
  std::sort(pids.begin(), pids.end());
  for (const std::uint32_t pid : pids) {
    // Another user's process at the snapshot is not read again each time.
    if (std::binary_search(others_.begin(), others_.end(), pid)) continue;
    if (const auto known = processes_.find(pid); known != processes_.end()) {
      // The kernel's own threads (children of kthreadd, without a program) work in no folder.
      const Process& p = known->second;
      if (!p.executable && (p.pid == 2 || p.ppid == 2)) continue;
      // For a process the snapshot already holds, only the working folder is read afresh; its
      // program and open files are not looked at here.
      if (auto cwd = process::kernel::working_folder(pid); cwd && at_or_under(*cwd, base)) {
        fresh.uses.push_back({pid, ProcessUse::Kind::Cwd, {}});
      }
      continue;
    }
    auto p = process::kernel::read_process(pid, false, only_uid_);
    if (!p || (only_uid_ && p->uid != *only_uid_)) continue;
    if (p->cwd && at_or_under(*p->cwd, base)) fresh.uses.push_back({pid, ProcessUse::Kind::Cwd, {}});
    if (p->executable && at_or_under(*p->executable, base)) {
      fresh.uses.push_back({pid, ProcessUse::Kind::Executable, {}});
    }
    for (fs::path& file : process::kernel::open_paths(pid)) {
      if (at_or_under(file, base)) fresh.uses.push_back({pid, ProcessUse::Kind::OpenFile, std::move(file)});
    }
    // Each new process that passed the owner check is reported, whether or not it uses `path`. The
    // move comes last because the checks above still read `p`.
    fresh.started.emplace(pid, std::move(*p));
  }
  return fresh;
}

// The descriptors are read at the first call, not when the snapshot is taken, and later calls
// return the same index. It is filled in the map's ascending id order, which using_path's cursor
// relies on; processes without open paths have no entry.
const OpenFilesIndex& ProcessTable::open_files() const {
  std::call_once(lazy_->once, [this] {
    for (const auto& [pid, p] : processes_) {
      if (!fits_signed(pid)) continue;
      auto files = process::kernel::open_paths(pid);
      if (!files.empty()) lazy_->open_files.emplace_back(pid, std::move(files));
    }
  });
  return lazy_->open_files;
}

// Nothing when the table lacks `pid`; true when the process there started later than the given
// time by more than the tolerance, so the id now names another process; false otherwise, also when
// no time is given.
std::optional<bool> ProcessTable::check_pid(std::uint32_t pid, std::optional<std::int64_t> started_at_ms) const {
  const Process* p = get(pid);
  if (!p) return std::nullopt;
  if (!started_at_ms) return false;
  if (p->started_at_ms <= *started_at_ms) return false;
  // In unsigned arithmetic, so that times far apart cannot overflow.
  auto later = static_cast<std::uint64_t>(p->started_at_ms) - static_cast<std::uint64_t>(*started_at_ms);
  return later > static_cast<std::uint64_t>(kStartTimeToleranceMs);
}

namespace process {

std::uint32_t current_uid() { return static_cast<std::uint32_t>(::getuid()); }

std::optional<Process> read(std::int32_t pid) {
  // Cast to unsigned, a negative id would turn into a large positive one.
  if (pid < 0) return std::nullopt;
  return kernel::read_process(static_cast<std::uint32_t>(pid), false, std::nullopt);
}

// Unlike check_pid, this accepts a difference within the tolerance in either direction.
// Subtracting the smaller from the larger as unsigned stays exact across zero: 5 and -3 give 8.
bool is_running(std::int32_t pid, std::int64_t started_at_ms) {
  auto p = read(pid);
  if (!p) return false;
  std::int64_t a = p->started_at_ms, b = started_at_ms;
  std::uint64_t diff = a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                             : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
  return diff <= static_cast<std::uint64_t>(kStartTimeToleranceMs);
}

std::vector<fs::path> open_paths(std::int32_t pid) {
  if (pid < 0) return {};
  return kernel::open_paths(static_cast<std::uint32_t>(pid));
}

Result<void> request_quit(std::int32_t pid, std::optional<std::int64_t> started_at_ms) {
  auto failure = [pid](int err) { return Error::io("pid " + std::to_string(pid), err); };
  if (pid < 0) return failure(ESRCH);
  // Ids 0 and 1 are refused before the kernel reader is called, whatever start time is given.
  if (pid == 0 || pid == 1) return failure(EPERM);
  // The start time is passed down so the reader can compare it with the process it is about to
  // signal. Success means the request was delivered, not that the process has ended.
  int err = kernel::terminate(static_cast<std::uint32_t>(pid), started_at_ms);
  if (err != 0) return failure(err);
  return {};
}

ListeningPorts listening_ports(const CancellationToken& token) { return kernel::listening_ports(token); }

ListeningPorts parse_lsof_ports(std::string_view output) {
  // The views below point into this string, so it must outlive the loop.
  std::string textual = text::lossy(output);
  std::string_view rest = textual;
  std::map<std::uint32_t, std::set<std::uint16_t>> found;
  std::optional<std::uint32_t> current;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.front() == 'p') {
      // An unreadable id clears `current`, so the "n" lines after it are dropped instead of being
      // credited to the previous process.
      current = parse_unsigned<std::uint32_t>(line.substr(1));
    } else if (line.front() == 'n' && current) {
      // The last colon, since IPv6 addresses contain colons themselves: "n[::1]:8080" gives 8080,
      // while "n*:*" gives no port.
      auto colon = line.rfind(':');
      if (colon == std::string_view::npos) continue;
      if (auto port = parse_unsigned<std::uint16_t>(line.substr(colon + 1))) found[*current].insert(*port);
    }
  }
  ListeningPorts ports;
  // The sets have sorted the ports and merged repeats: "p42", "n*:80", "n[::1]:80" become 42 with
  // the single port 80. A process without a readable port has no entry.
  for (auto& [pid, set] : found) ports.emplace(pid, std::vector<std::uint16_t>(set.begin(), set.end()));
  return ports;
}

}  // namespace process
}  // namespace quorvel::core
