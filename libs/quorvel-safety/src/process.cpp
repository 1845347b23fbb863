/*
 * Judges whether a process that looks left behind may be stopped, by setting the earlier candidate
 * against a fresh look at the process. The identity match comes first, because the later checks
 * read `now` and would otherwise describe a stranger. Blocks for ownership, parent and session
 * follow, then signs that call for review, then plain information, all in one verdict. Nothing
 * here signals the process; the result is only an assessment.
 */
#include "quorvel/safety/process.h"

#include <unistd.h>

#include <cstdint>
#include <string>

#include "quorvel/adapters/activity.h"
#include "quorvel/safety/verdict.h"

namespace quorvel::safety {

namespace fs = std::filesystem;
using adapters::OrphanCandidate;
using core::ReasonCode;

// Falls back from the executable to the working folder to the bare name, so the result need not be
// a path that exists.
fs::path process_label(const OrphanCandidate& candidate) {
  if (candidate.executable) return *candidate.executable;
  if (candidate.cwd) return *candidate.cwd;
  return fs::path(candidate.name);
}

namespace process {

namespace {

// Start times within the tolerance either way name the same process. The difference is taken in
// unsigned arithmetic, so times far apart (or damaged) can't overflow.
bool same_start(std::int64_t a, std::int64_t b) {
  std::uint64_t ua = static_cast<std::uint64_t>(a), ub = static_cast<std::uint64_t>(b);
  // Subtracts the smaller from the larger, and wrapping gives the true distance even across zero:
  // for a = -5 and b = 10, `ub - ua` is 15. The widest possible gap still fits in 64 unsigned
  // bits.
  std::uint64_t apart = a > b ? ua - ub : ub - ua;
  return apart <= static_cast<std::uint64_t>(core::kStartTimeToleranceMs);
}

// A PID alone proves little, since the system reuses them; the start time must agree too. An empty
// `now` never matches.
bool is_same_process(const OrphanCandidate& candidate, const std::optional<core::Process>& now) {
  return now && now->pid == candidate.pid && same_start(now->started_at_ms, candidate.started_at_ms);
}

// Each test adds its own block, so one process can collect several.
void check_identity(Verdict& v, const core::Process& now) {
  if (now.pid == 0 || now.pid == 1 || now.pid == static_cast<std::uint32_t>(::getpid())) {
    v.block(ReasonCode::protected_, "a process Quorvel never stops");
  }
  if (now.uid != core::process::current_uid()) v.block(ReasonCode::protected_, "belongs to another user");
  // Without a known executable this test is skipped and adds no reason.
  if (now.executable && adapters::activity::is_system_or_app(*now.executable)) {
    v.block(ReasonCode::protected_, "a system service or an app, started on purpose");
  }
}

void check_parent(const SafetyContext& context, Verdict& v, const core::Process& now) {
  // A process whose parent ended is adopted by pid 1, or on Linux by the user's own service
  // manager; either way it is left behind.
  if (!adapters::activity::is_orphaned(now, context.activity.table())) {
    v.block(ReasonCode::changed_since_scan, "it has a parent process again, so it is not left behind");
  }
}

void check_session(const SafetyContext& context, Verdict& v, std::uint32_t pid) {
  std::optional<core::AgentKind> agent = context.activity.agent_of(pid);
  if (!agent) return;
  // Built by hand rather than through `block`, so that an unlock can be attached below.
  core::Reason reason{ReasonCode::active_session, core::ReasonEffect::block,
                      "part of a running " + agent->display_name() + " session", std::nullopt};
  // The first running session of the same agent kind supplies the unlock. When none is found, the
  // block stands without one.
  for (const auto& verified : context.activity.sessions()) {
    if (verified.running() && verified.session.agent == *agent) {
      reason.unlock = core::Unlock::session_ends(verified.session.pid, *agent);
      break;
    }
  }
  v.reasons.push_back(std::move(reason));
}

// The terminal is read from the fresh look, while nearness and confidence come from the candidate
// as it was found.
void add_review_signs(Verdict& v, const OrphanCandidate& candidate, const core::Process& now) {
  if (candidate.near_live_session) {
    v.review(ReasonCode::active_session, "a running agent session works in a parent folder; it may still use it");
  }
  if (candidate.confidence == core::Confidence::possible) {
    v.review(ReasonCode::left_behind, "only some signs say it was left behind");
  }
  if (now.has_terminal) v.review(ReasonCode::used_from_terminal, "it has a terminal; you may be using it");
}

void add_information(Verdict& v, const OrphanCandidate& candidate) {
  for (const std::string& sign : candidate.reasons) v.info(ReasonCode::left_behind, sign);
  // Ports 3000 and 5173 give "listens on ports 3000, 5173"; no ports, no reason.
  if (!candidate.ports.empty()) {
    std::string text = candidate.ports.size() == 1 ? "listens on port " : "listens on ports ";
    for (std::size_t i = 0; i < candidate.ports.size(); ++i) {
      if (i > 0) text += ", ";
      text += std::to_string(candidate.ports[i]);
    }
    v.info(ReasonCode::network_listener, std::move(text));
  }
  if (candidate.children > 0) {
    v.info(ReasonCode::left_behind,
           std::to_string(candidate.children) +
               (candidate.children == 1 ? " child process usually stops" : " child processes usually stop") +
               " with it");
  }
}

}  // namespace

core::Assessment assess_process_stop(const SafetyContext& context, const OrphanCandidate& candidate,
                                     const std::optional<core::Process>& now) {
  // Labelled from the candidate, because `now` may be empty.
  Verdict v(process_label(candidate), core::OperationKind::terminate_process);
  // Past this test `now` holds a value, which the dereferences below rely on.
  if (!is_same_process(candidate, now)) {
    v.block(ReasonCode::changed_since_scan, "it is no longer running, or its PID now belongs to another process");
    return std::move(v).finish(context.now_ms);
  }
  // Every check below runs, so a blocked process still shows what else there is to know.
  check_identity(v, *now);
  check_parent(context, v, *now);
  check_session(context, v, now->pid);
  add_review_signs(v, candidate, *now);
  add_information(v, candidate);
  return std::move(v).finish(context.now_ms);
}

}  // namespace process
}  // namespace quorvel::safety
