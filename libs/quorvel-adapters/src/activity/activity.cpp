#include "quorvel/adapters/activity.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "activity/paths.h"
#include "quorvel/adapters/adapter_list.h"
#include "quorvel/adapters/util.h"
#include "quorvel/core/text.h"

namespace quorvel::adapters::activity {

namespace core = quorvel::core;
namespace fs = std::filesystem;

namespace {

std::string session_detail(SignalKind kind, const LiveSession& session, const fs::path& place) {
  std::string agent = session.agent.display_name();
  std::string where = core::text::display(place);
  switch (kind) {
    case SignalKind::SessionInside: return agent + " session is working in " + where;
    case SignalKind::SessionInParent: return agent + " session is working in parent folder " + where;
    default: return "holds data of the running " + agent + " session in " + where;
  }
}

std::string process_detail(const core::ProcessUse& use, const std::string& name) {
  std::string who = name + " (" + std::to_string(use.pid) + ")";
  switch (use.kind) {
    case core::ProcessUse::Kind::Cwd: return who + " runs here";
    case core::ProcessUse::Kind::Executable: return who + " runs a program from here";
    case core::ProcessUse::Kind::OpenFile: return who + " has " + core::text::display(use.open_file) + " open";
  }
  return who;
}

// Quorvel's own programs: a scan of the command line or of the desktop reads the folders it
// measures, which is no work in them. Known by the program file's name, so a script that names
// itself so is not one.
bool is_quorvel_program(const core::Process& p) {
  if (!p.executable) return false;
  const std::string file = p.executable->filename().native();
  return file == "quorvel" || file == "quorvel-desktop" || file == "quorvel-desktop-app";
}

// A git this program started. Its name comes from the kernel's short name and its program from
// the link, read one after the other: a child read as it runs git shows the name it had before
// (the thread that started it) beside git's program.
bool is_git(const core::Process& p) {
  return p.name == "git" || (p.executable && p.executable->filename() == "git");
}

SignalKind process_kind(core::ProcessUse::Kind kind) {
  switch (kind) {
    case core::ProcessUse::Kind::Cwd: return SignalKind::ProcessCwd;
    case core::ProcessUse::Kind::Executable: return SignalKind::ProcessProgram;
    case core::ProcessUse::Kind::OpenFile: return SignalKind::ProcessOpenFile;
  }
  return SignalKind::ProcessCwd;
}

}  // namespace

ActivityIndex ActivityIndex::make(const Context& context, const AdapterList& adapters,
                                  const core::ProcessTable& table) {
  ActivityIndex index(context, table);
  for (auto& [session, check] : checked_live_sessions(context, adapters, table))
    index.sessions_.push_back(VerifiedSession{std::move(session), check});

  // One session per running pid: a process an adapter recognises in the table may be one whose
  // own files were read above, and those carry more (an id, a recorded start). A recorded session
  // whose pid now names a later process is not that process, so it does not hide it.
  for (const auto& adapter : adapters) {
    for (LiveSession& session : adapter->live_sessions_from_processes(context, table)) {
      bool known = std::ranges::any_of(index.sessions_, [&](const VerifiedSession& v) {
        return v.session.pid == session.pid && v.running();
      });
      if (!known) index.sessions_.push_back(VerifiedSession{std::move(session), PidCheck::running});
    }
  }

  for (const VerifiedSession& verified : index.sessions_) {
    if (!verified.running()) continue;
    for (const auto& adapter : adapters) {
      if (adapter->agent() != verified.session.agent) continue;
      for (const fs::path& owned : adapter->session_paths(context, verified.session))
        index.session_paths_.push_back(SessionPath{canonical_or_given(owned), verified.session});
    }
  }

  for (const VerifiedSession& verified : index.sessions_) {
    const auto& cwd = verified.session.cwd;
    index.session_folders_.push_back(cwd ? std::optional<fs::path>(canonical_or_given(*cwd)) : std::nullopt);
  }
  index.home_ = canonical_or_given(context.home);
  return index;
}

std::vector<ActivitySignal> ActivityIndex::signals_for(const fs::path& path, core::OpenFiles open_files) const {
  fs::path resolved = resolve(path);
  std::vector<ActivitySignal> signals;
  add_session_signals(resolved, signals);
  add_process_signals(resolved, open_files, signals);
  return signals;
}

void ActivityIndex::add_session_signals(const fs::path& path, std::vector<ActivitySignal>& out) const {
  auto add = [&](SignalKind kind, const LiveSession& session, const fs::path& place) {
    out.push_back(ActivitySignal{session_detail(kind, session, place), std::nullopt, session.agent, session.pid, kind});
  };
  for (std::size_t i = 0; i < sessions_.size(); ++i) {
    const std::optional<fs::path>& folder = session_folders_[i];
    if (!sessions_[i].running() || !folder) continue;
    if (util::path_within(*folder, path)) {
      add(SignalKind::SessionInside, sessions_[i].session, *folder);
    } else if (util::path_within(path, *folder)) {
      // Sessions started in the home folder or at the root are above everything; they would
      // hold every path on the disk.
      if (same_place(*folder, home_) || same_place(*folder, "/")) continue;
      add(SignalKind::SessionInParent, sessions_[i].session, *folder);
    }
  }
  for (const SessionPath& entry : session_paths_) {
    if (util::path_within(path, entry.path) || util::path_within(entry.path, path))
      add(SignalKind::SessionData, entry.session, entry.path);
  }
}

void ActivityIndex::add_process_signals(const fs::path& path, core::OpenFiles open_files,
                                        std::vector<ActivitySignal>& out) const {
  std::vector<core::ProcessUse> uses = table_->using_path(path, core::OpenFiles::skip);
  if (open_files == core::OpenFiles::read) {
    for (const auto& [pid, files] : table_->open_files()) {
      for (const fs::path& file : files) {
        if (util::path_within(file, path)) uses.push_back(core::ProcessUse{pid, core::ProcessUse::Kind::OpenFile, file});
      }
    }
  }
  add_uses(uses, {}, out);
}

void ActivityIndex::add_uses(const std::vector<core::ProcessUse>& uses, const std::map<std::uint32_t, core::Process>& started,
                             std::vector<ActivitySignal>& out) const {
  const auto find = [&](std::uint32_t pid) -> const core::Process* {
    const auto it = started.find(pid);
    return it != started.end() ? &it->second : table_->get(pid);
  };
  const auto self = static_cast<std::uint32_t>(::getpid());
  for (const core::ProcessUse& use : uses) {
    if (use.pid == self || ours(self, use.pid, find)) continue;
    const core::Process* process = find(use.pid);
    std::string name = process ? process->name : "?";
    std::string detail = process_detail(use, name);
    out.push_back(ActivitySignal{std::move(detail), std::move(name), agent_of(use.pid), use.pid, process_kind(use.kind)});
  }
}

std::vector<ActivitySignal> ActivityIndex::signals_now(const fs::path& path) const {
  const fs::path resolved = resolve(path);
  std::vector<ActivitySignal> signals;
  add_session_signals(resolved, signals);
  add_process_signals(resolved, core::OpenFiles::read, signals);
  const core::FreshLook fresh = table_->look_again(resolved);
  std::vector<ActivitySignal> more;
  add_uses(fresh.uses, fresh.started, more);
  for (ActivitySignal& signal : more) {
    // A process the table already saw there is said once.
    if (std::ranges::find(signals, signal) == signals.end()) signals.push_back(std::move(signal));
  }
  return signals;
}

bool ActivityIndex::ours(std::uint32_t self, std::uint32_t pid, const ProcessFinder& find) const {
  const core::Process* p = find(pid);
  if (!p) return false;
  if (is_quorvel_program(*p)) return true;
  std::vector<const core::Process*> line{p};
  for (const core::Process* q = p; line.size() < 64;) {
    if (q->ppid == q->pid) break;
    q = find(q->ppid);
    if (!q || std::ranges::find(line, q) != line.end()) break;
    line.push_back(q);
  }
  for (const core::Process* q : line) {
    const core::Process* parent = find(q->ppid);
    const bool of_quorvel = q->ppid == self || (parent && is_quorvel_program(*parent));
    if (!of_quorvel) continue;
    if (is_git(*q)) return true;
    if (q->ppid != self) continue;
    // A child caught between its start and its program: it still runs this program's own file,
    // in the folder it was started in.
    const core::Process* own = find(self);
    return q == p && own && own->executable && q->executable == own->executable;
  }
  return false;
}

std::optional<core::AgentKind> ActivityIndex::agent_of(std::uint32_t pid) const {
  std::vector<std::uint32_t> family{pid};
  for (const core::Process* ancestor : table_->ancestors(pid)) family.push_back(ancestor->pid);
  for (const VerifiedSession& verified : sessions_) {
    if (verified.running() && std::ranges::find(family, verified.session.pid) != family.end())
      return verified.session.agent;
  }
  return std::nullopt;
}

}  // namespace quorvel::adapters::activity
