/*
 * Turns a path's position and the live activity around it into reasons on a verdict. The boundary
 * check tests scope, kept folder names and protected locations, while the activity check fetches
 * signals, folds similar ones into groups and adds one reason per group. Both only append to the
 * caller's verdict, so neither depends on the other having run first.
 */
#include "quorvel/safety/checks.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "quorvel/core/text.h"

namespace quorvel::safety {

namespace fs = std::filesystem;
using adapters::activity::ActivitySignal;
using adapters::activity::SignalKind;

namespace {

// Whether the scope test lets the path pass: it is inside the scope, or it can't be read (it may
// be gone already) and its parent folder is inside.
bool within_scope(const core::ScanScope& scope, const fs::path& path) {
  if (scope.contains(path)) return true;
  struct stat st;
  // A path that can be statted exists and is truly outside, so the parent gets no say. stat
  // follows links, so a dangling symlink falls through to the parent test.
  if (::stat(path.c_str(), &st) == 0) return false;
  fs::path parent = path.parent_path();
  // The root is its own parent and a bare relative name has an empty one; neither offers another
  // folder to test.
  return !parent.empty() && parent != path && scope.contains(parent);
}

const char* relation_word(core::Relation relation) {
  switch (relation) {
    case core::Relation::Is: return "is";
    case core::Relation::IsInside: return "is inside";
    case core::Relation::Contains: return "contains";
  }
  return "is";
}

bool is_session_kind(SignalKind kind) {
  return kind == SignalKind::SessionInside || kind == SignalKind::SessionInParent || kind == SignalKind::SessionData;
}

// `first` points into the vector given to group_signals, which must outlive the group and not be
// resized.
struct SignalGroup {
  const ActivitySignal* first;
  std::size_t count;
};

std::vector<SignalGroup> group_signals(const std::vector<ActivitySignal>& signals) {
  std::vector<SignalGroup> groups;
  for (const ActivitySignal& signal : signals) {
    bool joined = false;
    for (SignalGroup& group : groups) {
      // Two signals without a pid compare equal here, so they join when their kinds match.
      if (group.first->kind == signal.kind && group.first->pid == signal.pid) {
        ++group.count;
        joined = true;
        break;
      }
    }
    if (!joined) groups.push_back({&signal, 1});
  }
  return groups;
}

core::Reason reason_for(const SignalGroup& group, bool allow_review) {
  const ActivitySignal& s = *group.first;
  bool session = is_session_kind(s.kind);
  core::Reason reason;
  reason.code = session ? core::ReasonCode::active_session : core::ReasonCode::active_process;
  // Only a session in a parent folder can be softened to review, and only if the caller allows it.
  reason.effect = s.kind == SignalKind::SessionInParent && allow_review ? core::ReasonEffect::review
                                                                        : core::ReasonEffect::block;
  // The first signal speaks for its group: three alike give its detail plus "(and 2 more like
  // it)".
  reason.detail = group.count == 1 ? s.detail
                                   : s.detail + " (and " + std::to_string(group.count - 1) + " more like it)";
  // The agent is withheld for non-session kinds, so signal_unlock falls back to the process name.
  reason.unlock = signal_unlock(s.pid, session ? s.agent : std::nullopt, s.process_name);
  return reason;
}

}  // namespace

void check_boundaries(const SafetyContext& context, Verdict& verdict, const fs::path& path) {
  if (!within_scope(context.scope, path)) {
    verdict.block(core::ReasonCode::out_of_scope, "outside the folders you allowed Quorvel to manage");
  }
  // No check returns early, so one path can collect a reason from each.
  if (auto kept = context.protections.check_name(path)) {
    std::string text = kept->inside ? "inside a folder named " : "named ";
    text += kept->name.name + ", a folder name you keep (" + kept->name.reason + ")";
    verdict.block(core::ReasonCode::protected_, std::move(text));
  }
  if (auto match = context.protections.check(path)) {
    verdict.block(core::ReasonCode::protected_, std::string(relation_word(match->relation)) +
                                                    " a protected location: " +
                                                    core::text::display(match->protection.path) + " (" +
                                                    match->protection.reason + ")");
  }
}

void check_activity(const SafetyContext& context, Verdict& verdict, const fs::path& path, bool allow_review) {
  std::vector<ActivitySignal> signals = context.processes_now ? context.activity.signals_now(path)
                                                              : context.activity.signals_for(path, core::OpenFiles::read);
  for (const SignalGroup& group : group_signals(signals)) verdict.reasons.push_back(reason_for(group, allow_review));
}

std::optional<core::Unlock> signal_unlock(std::optional<std::uint32_t> pid, const std::optional<core::AgentKind>& agent,
                                          const std::optional<std::string>& process_name) {
  // Without a pid there is nothing to wait for; with one, an agent takes precedence over a process
  // name.
  if (!pid) return std::nullopt;
  if (agent) return core::Unlock::session_ends(*pid, *agent);
  if (process_name) return core::Unlock::process_exits(*pid, *process_name);
  return std::nullopt;
}

}  // namespace quorvel::safety
