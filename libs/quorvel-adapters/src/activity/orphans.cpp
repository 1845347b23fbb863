// The search for processes that agents seem to have left running.
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "activity/paths.h"
#include "activity/platform.h"
#include "quorvel/adapters/activity.h"
#include "quorvel/adapters/util.h"
#include "quorvel/core/text.h"

namespace quorvel::adapters::activity {

namespace core = quorvel::core;
namespace fs = std::filesystem;

namespace {

// An agent's data folder as the search compares it, with the store it came from.
struct DataFolder {
  // The folder with links resolved; `store.path` keeps the spelling the adapter gave.
  fs::path path;
  StoreLocation store;
};

std::vector<DataFolder> data_folders(const Context& context, const AdapterList& adapters) {
  std::vector<DataFolder> folders;
  for (const auto& adapter : adapters) {
    if (!adapter->detect(context)) continue;
    for (StoreLocation& store : adapter->stores(context)) {
      std::error_code ec;
      // The error-code form turns a missing or unreadable folder into a skipped store instead of
      // an exception that would end the search.
      if (!fs::is_directory(store.path, ec)) continue;
      fs::path path = canonical_or_given(store.path);
      folders.push_back(DataFolder{std::move(path), std::move(store)});
    }
  }
  return folders;
}

// The first match wins, so with nested stores the one listed earlier is named. The pointer leads
// into `folders` and holds only while that vector is alive and unchanged.
const DataFolder* folder_holding(const std::vector<DataFolder>& folders, const fs::path& path) {
  for (const DataFolder& folder : folders) {
    if (util::path_within(path, folder.path)) return &folder;
  }
  return nullptr;
}

// "{agent} {label}", the label in lower case, as the reasons name a store.
std::string store_name(const StoreLocation& store) {
  // When the full lower-casing gives no value, the label is lowered in ASCII alone, so a name is
  // still produced.
  std::string label = core::text::to_lower(store.label).value_or(core::text::ascii_lower(store.label));
  return store.agent.display_name() + " " + label;
}

// What the tests of one process found.
struct Signs {
  // `strong` decides whether the process is reported at all. The two `gone` flags can raise the
  // confidence of a reported process, and `near_live_session` holds it down.
  std::vector<std::string> reasons;
  std::optional<core::AgentKind> agent;
  bool leader_gone = false;
  bool session_gone = false;
  bool strong = false;
  bool near_live_session = false;

  // The first agent named stays, so the order of the checks ranks the evidence: process group,
  // then working folder, then code.
  void take(const core::AgentKind& kind) {
    if (!agent) agent = kind;
  }
};

// Resolves the data folders and worktrees once, then tests any number of processes against them.
// It keeps references to the table and the index, so both must outlive it.
class Search {
 public:
  Search(const Context& context, const AdapterList& adapters, const core::ProcessTable& table,
         const ActivityIndex& index, const std::vector<fs::path>& worktrees)
      : table_(table), index_(index), folders_(data_folders(context, adapters)), uid_(core::process::current_uid()) {
    for (const fs::path& worktree : worktrees) worktrees_.push_back(canonical_or_given(worktree));
  }

  // Cheap exclusions come first, then the checks gather signs, and a process without a strong one
  // is dropped. Processes of other users are left out, as are pid 1 and below.
  std::optional<OrphanCandidate> examine(const core::Process& process) const {
    if (!is_orphaned(process, table_) || process.pid <= 1 || process.uid != uid_) return std::nullopt;
    if (process.executable && is_system_or_app(*process.executable)) return std::nullopt;
    // A session outlives the terminal that started it: its own process is not left behind.
    if (is_running_session(process)) return std::nullopt;
    Signs signs;
    // Must run before the working folder check, which reads `session_gone`.
    check_group(process, signs);
    check_working_folder(process, signs);
    check_code(process, signs);
    // A lost group leader alone is common (shells, daemons started from a terminal) and says
    // nothing about agents.
    if (!signs.strong) return std::nullopt;
    check_near_session(process, signs);
    return candidate(process, std::move(signs));
  }

 private:
  bool is_running_session(const core::Process& process) const {
    return std::any_of(index_.sessions().begin(), index_.sessions().end(), [&](const VerifiedSession& verified) {
      return verified.running() && verified.session.pid == process.pid;
    });
  }

  void check_group(const core::Process& process, Signs& signs) const {
    // A process that leads its own group has no other leader to lose. For example, pid 812 in
    // group 800 counts as leaderless when the table holds no process 800.
    if (process.pgid != process.pid && !table_.get(process.pgid)) {
      signs.reasons.push_back("its process group leader (" + std::to_string(process.pgid) + ") has exited");
      signs.leader_gone = true;
    }
    // Only a session whose process is gone: the system never hands out a pid while a group of
    // that id has members, so when the session's pid now names another process, the group is
    // that process's, not the ended session's.
    for (const VerifiedSession& verified : index_.sessions()) {
      if (verified.session.pid != process.pgid || verified.check != PidCheck::gone) continue;
      signs.reasons.push_back("its group belonged to a " + verified.session.agent.display_name() +
                              " session that is no longer running");
      signs.take(verified.session.agent);
      signs.session_gone = true;
      break;
    }
  }

  // A data folder is tried before the worktrees because it also names the agent, which a worktree
  // does not. The early returns add at most one folder reason.
  void check_working_folder(const core::Process& process, Signs& signs) const {
    if (process.cwd) {
      if (const DataFolder* folder = folder_holding(folders_, *process.cwd)) {
        signs.reasons.push_back("works inside " + store_name(folder->store));
        signs.take(folder->store.agent);
        signs.strong = true;
        return;
      }
      for (const fs::path& worktree : worktrees_) {
        if (!util::path_within(*process.cwd, worktree)) continue;
        signs.reasons.push_back("works inside an agent worktree");
        signs.strong = true;
        return;
      }
    }
    // Membership in an ended session's group is enough by itself, even when the working folder is
    // unknown or unrelated.
    if (signs.session_gone) signs.strong = true;
  }

  void check_code(const core::Process& process, Signs& signs) const {
    std::vector<fs::path> places;
    if (process.executable) places.push_back(*process.executable);
    // An interpreter's own program usually lies outside the data folders while the script it runs
    // is among its first arguments. Relative arguments match nothing, because `path_within`
    // rejects them.
    for (std::size_t i = 0; i < process.args.size() && i < 3; ++i) places.emplace_back(process.args[i]);
    for (const fs::path& place : places) {
      const DataFolder* folder = folder_holding(folders_, place);
      if (!folder) continue;
      signs.reasons.push_back("runs code from " + store_name(folder->store));
      signs.take(folder->store.agent);
      signs.strong = true;
      return;
    }
  }

  // Runs after the test for a strong sign, so it adds a caution to a process already chosen and
  // cannot cause one to be reported.
  void check_near_session(const core::Process& process, Signs& signs) const {
    if (!process.cwd) return;
    for (const VerifiedSession& verified : index_.sessions()) {
      if (!verified.running() || !verified.session.cwd) continue;
      if (!util::path_within(*process.cwd, canonical_or_given(*verified.session.cwd))) continue;
      signs.reasons.push_back("a running agent session works in a parent folder; it may still be used");
      signs.near_live_session = true;
      return;
    }
  }

  OrphanCandidate candidate(const core::Process& process, Signs signs) const {
    OrphanCandidate c;
    c.pid = process.pid;
    c.name = process.name;
    c.started_at_ms = process.started_at_ms;
    c.cwd = process.cwd;
    c.executable = process.executable;
    c.resident_bytes = process.resident_bytes;
    c.agent = std::move(signs.agent);
    bool abandoned = signs.leader_gone || signs.session_gone;
    // A lost leader with no running session nearby gives likely; the same process below a running
    // session's folder gives possible. A process found through its folder or code alone is also
    // possible.
    c.confidence = abandoned && !signs.near_live_session ? core::Confidence::likely : core::Confidence::possible;
    c.reasons = std::move(signs.reasons);
    c.near_live_session = signs.near_live_session;
    c.has_terminal = process.has_terminal;
    c.children = table_.descendants(process.pid).size();
    return c;
  }

  const core::ProcessTable& table_;
  const ActivityIndex& index_;
  std::vector<DataFolder> folders_;
  std::vector<fs::path> worktrees_;
  std::uint32_t uid_;
};

}  // namespace

// `parent` may be null, in which case only adoption by pid 1 counts. Comparing its pid with `ppid`
// keeps an unrelated process passed as the parent from deciding the answer.
bool is_orphaned(const core::Process& process, const core::Process* parent) {
  if (process.ppid == 1) return true;
  return parent && parent->pid == process.ppid && platform::is_user_launcher(*parent, process);
}

bool is_orphaned(const core::Process& process, const core::ProcessTable& table) {
  return is_orphaned(process, table.get(process.ppid));
}

// Roots are compared by whole components: "/sbin/x" is inside "/sbin", "/sbin2/x" is not. A
// component ending in ".app" at any depth also counts, as in
// "/Applications/Foo.app/Contents/MacOS/Foo".
bool is_system_or_app(const fs::path& executable) {
  static constexpr std::array<std::string_view, 5> kSystem = {"/System", "/usr/libexec", "/usr/sbin", "/sbin",
                                                              "/Library/Apple"};
  for (std::string_view root : kSystem) {
    if (util::path_within(executable, fs::path(root))) return true;
  }
  for (const fs::path& component : executable) {
    const std::string& name = component.native();
    if (name.size() > 3 && name.ends_with(".app") && core::text::is_valid_utf8(name)) return true;
  }
  return false;
}

// One `Search` serves the whole table, so the adapters are asked for their stores once per call
// rather than once per process. Candidates follow the table's own order.
std::vector<OrphanCandidate> orphan_candidates(const Context& context, const AdapterList& adapters,
                                               const core::ProcessTable& table, const ActivityIndex& index,
                                               const std::vector<fs::path>& worktrees) {
  Search search(context, adapters, table, index, worktrees);
  std::vector<OrphanCandidate> candidates;
  for (const auto& [pid, process] : table.processes()) {
    if (auto candidate = search.examine(process)) candidates.push_back(std::move(*candidate));
  }
  return candidates;
}

}  // namespace quorvel::adapters::activity
