#pragma once
// Live agent activity: which running agent sessions and processes use a path right now
// (`ActivityIndex::signals_for`), which agent a process belongs to (`ActivityIndex::agent_of`),
// and which processes agents seem to have left running (`orphan_candidates`).
//
// The index is built once per scan from every adapter's live sessions, checked against the
// process table, and from the paths each running session owns. After it is built it never
// changes, so any number of threads may query it at once; the table's open-file index, which
// some queries read, is built once by the table itself.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/adapters/adapter.h"
#include "quorvel/adapters/context.h"
#include "quorvel/adapters/orphan.h"
#include "quorvel/core/model.h"
#include "quorvel/core/process.h"

namespace quorvel::adapters::activity {

// A live session with the process table's verdict on its process. Only `running` sessions
// count in the queries; the others stay listed so that ended sessions can be found.
struct VerifiedSession {
  LiveSession session;
  PidCheck check = PidCheck::gone;

  bool running() const { return check == PidCheck::running; }
  bool operator==(const VerifiedSession&) const = default;
};

// A path a running session owns besides its working folder, canonicalised when it exists.
struct SessionPath {
  std::filesystem::path path;
  LiveSession session;
  bool operator==(const SessionPath&) const = default;
};

// How something alive uses a path.
enum class SignalKind : std::uint8_t {
  SessionInside,    // a running session works at or under the path
  SessionInParent,  // the path lies under a running session's working folder
  SessionData,      // the path holds, or lies in, data of a running session
  ProcessCwd,       // a process works at or under the path
  ProcessProgram,   // a process runs a program from at or under the path
  ProcessOpenFile,  // a process has a file open at or under the path
};

// One use of a path by a running session or process.
struct ActivitySignal {
  std::string detail;                       // what the user reads
  std::optional<std::string> process_name;  // for the process kinds
  std::optional<core::AgentKind> agent;
  std::optional<std::uint32_t> pid;
  SignalKind kind = SignalKind::SessionInside;
  bool operator==(const ActivitySignal&) const = default;
};

class ActivityIndex {
 public:
  // Builds the index: every adapter's sessions from its own files, each checked against
  // `table`; then the sessions adapters recognise in the table, unless a running session of
  // that pid is already listed (the adapter's files win); then the paths every running session
  // owns, asked of the adapters of its agent. `context` and `table` are borrowed and must
  // outlive the index.
  static ActivityIndex make(const Context& context, const AdapterList& adapters, const core::ProcessTable& table);

  // What uses `path` now, in this order: running sessions working in or above it, running
  // sessions' data in or around it, then processes (by id) working in it or running a program
  // from it, then, when asked, processes holding a file open in it. This program's own process
  // never appears, nor another Quorvel program (a scan reads the folders it measures), nor the git
  // one of them started to read a repository (a child named git and what that started): a scan
  // reads git beside its checks. A path that does not exist is compared in its lexically normal form. Reading
  // open files is costly the first time per table; later queries share what was read.
  std::vector<ActivitySignal> signals_for(const std::filesystem::path& path, core::OpenFiles open_files) const;

  // What uses `path` now: `signals_for` with open files, followed by what the process table
  // missed that a look now finds (`ProcessTable::look_again`): a process the table holds that
  // works there now, and one started since the table was taken that works there, runs a program
  // from there or holds a file open there. Quorvel's own programs and what they started to read
  // a repository are left out as there. For the look right before acting: it reads a link per
  // process of the table each time.
  std::vector<ActivitySignal> signals_now(const std::filesystem::path& path) const;

  // The agent of the first running session whose process is `pid` or one of its ancestors.
  std::optional<core::AgentKind> agent_of(std::uint32_t pid) const;

  const std::vector<VerifiedSession>& sessions() const { return sessions_; }
  const std::vector<SessionPath>& session_paths() const { return session_paths_; }
  const Context& context() const { return *context_; }
  const core::ProcessTable& table() const { return *table_; }

 private:
  ActivityIndex(const Context& context, const core::ProcessTable& table) : context_(&context), table_(&table) {}

  void add_session_signals(const std::filesystem::path& path, std::vector<ActivitySignal>& out) const;
  void add_process_signals(const std::filesystem::path& path, core::OpenFiles open_files,
                           std::vector<ActivitySignal>& out) const;
  using ProcessFinder = std::function<const core::Process*(std::uint32_t pid)>;
  // One signal per use, leaving out `self` and what `ours` says is Quorvel's; `started` holds the
  // records of processes the table does not.
  void add_uses(const std::vector<core::ProcessUse>& uses, const std::map<std::uint32_t, core::Process>& started,
                std::vector<ActivitySignal>& out) const;
  // Whether `pid` is Quorvel's own work rather than the user's: a Quorvel program (the command
  // line's or the desktop's), or was started by a child named git of `self` or of a Quorvel
  // program, or is a child of `self` not yet running its own program (it still runs `self`'s
  // file). Processes are found through `find`.
  bool ours(std::uint32_t self, std::uint32_t pid, const ProcessFinder& find) const;

  std::vector<VerifiedSession> sessions_;
  std::vector<SessionPath> session_paths_;
  // Per session, its working folder canonicalised (as recorded when that fails); none
  // without one. Worked out once so that queries touch no file.
  std::vector<std::optional<std::filesystem::path>> session_folders_;
  std::filesystem::path home_;  // the context's home folder, canonicalised when possible
  const Context* context_;
  const core::ProcessTable* table_;
};

// Whether the process's parent is the system's launcher, which adopts a process whose parent
// ended: pid 1, or on Linux a `systemd` (the user's service manager, a subreaper) of the same
// user. The parent is looked up in `table`.
bool is_orphaned(const core::Process& process, const core::ProcessTable& table);
// The same with the parent's record given directly (null when it is not known).
bool is_orphaned(const core::Process& process, const core::Process* parent);

// Whether the executable belongs to the system (under /System, /usr/libexec, /usr/sbin, /sbin or
// /Library/Apple) or to an application bundle (a component longer than three bytes ending in
// ".app").
bool is_system_or_app(const std::filesystem::path& executable);

// The processes of this user that agents seem to have left running: adopted by the launcher,
// not the system's or an app's, and working in or running code from an agent's data folder,
// working in one of `worktrees`, or in the group of an agent session that has ended. In process
// id order, with `seen_before` false and no ports.
std::vector<OrphanCandidate> orphan_candidates(const Context& context, const AdapterList& adapters,
                                               const core::ProcessTable& table, const ActivityIndex& index,
                                               const std::vector<std::filesystem::path>& worktrees);

}  // namespace quorvel::adapters::activity
