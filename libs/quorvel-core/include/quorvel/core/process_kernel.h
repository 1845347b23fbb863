#pragma once
// The kernel readers behind the process table, one source per platform. The table and the free
// operations of process.h are built on these alone.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/process.h"

namespace quorvel::core::process::kernel {

// Every process id the kernel lists, above 0, in the kernel's order.
std::vector<std::uint32_t> list_pids();

// One process, with its argument list when `with_args`; none when it ended or the kernel refuses.
// With `only_uid`, a process of another effective user is returned as soon as its owner is
// known, its other fields and arguments unread.
std::optional<Process> read_process(std::uint32_t pid, bool with_args, std::optional<std::uint32_t> only_uid);

// The process's working folder read now; none when it ended, the kernel refuses, or the folder
// was deleted.
std::optional<std::filesystem::path> working_folder(std::uint32_t pid);

// The paths of the files the process has open, in descriptor order (sockets, pipes and other
// non-file descriptors left out); the same file open twice is listed twice.
std::vector<std::filesystem::path> open_paths(std::uint32_t pid);

// Whether the process, one of its threads or a process below it (at most 4 generations and 64
// processes in all) waits in the kernel to open a named pipe nobody has opened from the other
// end; false where that can't be read.
bool waits_on_named_pipe(std::uint32_t pid);

// Sends SIGTERM to the process, checking first (when given) that it started within the
// tolerance of `started_at_ms`, with the process pinned so that its id cannot be reused between
// the check and the signal. Returns 0 or the system's error number.
int terminate(std::uint32_t pid, std::optional<std::int64_t> started_at_ms);

// The listening TCP ports of every process whose descriptors can be read.
ListeningPorts listening_ports(const CancellationToken& token);

}  // namespace quorvel::core::process::kernel

namespace quorvel::core::process::procfs {

// The fields of /proc/<pid>/stat that the table uses.
struct Stat {
  std::string comm;
  std::uint32_t ppid = 0;
  std::uint32_t pgid = 0;
  std::int64_t tty_nr = 0;
  std::uint64_t start_ticks = 0;  // clock ticks after boot
  std::int64_t rss_pages = 0;
};

// Parses one /proc/<pid>/stat text; the command name may hold spaces and parentheses, so the
// fields are counted from its last ")". None when the text does not have them all.
std::optional<Stat> parse_stat(std::string_view text);

// The listening sockets of one /proc/net/tcp or tcp6 text, as (socket inode, local port).
std::vector<std::pair<std::uint64_t, std::uint16_t>> parse_net_tcp(std::string_view text);

}  // namespace quorvel::core::process::procfs
