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
  const auto self = static_cast<std::uint32_t>(::getpid());
  for (const core::ProcessUse& use : uses) {
    if (use.pid == self || reads_git_for(self, use.pid)) continue;
    const core::Process* process = table_->get(use.pid);
    std::string name = process ? process->name : "?";
    std::string detail = process_detail(use, name);
    out.push_back(ActivitySignal{std::move(detail), std::move(name), agent_of(use.pid), use.pid, process_kind(use.kind)});
  }
}

bool ActivityIndex::reads_git_for(std::uint32_t self, std::uint32_t pid) const {
  const core::Process* p = table_->get(pid);
  if (!p) return false;
  std::vector<const core::Process*> line{p};
  for (const core::Process* ancestor : table_->ancestors(pid)) line.push_back(ancestor);
  for (const core::Process* q : line) {
    if (q->ppid != self) continue;
    if (q->name == "git") return true;
    // A child caught between its start and its program: it still runs this program's own file,
    // in the folder it was started in.
    const core::Process* own = table_->get(self);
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
