// The verifier: each target kind re-read, judged by its safety assessment, and given its method.

#include "quorvel/executor/verifier.h"

#include <algorithm>
#include <utility>

#include "quorvel/adapters/activity.h"
#include "quorvel/adapters/adapter_list.h"
#include "quorvel/adapters/claude.h"
#include "quorvel/core/cancel.h"
#include "quorvel/core/git/inspect.h"
#include "quorvel/core/path.h"
#include "quorvel/core/time.h"
#include "quorvel/executor/archive.h"
#include "quorvel/executor/prune.h"
#include "quorvel/executor/purge.h"
#include "quorvel/safety/artifact.h"
#include "quorvel/safety/cache.h"
#include "quorvel/safety/checks.h"
#include "quorvel/safety/context.h"
#include "quorvel/devices/cleanup.h"
#include "quorvel/devices/version_use.h"
#include "quorvel/safety/leftover.h"
#include "quorvel/safety/process.h"
#include "quorvel/safety/store.h"
#include "quorvel/tools/inventory.h"
#include "quorvel/safety/worktree.h"

namespace quorvel::executor::plan {

namespace fs = std::filesystem;
using core::Assessment;
using core::Reason;
using core::ReasonCode;
using core::ReasonEffect;
using core::RiskClass;

struct Verifier::Table {
  std::mutex mutex;
  std::shared_ptr<const core::ProcessTable> table;
};

namespace {

bool same_path(const fs::path& a, const fs::path& b) { return core::path::components(a) == core::path::components(b); }

// Everything one assessment judges against: the process table, the activity on it, and the
// safety context over both. Built anew for each assessment.
struct Judge {
  std::shared_ptr<const core::ProcessTable> table;
  adapters::activity::ActivityIndex activity;
  safety::SafetyContext context;

  Judge(std::shared_ptr<const core::ProcessTable> t, const adapters::Context& ctx, const adapters::AdapterList& adapters,
        const core::ScanScope& scope, const core::ProtectionList& protections,
        const std::vector<fs::path>& known_git_dirs)
      : table(std::move(t)),
        activity(adapters::activity::ActivityIndex::make(ctx, adapters, *table)),
        context(safety::SafetyContext::make(scope, protections, activity)
                    .with_known_git_dirs(known_git_dirs)
                    .with_unverified(adapters::unverified_agents(ctx, adapters))
                    .with_version_reading(devices::VersionUse::reader())) {}
};

struct Measured {
  std::optional<core::SizeReport> report;
  const core::SizeReport* ptr() const { return report ? &*report : nullptr; }
  std::optional<std::uint64_t> freeable() const {
    return report ? std::optional<std::uint64_t>(freeable_bytes(*report)) : std::nullopt;
  }
};

Measured measure(const fs::path& path, bool clone_aware) {
  core::CancellationToken token;
  auto size = core::size::measure_with(path, token, clone_aware ? core::size::CloneAware::yes : core::size::CloneAware::no);
  if (!size) return {};
  return {std::move(*size)};
}

Method remove_folder(Disposal disposal) { return Method{Method::RemoveFolder{disposal}}; }

// Worst effect first, equal effects in their order.
void sort_by_effect(std::vector<Reason>& reasons) {
  std::stable_sort(reasons.begin(), reasons.end(),
                   [](const Reason& a, const Reason& b) { return a.effect > b.effect; });
}

// Never safe: a block gives blocked, an unknown gives unknown, anything else asks for review.
RiskClass risk_of_claude(const std::vector<Reason>& reasons) {
  ReasonEffect worst = ReasonEffect::info;
  for (const Reason& r : reasons) worst = std::max(worst, r.effect);
  if (worst == ReasonEffect::block) return RiskClass::blocked;
  if (worst == ReasonEffect::unknown) return RiskClass::unknown;
  return RiskClass::review;
}

Reason reason(ReasonCode code, ReasonEffect effect, std::string detail) {
  return Reason{code, effect, std::move(detail), std::nullopt};
}

void add_unverified_claude(const safety::SafetyContext& context, std::vector<Reason>& reasons) {
  if (context.is_unverified(core::AgentKind::claude_code())) {
    reasons.push_back(reason(ReasonCode::unverified_format, ReasonEffect::unknown,
                             "Claude Code's data format isn't verified for this version; Quorvel only reads it"));
  }
}

// A Claude Code session working in the folder, below it or in a folder above it blocks.
void add_claude_sessions(const Judge& judge, const fs::path& project, std::vector<Reason>& reasons) {
  using adapters::activity::SignalKind;
  for (const auto& signal : judge.activity.signals_for(project, core::OpenFiles::skip)) {
    if (signal.kind != SignalKind::SessionInside && signal.kind != SignalKind::SessionInParent) continue;
    if (!signal.agent || *signal.agent != core::AgentKind::claude_code()) continue;
    Reason r = reason(ReasonCode::active_session, ReasonEffect::block, signal.detail);
    r.unlock = safety::signal_unlock(signal.pid, signal.agent, signal.process_name);
    reasons.push_back(std::move(r));
  }
}

// The name Claude Code gives a project's folder: every character but ASCII letters and digits
// turned into "-".
std::string claude_folder_name(const fs::path& project) {
  std::string name = project.native();
  for (char& c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))) c = '-';
  }
  return name;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

Assessment finish_claude(const fs::path& project, core::OperationKind operation, std::vector<Reason> reasons,
                         std::int64_t now) {
  sort_by_effect(reasons);
  Assessment a;
  a.target = project;
  a.operation = operation;
  a.risk = risk_of_claude(reasons);
  a.reasons = std::move(reasons);
  a.evidence_at_ms = now;
  return a;
}

}  // namespace

std::uint64_t freeable_bytes(const core::SizeReport& size) {
  std::uint64_t bytes = size.allocated_bytes > size.externally_linked_bytes
                            ? size.allocated_bytes - size.externally_linked_bytes
                            : 0;
  return bytes > size.clone_shared_bytes ? bytes - size.clone_shared_bytes : 0;
}

Verifier::Verifier(adapters::Context context, core::ScanScope scope, std::vector<fs::path> known_git_dirs)
    : context_(std::move(context)),
      scope_(std::move(scope)),
      known_git_dirs_(std::move(known_git_dirs)),
      adapters_(adapters::default_adapters()),
      claude_(claude_program(context_.home)),
      table_(std::make_unique<Table>()) {
  protections_ = adapters::protection_list(context_, adapters_);
}

Verifier::Verifier(Verifier&&) noexcept = default;
Verifier& Verifier::operator=(Verifier&&) noexcept = default;
Verifier::~Verifier() = default;

Verifier Verifier::with_protections(core::ProtectionList protections) && {
  protections_ = std::move(protections);
  return std::move(*this);
}

Verifier Verifier::with_archive_dir(fs::path archive_dir) && {
  archive_dir_ = std::move(archive_dir);
  return std::move(*this);
}

void Verifier::set_planning_table(std::shared_ptr<const core::ProcessTable> table) const {
  std::lock_guard lock(table_->mutex);
  table_->table = std::move(table);
}

void Verifier::clear_planning_table() const {
  std::lock_guard lock(table_->mutex);
  table_->table.reset();
}

std::shared_ptr<const core::ProcessTable> Verifier::process_table() const {
  {
    std::lock_guard lock(table_->mutex);
    if (table_->table) return table_->table;
  }
  return std::make_shared<const core::ProcessTable>(core::ProcessTable::snapshot(core::SnapshotOptions::defaults()));
}

std::optional<core::DiscoveredWorktree> Verifier::refresh_worktree(const core::DiscoveredWorktree& worktree) const {
  if (!worktree.worktree.repository) return std::nullopt;
  core::DiscoveryOptions options = core::DiscoveryOptions::defaults();
  options.max_depth = 0;
  core::CancellationToken token;
  auto found = core::git::discovery::discover({*worktree.worktree.repository, worktree.worktree.path}, scope_, options,
                                              token);
  if (!found) return std::nullopt;
  for (core::DiscoveredWorktree& fresh : found->worktrees) {
    if (!same_path(fresh.worktree.path, worktree.worktree.path)) continue;
    auto inspected = core::git::inspect::inspect_worktree(fresh, token);
    fresh.worktree.git = inspected ? std::move(*inspected) : std::nullopt;
    fresh.worktree.attributions = worktree.worktree.attributions;
    return std::move(fresh);
  }
  return std::nullopt;
}

Assessed Verifier::assess_sized(const Target& target, Disposal disposal, bool clone_aware) const {
  auto judge = [&] {
    return std::make_unique<Judge>(process_table(), context_, adapters_, scope_, protections_, known_git_dirs_);
  };
  // A worktree looked at again; when that fails, planning keeps the record it was given, while the
  // check before acting drops its git state: what git would delete now is unknown.
  auto reread = [&](core::DiscoveredWorktree worktree) {
    if (auto fresh = refresh_worktree(worktree)) return std::move(*fresh);
    if (!clone_aware) worktree.worktree.git.reset();
    return worktree;
  };

  return std::visit(
      [&](const auto& t) -> Assessed {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, Target::Artifact>) {
          Target::Artifact fresh = t;
          if (fresh.enclosing) fresh.enclosing = reread(*fresh.enclosing);
          Measured size = measure(fresh.path, clone_aware);
          auto j = judge();
          Assessment a = safety::artifact::assess_artifact_cleanup(
              j->context, fresh.path, fresh.enclosing ? &*fresh.enclosing : nullptr, size.ptr());
          return {Target{std::move(fresh)}, std::move(a), remove_folder(disposal), size.freeable()};
        } else if constexpr (std::is_same_v<T, Target::Scratch>) {
          auto j = judge();
          return {target, safety::store::assess_scratch_cleanup(j->context, t.path), remove_folder(disposal),
                  std::nullopt};
        } else if constexpr (std::is_same_v<T, Target::Worktree>) {
          Target::Worktree fresh{reread(t.worktree)};
          const core::Worktree& wt = fresh.worktree.worktree;
          const fs::path repository = wt.repository.value_or(fs::path());
          auto j = judge();
          Assessment a;
          Method method;
          switch (wt.link_state) {
            case core::LinkState::missing_directory: {
              a = safety::worktree::assess_prune(j->context, fresh.worktree);
              method = Method{Method::GitWorktreePrune{repository, prune_candidates(repository).value_or(
                                                                       std::vector<std::string>{})}};
              break;
            }
            case core::LinkState::broken_backlink:
              a = safety::worktree::assess_repair(j->context, fresh.worktree);
              method = Method{Method::GitWorktreeRepair{repository}};
              break;
            case core::LinkState::unregistered:
              a = safety::worktree::assess_worktree_removal(j->context, fresh.worktree);
              method = remove_folder(disposal);
              break;
            case core::LinkState::healthy:
            case core::LinkState::missing_repository: {
              a = safety::worktree::assess_worktree_removal(j->context, fresh.worktree);
              std::optional<std::string> unlock;
              if (wt.locked && adapters::is_claude_lock_reason(*wt.locked) &&
                  adapters::claude_lock_is_stale(*wt.locked).stale) {
                unlock = *wt.locked;
              }
              method = Method{Method::GitWorktreeRemove{repository, std::move(unlock)}};
              break;
            }
          }
          return {Target{std::move(fresh)}, std::move(a), std::move(method), std::nullopt};
        } else if constexpr (std::is_same_v<T, Target::ClaudeProject>) {
          const std::optional<std::string> preview = claude_purge_preview(claude_, t.path);
          auto j = judge();
          std::vector<Reason> reasons;
          add_unverified_claude(j->context, reasons);
          if (!preview) {
            reasons.push_back(reason(ReasonCode::missing_evidence, ReasonEffect::unknown,
                                     "`claude purge --dry-run` could not list what would be deleted"));
          } else {
            const std::vector<std::string> listed = purge_preview_paths(*preview);
            if (listed.empty()) {
              reasons.push_back(
                  reason(ReasonCode::missing_evidence, ReasonEffect::info, "claude purge found nothing to delete"));
            } else {
              const std::string own = claude_folder_name(t.path);
              std::size_t below = 0;
              for (const std::string& p : listed) {
                if (p.find("/.claude/projects/") != std::string::npos && !ends_with(p, own)) ++below;
              }
              if (below > 0) {
                reasons.push_back(reason(ReasonCode::official_cleanup_only, ReasonEffect::review,
                                         "also purges " + std::to_string(below) +
                                             " project(s) in folders below this one"));
              }
            }
          }
          add_claude_sessions(*j, t.path, reasons);
          reasons.push_back(reason(ReasonCode::official_cleanup_only, ReasonEffect::review,
                                   "runs `claude purge`: transcripts, memory and history of this project are deleted "
                                   "and cannot be resumed"));
          Assessment a = finish_claude(t.path, core::OperationKind::delete_session, std::move(reasons),
                                       j->context.now_ms);
          Method method{Method::OfficialCommand{{claude_.string(), "purge", "--yes", "--", t.path.string()}, {}}};
          return {target, std::move(a), std::move(method), std::nullopt};
        } else if constexpr (std::is_same_v<T, Target::ClaudeArchive>) {
          auto j = judge();
          std::vector<Reason> reasons;
          add_unverified_claude(j->context, reasons);
          if (!archive_dir_) {
            reasons.push_back(
                reason(ReasonCode::missing_evidence, ReasonEffect::unknown, "there is no place to keep the archive"));
          }
          auto entries = archive::entries(t.history);
          if (!entries) {
            reasons.push_back(reason(ReasonCode::missing_evidence, ReasonEffect::unknown,
                                     "its history can't be read: " + entries.error().message()));
          } else {
            auto files = archive::files(t.history, *entries);
            if (!files) {
              reasons.push_back(reason(ReasonCode::missing_evidence, ReasonEffect::unknown,
                                       "its history can't be read: " + files.error().message()));
            } else if (files->empty()) {
              reasons.push_back(reason(ReasonCode::missing_evidence, ReasonEffect::unknown,
                                       "there are no conversations to archive"));
            }
          }
          add_claude_sessions(*j, t.path, reasons);
          reasons.push_back(reason(ReasonCode::official_cleanup_only, ReasonEffect::review,
                                   "conversations are packed into an archive in Quorvel's folder, checked, then moved "
                                   "to the Trash; memory stays; `claude --resume` can't open them until they are put "
                                   "back"));
          Assessment a = finish_claude(t.path, core::OperationKind::archive_sessions, std::move(reasons),
                                       j->context.now_ms);
          return {target, std::move(a), Method{Method::ArchiveSessions{archive_dir_.value_or(fs::path())}},
                  std::nullopt};
        } else if constexpr (std::is_same_v<T, Target::Cache>) {
          Measured size = measure(t.path, clone_aware);
          auto j = judge();
          Assessment a = safety::cache::assess_cache_cleanup(j->context, context_.home, t.path, size.ptr());
          return {target, std::move(a), remove_folder(disposal), size.freeable()};
        } else if constexpr (std::is_same_v<T, Target::Leftover>) {
          const std::optional<adapters::Leftover> record = adapters::leftover_at(context_, adapters_, t.path);
          Measured size = measure(t.path, clone_aware);
          Assessment a;
          if (record) {
            auto j = judge();
            a = safety::leftover::assess_leftover_cleanup(j->context, *record, size.ptr());
          } else {
            a.target = t.path;
            a.operation = core::OperationKind::clean_artifact;
            a.risk = RiskClass::blocked;
            a.evidence_at_ms = core::time::now_ms();
            a.reasons.push_back(reason(ReasonCode::agent_gone, ReasonEffect::block,
                                       "no longer left behind: its agent is on this Mac again"));
          }
          return {target, std::move(a), remove_folder(disposal), size.freeable()};
        } else if constexpr (std::is_same_v<T, Target::Process>) {
          const std::optional<core::Process> live =
              t.candidate.pid <= 0x7fffffffu ? core::process::read(static_cast<std::int32_t>(t.candidate.pid))
                                             : std::nullopt;
          auto j = judge();
          Assessment a = safety::process::assess_process_stop(j->context, t.candidate, live);
          return {target, std::move(a), Method{Method::StopProcess{t.candidate.pid, t.candidate.started_at_ms}},
                  std::nullopt};
        } else if constexpr (std::is_same_v<T, Target::Emulator>) {
          Measured size = measure(t.path, clone_aware);
          auto j = judge();
          Assessment a = devices::cleanup::assess_emulator_cleanup(j->context, t.path, size.ptr());
          return {target, std::move(a), remove_folder(disposal), size.freeable()};
        } else {
          static_assert(std::is_same_v<T, Target::Tool>);
          core::CancellationToken token;
          std::optional<tools::ToolEntry> fresh = tools::refresh(t.entry, token);
          if (!fresh) {
            Assessment a;
            a.target = t.path;
            a.operation = core::OperationKind::run_tool_command;
            a.risk = RiskClass::unknown;
            a.evidence_at_ms = core::time::now_ms();
            a.reasons.push_back(reason(ReasonCode::missing_evidence, ReasonEffect::unknown,
                                       "it is no longer there, or the tool could not be asked"));
            return {target, std::move(a), Method{Method::OfficialCommand{}}, std::nullopt};
          }
          std::optional<tools::ToolEntry::Commands> commands = fresh->commands();
          Assessment a = fresh->assessment;
          Method::OfficialCommand command;
          if (!commands || commands->empty()) {
            a.reasons.push_back(reason(ReasonCode::missing_evidence, ReasonEffect::block,
                                       "nothing to run: shown only, or the program is not in a known place"));
            a.risk = RiskClass::blocked;
          } else {
            command.argv = std::move(commands->front());
            command.then.assign(std::make_move_iterator(commands->begin() + 1),
                                std::make_move_iterator(commands->end()));
          }
          Target::Tool refreshed{t.path, std::move(*fresh)};
          return {Target{std::move(refreshed)}, std::move(a), Method{std::move(command)}, std::nullopt};
        }
      },
      target.value);
}

}  // namespace quorvel::executor::plan
