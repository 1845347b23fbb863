#pragma once
// The process table: a snapshot of the running processes (who started them, where they work,
// what they run), the queries the safety checks ask of it, and a few operations on one process.
// Everything here is best effort: a process that ends while it is read, or whose details the
// kernel refuses, is left out or has the affected fields empty; no read error reaches the caller.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/error.h"

namespace quorvel::core {

// Two start times within this many milliseconds name the same process.
inline constexpr std::int64_t kStartTimeToleranceMs = 5'000;

// One process as read from the kernel.
struct Process {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::uint32_t pgid = 0;
  std::uint32_t uid = 0;  // effective user id
  std::string name;       // valid UTF-8
  std::optional<std::filesystem::path> executable;
  std::optional<std::filesystem::path> cwd;  // none when unreadable or deleted
  std::vector<std::string> args;             // argv[0] first; empty unless asked for
  std::int64_t started_at_ms = 0;
  std::optional<std::uint64_t> resident_bytes;
  bool has_terminal = false;

  bool operator==(const Process&) const = default;
};

namespace process {
// The program's own user id.
std::uint32_t current_uid();
}  // namespace process

// What a snapshot reads; a default-made value is the defaults.
struct SnapshotOptions {
  // Keep only processes whose effective user id equals it; none keeps every process.
  std::optional<std::uint32_t> uid = process::current_uid();
  // Also read each kept process's argument list.
  bool with_args = false;

  // The program's own user's processes, without arguments.
  static SnapshotOptions defaults();
};

// One way a process uses a path.
struct ProcessUse {
  enum class Kind { Cwd, Executable, OpenFile };
  std::uint32_t pid = 0;
  Kind kind = Kind::Cwd;
  std::filesystem::path open_file;  // the open file's path for OpenFile, empty otherwise

  bool operator==(const ProcessUse&) const = default;
};

// Whether `ProcessTable::using_path` also reads each process's open files.
enum class OpenFiles { skip, read };

// Per process id (ascending), the TCP ports it listens on, each once and ascending.
using ListeningPorts = std::map<std::uint32_t, std::vector<std::uint16_t>>;

// Per process id (ascending), the paths of its open files; only processes with at least one.
using OpenFilesIndex = std::vector<std::pair<std::uint32_t, std::vector<std::filesystem::path>>>;

// What a process table learns when it looks again at what bears on one path (see
// `ProcessTable::look_again`).
struct FreshLook {
  // The processes the table did not hold (started since it was taken), read now; the uses below
  // name them or the table's own.
  std::map<std::uint32_t, Process> started;
  // In ascending id order; per process the working folder first, then the executable, then
  // open files, as `ProcessTable::using_path` gives them.
  std::vector<ProcessUse> uses;
};

// A snapshot of the process table. It never refreshes itself; its one change after the snapshot
// is the open-files index, built once on first use (safe to ask from several threads).
class ProcessTable {
 public:
  // Reads the processes the options ask for. Never fails: unreadable processes are left out.
  static ProcessTable snapshot(const SnapshotOptions& options);
  // A table over given records, for callers that already hold them.
  static ProcessTable from_processes(std::map<std::uint32_t, Process> processes, std::int64_t taken_at_ms);

  ProcessTable(ProcessTable&&) noexcept;
  ProcessTable& operator=(ProcessTable&&) noexcept;
  ~ProcessTable();

  const std::map<std::uint32_t, Process>& processes() const { return processes_; }
  // When the snapshot was complete, in ms since the epoch (0 for a clock before 1970).
  std::int64_t taken_at_ms() const { return taken_at_ms_; }

  // The record of `pid`, or null; it lives as long as the table.
  const Process* get(std::uint32_t pid) const;
  // Every process below `pid` (children, their children, ...), each once, never `pid` itself.
  std::vector<const Process*> descendants(std::uint32_t pid) const;
  // The parent of `pid`, its parent, ... nearest first, as far as the table reaches.
  std::vector<const Process*> ancestors(std::uint32_t pid) const;
  // The processes whose working folder, executable or (when asked) open files lie at or under
  // `path`, compared by whole components without touching the file system. In ascending id
  // order; per process the working folder first, then the executable, then open files. Open
  // files come from `open_files()`: read once per table, then shared by every call.
  std::vector<ProcessUse> using_path(const std::filesystem::path& path, OpenFiles open_files) const;
  // What uses `path` now that the table may have missed, read now: each process the table holds
  // whose working folder now lies at or under `path`, and each process that started since the
  // table was taken (an id it neither holds nor left out as another user's) of the user it
  // keeps, with its working folder, executable and open files. Costs one read of a link per process the table holds; the open
  // files of the processes it holds are not read again.
  FreshLook look_again(const std::filesystem::path& path) const;
  // Every process's open files, read once per table on the first call.
  const OpenFilesIndex& open_files() const;
  // None when `pid` is not in the table; true when `started_at_ms` is given and the table's
  // process started more than 5,000 ms after it (the id was reused); false otherwise.
  std::optional<bool> check_pid(std::uint32_t pid, std::optional<std::int64_t> started_at_ms) const;

 private:
  ProcessTable();
  struct Lazy;
  std::map<std::uint32_t, Process> processes_;
  std::int64_t taken_at_ms_ = 0;
  std::optional<std::uint32_t> only_uid_;  // the user a snapshot keeps; none: every process
  std::vector<std::uint32_t> others_;      // ascending: the ids of other users' processes it left out
  std::unique_ptr<Lazy> lazy_;
};

namespace process {

// One process read directly (never with arguments); none for a negative id, a process that
// cannot be read, or an id that is no live process (a thread's id, a zombie). A snapshot leaves
// these out too.
std::optional<Process> read(std::int32_t pid);

// Whether a live process with that id runs now (not a zombie, not a thread's id) and started
// within 5,000 ms of `started_at_ms`.
bool is_running(std::int32_t pid, std::int64_t started_at_ms);

// The paths of the process's open files; empty for a negative id or when nothing can be read.
std::vector<std::filesystem::path> open_paths(std::int32_t pid);

// Sends SIGTERM to the process alone (not its group). Ids below 0 fail with ESRCH and 0 and 1
// with EPERM, nothing sent. With `started_at_ms`, the process is pinned first and its start time
// checked right before the signal: a process that started elsewhen (a reused id) gets nothing and
// the call fails with ESRCH. Other failures carry the system's error number.
Result<void> request_quit(std::int32_t pid, std::optional<std::int64_t> started_at_ms = std::nullopt);

// The TCP ports each process listens on. Empty when they cannot be read or `token` is cancelled.
ListeningPorts listening_ports(const CancellationToken& token);

// Parses the output of `lsof -nP -iTCP -sTCP:LISTEN -F pn`: "p<pid>" lines set the current
// process, "n<address>:<port>" lines add the port after the last colon. Lines that don't fit are
// skipped; a "p" line that is not a number drops the lines after it until the next good one.
ListeningPorts parse_lsof_ports(std::string_view output);

}  // namespace process
}  // namespace quorvel::core
