// The verifier: each target kind re-read, judged by its safety assessment, and given its method.

#include "judge.h"
#include "repository_looks.h"
#include "same_path.h"
#include "quorvel/executor/verifier.h"

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <utility>

#include "quorvel/adapters/activity.h"
#include "quorvel/adapters/adapter_list.h"
#include "quorvel/adapters/claude.h"
#include "quorvel/core/cancel.h"
#include "quorvel/core/git/inspect.h"
#include "quorvel/core/par.h"
#include "quorvel/core/path.h"
#include "quorvel/core/time.h"
#include "quorvel/executor/archive.h"
#include "quorvel/executor/prune.h"
#include "quorvel/executor/purge.h"
#include "quorvel/safety/artifact.h"
#include "quorvel/safety/artifact_git.h"
#include "quorvel/safety/cache.h"
#include "quorvel/safety/checks.h"
#include "quorvel/safety/context.h"
#include "quorvel/devices/cleanup.h"
#include "quorvel/devices/version_use.h"
#include "quorvel/safety/leftover.h"
#include "quorvel/safety/process.h"
#include "quorvel/core/platform_words.h"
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

// How long one process snapshot serves the checks of a run of actions.
constexpr std::int64_t kRunSnapshotMs = 1000;

struct Verifier::Table {
  std::mutex mutex;
  std::shared_ptr<const core::ProcessTable> table;
  // The planning run's one judge over that table, made on first need.
  std::shared_ptr<const Judge> judge;
  // The worktrees looked at again during the planning run, by repository and path: the items of
  // one worktree share one discovery and one inspection instead of one each.
  std::map<std::pair<fs::path, fs::path>, std::shared_future<std::optional<core::DiscoveredWorktree>>> worktrees;
  // The records of worktrees whose folders are gone, read once per repository during the planning
  // run: each gone worktree picked weighs the others' records from this one reading.
  std::map<fs::path, std::shared_future<std::vector<core::DiscoveredWorktree>>> gone;
  // The stale entries git's dry run names, asked once per repository during the planning run.
  std::map<fs::path, std::shared_future<std::optional<std::vector<std::string>>>> prunable;

  // While a planning run is under way, the answer of `read` for `key`: read by the first asker,
  // whom the others wait for. Outside one, an empty future: the caller reads for itself.
  template <class Key, class T, class Read>
  std::shared_future<T> once(std::map<Key, std::shared_future<T>>& slots, const Key& key, Read&& read) {
    std::promise<T> mine;
    std::shared_future<T> answer;
    {
      std::lock_guard lock(mutex);
      if (table == nullptr) return answer;
      auto [at, added] = slots.try_emplace(key);
      if (!added) return at->second;
      answer = at->second = mine.get_future().share();
    }
    try {
      mine.set_value(read());
    } catch (...) {
      mine.set_exception(std::current_exception());
    }
    return answer;
  }
  // `once`'s answer when `shared` and a planning run is under way, else `read`'s own.
  template <class Key, class T, class Read>
  T read_once(std::map<Key, std::shared_future<T>>& slots, const Key& key, bool shared, Read&& read) {
    if (shared) {
      if (auto answer = once(slots, key, read); answer.valid()) return answer.get();
    }
    return read();
  }
  // Whether a run of actions is under way, and the judge its checks share while it is fresh.
  bool running = false;
  std::shared_ptr<const Judge> run_judge;
  std::int64_t run_judged_at_ms = 0;
  // What the last planning run or run of actions learnt of each repository about its build
  // folders; kept for the next one, which takes what still serves.
  std::shared_ptr<RepositoryLooks> looks;
  // What the scan read of each worktree's status, and git's settings outside the repositories,
  // until the first run of actions begins.
  std::shared_ptr<const core::git::StatusesSeen> scan_statuses;
  std::optional<core::git::config_files::Outside> scan_outside;
};

namespace {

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

// How `claude purge --dry-run` bears on the purge: unknown when it could not list what it would
// delete, a review when it would also purge projects in folders below `project`.
void add_purge_preview(const std::optional<std::string>& preview, const fs::path& project,
                       std::vector<Reason>& reasons) {
  if (!preview) {
    reasons.push_back(reason(ReasonCode::missing_evidence, ReasonEffect::unknown,
                             "`claude purge --dry-run` could not list what would be deleted"));
    return;
  }
  const std::vector<std::string> listed = purge_preview_paths(*preview);
  if (listed.empty()) {
    reasons.push_back(reason(ReasonCode::missing_evidence, ReasonEffect::info, "claude purge found nothing to delete"));
    return;
  }
  const std::string own = claude_folder_name(project);
  std::size_t below = 0;
  for (const std::string& p : listed) {
    if (p.find("/.claude/projects/") != std::string::npos && !ends_with(p, own)) ++below;
  }
  if (below > 0) {
    reasons.push_back(reason(ReasonCode::official_cleanup_only, ReasonEffect::review,
                             "also purges " + std::to_string(below) + " project(s) in folders below this one"));
  }
}

// Whether the conversations in `history` can be archived: an unknown when there is no place to
// keep the archive, when the history can't be read, or when it holds no conversation.
void add_archive_readiness(bool has_archive_dir, const fs::path& history, std::vector<Reason>& reasons) {
  if (!has_archive_dir) {
    reasons.push_back(
        reason(ReasonCode::missing_evidence, ReasonEffect::unknown, "there is no place to keep the archive"));
  }
  auto entries = archive::entries(history);
  if (!entries) {
    reasons.push_back(reason(ReasonCode::missing_evidence, ReasonEffect::unknown,
                             "its history can't be read: " + entries.error().message()));
    return;
  }
  auto files = archive::files(history, *entries);
  if (!files) {
    reasons.push_back(reason(ReasonCode::missing_evidence, ReasonEffect::unknown,
                             "its history can't be read: " + files.error().message()));
  } else if (files->empty()) {
    reasons.push_back(
        reason(ReasonCode::missing_evidence, ReasonEffect::unknown, "there are no conversations to archive"));
  }
}

// The verdict on a worktree by its link state: pruned when its folder is gone (weighing the
// records `pruned_with` that the prune drops with it), repaired when its link back is broken,
// removed otherwise.
Assessment assess_worktree(const safety::SafetyContext& context, const core::DiscoveredWorktree& worktree,
                           const std::vector<core::DiscoveredWorktree>& pruned_with) {
  switch (worktree.worktree.link_state) {
    case core::LinkState::missing_directory:
      return safety::worktree::assess_prune(context, worktree, pruned_with);
    case core::LinkState::broken_backlink:
      return safety::worktree::assess_repair(context, worktree);
    case core::LinkState::unregistered:
    case core::LinkState::healthy:
    case core::LinkState::missing_repository:
      return safety::worktree::assess_worktree_removal(context, worktree);
  }
  return Assessment{};
}

// The lock Claude Code left on the worktree when it is stale, for the removal to lift; none for
// any other lock or none at all.
std::optional<std::string> stale_claude_lock(const core::Worktree& wt) {
  if (wt.locked && adapters::is_claude_lock_reason(*wt.locked) && adapters::claude_lock_is_stale(*wt.locked).stale) {
    return *wt.locked;
  }
  return std::nullopt;
}

// How the worktree is dealt with, by its link state: git prunes its stale entry (with the
// entries `prunable` says a prune would take now), repairs its link, or removes it; a folder git
// doesn't list is removed as a folder.
Method worktree_method(const core::Worktree& wt, Disposal disposal,
                       const std::function<std::optional<std::vector<std::string>>(const fs::path&)>& prunable) {
  const fs::path repository = wt.repository.value_or(fs::path());
  switch (wt.link_state) {
    case core::LinkState::missing_directory:
      return Method{Method::GitWorktreePrune{repository, prunable(repository).value_or(std::vector<std::string>{})}};
    case core::LinkState::broken_backlink:
      return Method{Method::GitWorktreeRepair{repository}};
    case core::LinkState::unregistered:
      return remove_folder(disposal);
    case core::LinkState::healthy:
    case core::LinkState::missing_repository:
      return Method{Method::GitWorktreeRemove{repository, stale_claude_lock(wt)}};
  }
  return Method{};
}

// The verdict on a leftover whose agent is installed again: it is no longer left behind.
Assessment leftover_gone(const fs::path& path) {
  Assessment a;
  a.target = path;
  a.operation = core::OperationKind::clean_artifact;
  a.risk = RiskClass::blocked;
  a.evidence_at_ms = core::time::now_ms();
  a.reasons.push_back(reason(ReasonCode::agent_gone, ReasonEffect::block,
                             "no longer left behind: its agent is on " QUORVEL_THIS_COMPUTER " again"));
  return a;
}

// The verdict on a tool's item that can't be looked at again.
Assessment tool_item_gone(const fs::path& path) {
  Assessment a;
  a.target = path;
  a.operation = core::OperationKind::run_tool_command;
  a.risk = RiskClass::unknown;
  a.evidence_at_ms = core::time::now_ms();
  a.reasons.push_back(reason(ReasonCode::missing_evidence, ReasonEffect::unknown,
                             "it is no longer there, or the tool could not be asked"));
  return a;
}

// The tool's commands as the one to run and those run after it. Without any, `a` is blocked:
// the item is only shown, or its program is not in a known place.
Method::OfficialCommand tool_command(std::optional<tools::ToolEntry::Commands> commands, Assessment& a) {
  Method::OfficialCommand command;
  if (!commands || commands->empty()) {
    a.reasons.push_back(reason(ReasonCode::missing_evidence, ReasonEffect::block,
                               "nothing to run: shown only, or the program is not in a known place"));
    a.risk = RiskClass::blocked;
    return command;
  }
  command.argv = std::move(commands->front());
  command.then.assign(std::make_move_iterator(commands->begin() + 1), std::make_move_iterator(commands->end()));
  return command;
}

}  // namespace

// One `assess_sized` call: the target looked at again, judged by its run's judge or one made now,
// and given its method; one step per kind of target. Borrows the verifier and the target. Never
// fails: what can't be read lowers the verdict.
class Verifier::SizedCheck {
 public:
  SizedCheck(const Verifier& verifier, const Target& target, Disposal disposal, bool clone_aware)
      : v_(verifier), target_(target), disposal_(disposal), clone_aware_(clone_aware) {}

  Assessed operator()(const Target::Artifact& t) const {
    Target::Artifact fresh = t;
    // While planning, the folders of one worktree share its status and one git question for the
    // rest; during a run, one git question per repository until it changes; a check on its own
    // asks git about its folder alone.
    std::shared_ptr<safety::artifact::GitAnswers> answers;
    if (fresh.enclosing) answers = reread_enclosing(fresh);
    Measured size = measure(fresh.path, clone_aware_);
    auto j = judge();
    Assessment a = safety::artifact::assess_artifact_cleanup(
        j->context, fresh.path, fresh.enclosing ? &*fresh.enclosing : nullptr, size.ptr(), answers.get());
    // The folder keeps no copy of its worktree's status: nothing after the assessment reads it.
    if (fresh.enclosing) fresh.enclosing->worktree.git.reset();
    return {Target{std::move(fresh)}, std::move(a), remove_folder(disposal_), size.freeable()};
  }

  Assessed operator()(const Target::Scratch& t) const {
    auto j = judge();
    const std::optional<fs::path> store = adapters::scratch_store_of(v_.context_, v_.adapters_, t.path);
    return {target_, safety::store::assess_scratch_cleanup(j->context, t.path, store), remove_folder(disposal_),
            std::nullopt};
  }

  Assessed operator()(const Target::Worktree& t) const {
    Target::Worktree fresh{reread(t.worktree)};
    std::vector<core::DiscoveredWorktree> pruned_with;
    if (fresh.worktree.worktree.link_state == core::LinkState::missing_directory) {
      pruned_with = v_.records_pruned_with(fresh.worktree, clone_aware_);
    }
    auto j = judge();
    Assessment a = assess_worktree(j->context, fresh.worktree, pruned_with);
    Method method = worktree_method(fresh.worktree.worktree, disposal_,
                                    [&](const fs::path& repository) { return v_.prunable(repository, clone_aware_); });
    return {Target{std::move(fresh)}, std::move(a), std::move(method), std::nullopt};
  }

  // Claude Code's own purge, judged by what its dry run lists and the sessions in the project.
  Assessed operator()(const Target::ClaudeProject& t) const {
    const std::optional<std::string> preview = claude_purge_preview(v_.claude_, t.path);
    auto j = judge();
    std::vector<Reason> reasons;
    add_unverified_claude(j->context, reasons);
    add_purge_preview(preview, t.path, reasons);
    add_claude_sessions(*j, t.path, reasons);
    reasons.push_back(reason(ReasonCode::official_cleanup_only, ReasonEffect::review,
                             "runs `claude purge`: transcripts, memory and history of this project are deleted "
                             "and cannot be resumed"));
    Assessment a = finish_claude(t.path, core::OperationKind::delete_session, std::move(reasons), j->context.now_ms);
    Method method{Method::OfficialCommand{{v_.claude_.string(), "purge", "--yes", "--", t.path.string()}, {}}};
    return {target_, std::move(a), std::move(method), std::nullopt};
  }

  // The project's conversations packed into an archive, judged by whether they can be and by
  // the sessions in the project.
  Assessed operator()(const Target::ClaudeArchive& t) const {
    auto j = judge();
    std::vector<Reason> reasons;
    add_unverified_claude(j->context, reasons);
    add_archive_readiness(v_.archive_dir_.has_value(), t.history, reasons);
    add_claude_sessions(*j, t.path, reasons);
    reasons.push_back(reason(ReasonCode::official_cleanup_only, ReasonEffect::review,
                             "conversations are packed into an archive in Quorvel's folder, checked, then moved "
                             "to the Trash; memory stays; `claude --resume` can't open them until they are put "
                             "back"));
    Assessment a =
        finish_claude(t.path, core::OperationKind::archive_sessions, std::move(reasons), j->context.now_ms);
    return {target_, std::move(a), Method{Method::ArchiveSessions{v_.archive_dir_.value_or(fs::path())}},
            std::nullopt};
  }

  Assessed operator()(const Target::Cache& t) const {
    Measured size = measure(t.path, clone_aware_);
    auto j = judge();
    Assessment a = safety::cache::assess_cache_cleanup(j->context, v_.context_.home, t.path, size.ptr());
    return {target_, std::move(a), remove_folder(disposal_), size.freeable()};
  }

  // A leftover is judged only while its agent is still gone; the record is read again first.
  Assessed operator()(const Target::Leftover& t) const {
    const std::optional<adapters::Leftover> record = adapters::leftover_at(v_.context_, v_.adapters_, t.path);
    Measured size = measure(t.path, clone_aware_);
    Assessment a;
    if (record) {
      auto j = judge();
      a = safety::leftover::assess_leftover_cleanup(j->context, *record, size.ptr());
    } else {
      a = leftover_gone(t.path);
    }
    return {target_, std::move(a), remove_folder(disposal_), size.freeable()};
  }

  Assessed operator()(const Target::Process& t) const {
    const std::optional<core::Process> live =
        t.candidate.pid <= 0x7fffffffu ? core::process::read(static_cast<std::int32_t>(t.candidate.pid))
                                       : std::nullopt;
    auto j = judge();
    Assessment a = safety::process::assess_process_stop(j->context, t.candidate, live);
    return {target_, std::move(a), Method{Method::StopProcess{t.candidate.pid, t.candidate.started_at_ms}},
            std::nullopt};
  }

  Assessed operator()(const Target::Emulator& t) const {
    Measured size = measure(t.path, clone_aware_);
    auto j = judge();
    Assessment a = devices::cleanup::assess_emulator_cleanup(j->context, t.path, size.ptr());
    return {target_, std::move(a), remove_folder(disposal_), size.freeable()};
  }

  // The tool is asked about its item again; its own assessment and commands stand.
  Assessed operator()(const Target::Tool& t) const {
    core::CancellationToken token;
    std::optional<tools::ToolEntry> fresh = tools::refresh(t.entry, token);
    if (!fresh) return {target_, tool_item_gone(t.path), Method{Method::OfficialCommand{}}, std::nullopt};
    std::optional<tools::ToolEntry::Commands> commands = fresh->commands();
    Assessment a = fresh->assessment;
    Method::OfficialCommand command = tool_command(std::move(commands), a);
    Target::Tool refreshed{t.path, std::move(*fresh)};
    return {Target{std::move(refreshed)}, std::move(a), Method{std::move(command)}, std::nullopt};
  }

 private:
  // The judge of a planning run or of a run of actions, or else one made now over a fresh
  // process snapshot.
  std::shared_ptr<const Judge> judge() const { return v_.judge(); }

  // A worktree looked at again; when that fails, planning keeps the record it was given, while
  // the check before acting drops its git state: what git would delete now is unknown.
  core::DiscoveredWorktree reread(core::DiscoveredWorktree worktree) const {
    if (auto fresh = clone_aware_ ? v_.refresh_worktree_once(worktree) : v_.refresh_worktree(worktree)) {
      return std::move(*fresh);
    }
    if (!clone_aware_) worktree.worktree.git.reset();
    return worktree;
  }

  // The build folder's worktree looked at again, as `reread` does, and git's answers about the
  // folder where a planning run or a run of actions shares them.
  std::shared_ptr<safety::artifact::GitAnswers> reread_enclosing(Target::Artifact& artifact) const {
    core::DiscoveredWorktree& enclosing = *artifact.enclosing;
    const std::shared_ptr<RepositoryLooks> looks = v_.repository_looks(clone_aware_);
    if (!looks) {
      enclosing = reread(std::move(enclosing));
      return nullptr;
    }
    if (auto look = looks->enclosing(enclosing, artifact.path)) {
      enclosing = std::move(look->worktree);
      return std::move(look->answers);
    }
    if (!clone_aware_) enclosing.worktree.git.reset();
    return nullptr;
  }

  const Verifier& v_;
  const Target& target_;
  const Disposal disposal_;
  const bool clone_aware_;
};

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

Verifier Verifier::with_scan_statuses(core::git::StatusesSeen statuses,
                                      std::optional<core::git::config_files::Outside> outside) && {
  table_->scan_statuses = std::make_shared<const core::git::StatusesSeen>(std::move(statuses));
  table_->scan_outside = std::move(outside);
  return std::move(*this);
}

namespace {

std::vector<const Target*> targets_of(const std::vector<Request>& requests) {
  std::vector<const Target*> out;
  for (const Request& r : requests) out.push_back(&r.target);
  return out;
}

std::vector<const Target*> targets_of(const std::vector<PlannedAction>& actions) {
  std::vector<const Target*> out;
  for (const PlannedAction& a : actions) out.push_back(&a.target);
  return out;
}

}  // namespace

void Verifier::set_planning_table(std::shared_ptr<const core::ProcessTable> table,
                                  const std::vector<Request>& requests) const {
  std::shared_ptr<RepositoryLooks> earlier;
  std::shared_ptr<const core::git::StatusesSeen> statuses;
  std::optional<core::git::config_files::Outside> outside;
  {
    std::lock_guard lock(table_->mutex);
    earlier = table_->looks;
    statuses = table_->scan_statuses;
    outside = table_->scan_outside;
  }
  auto looks = std::make_shared<RepositoryLooks>(targets_of(requests), scope_, earlier.get(), std::move(statuses),
                                                 outside);
  std::lock_guard lock(table_->mutex);
  table_->table = std::move(table);
  table_->judge.reset();
  table_->looks = std::move(looks);
}

void Verifier::clear_planning_table() const {
  std::lock_guard lock(table_->mutex);
  table_->table.reset();
  table_->judge.reset();
  table_->worktrees.clear();
  table_->gone.clear();
  table_->prunable.clear();
}

void Verifier::begin_run(const std::vector<PlannedAction>& actions) const {
  std::shared_ptr<RepositoryLooks> earlier;
  {
    std::lock_guard lock(table_->mutex);
    earlier = table_->looks;
  }
  auto looks = std::make_shared<RepositoryLooks>(targets_of(actions), scope_, earlier.get());
  std::lock_guard lock(table_->mutex);
  table_->running = true;
  table_->run_judge.reset();
  table_->looks = std::move(looks);
  // Older than what the plan learnt: a plan revised later asks git itself.
  table_->scan_statuses.reset();
}

void Verifier::end_run() const {
  std::lock_guard lock(table_->mutex);
  table_->running = false;
  table_->run_judge.reset();
}

std::shared_ptr<RepositoryLooks> Verifier::repository_looks(bool planning) const {
  std::lock_guard lock(table_->mutex);
  const bool under_way = planning ? table_->table != nullptr : table_->running;
  return under_way ? table_->looks : nullptr;
}

std::shared_ptr<const Judge> Verifier::make_judge(std::shared_ptr<const core::ProcessTable> table, bool look_now) const {
  return std::make_shared<const Judge>(std::move(table), context_, adapters_, scope_, protections_, known_git_dirs_,
                                       look_now);
}

std::shared_ptr<const Judge> Verifier::judge() const {
  {
    std::lock_guard lock(table_->mutex);
    // A planning run's judge is made once over its snapshot, by the first assessment that needs
    // it; the others wait for it under the lock.
    if (table_->table) {
      if (!table_->judge) table_->judge = make_judge(table_->table);
      return table_->judge;
    }
    // A run's checks share one while it is younger than kRunSnapshotMs, each check still looking
    // at the processes that bear on its own folder at the time it runs; a clock that went back
    // counts as too old as well.
    if (table_->running) {
      const std::int64_t now = core::time::now_ms();
      if (!table_->run_judge || now < table_->run_judged_at_ms || now - table_->run_judged_at_ms >= kRunSnapshotMs) {
        table_->run_judge = make_judge(snapshot_now(), true);
        table_->run_judged_at_ms = core::time::now_ms();
      }
      return table_->run_judge;
    }
  }
  return make_judge(snapshot_now());
}

std::optional<core::DiscoveredWorktree> Verifier::refresh_worktree(const core::DiscoveredWorktree& worktree,
                                                                   std::optional<core::git::inspect::StatusPaths>* status) const {
  if (!worktree.worktree.repository) return std::nullopt;
  core::DiscoveryOptions options = core::DiscoveryOptions::defaults();
  options.max_depth = 0;
  core::CancellationToken token;
  auto found = core::git::discovery::discover({*worktree.worktree.repository, worktree.worktree.path}, scope_, options,
                                              token);
  if (!found) return std::nullopt;
  // A folder a copy of its repository lists too is looked at as the repository it was planned for
  // lists it.
  std::stable_partition(found->worktrees.begin(), found->worktrees.end(), [&](const core::DiscoveredWorktree& w) {
    return w.worktree.repository && same_path(*w.worktree.repository, *worktree.worktree.repository);
  });
  for (core::DiscoveredWorktree& fresh : found->worktrees) {
    if (!same_path(fresh.worktree.path, worktree.worktree.path)) continue;
    core::git::inspect::Notes notes;
    auto inspected = core::git::inspect::inspect_worktree(fresh, token, nullptr, status ? &notes : nullptr);
    fresh.worktree.git = inspected ? std::move(*inspected) : std::nullopt;
    if (status && fresh.worktree.git) *status = std::move(notes.status);
    fresh.worktree.attributions = worktree.worktree.attributions;
    return std::move(fresh);
  }
  return std::nullopt;
}

std::vector<core::DiscoveredWorktree> Verifier::gone_records(const fs::path& repository) const {
  std::vector<core::DiscoveredWorktree> records;
  core::DiscoveryOptions options = core::DiscoveryOptions::defaults();
  options.max_depth = 0;
  core::CancellationToken token;
  auto found = core::git::discovery::discover({repository}, scope_, options, token);
  if (!found) return records;
  for (core::DiscoveredWorktree& w : found->worktrees) {
    if (w.worktree.link_state == core::LinkState::missing_directory) records.push_back(std::move(w));
  }
  // One walk of the repository's history answers for every record's HEAD.
  core::git::inspect::SharedReads shared(records, found->repositories);
  for (core::DiscoveredWorktree& w : records) {
    auto inspected = core::git::inspect::inspect_worktree(w, token, &shared);
    w.worktree.git = inspected ? std::move(*inspected) : std::nullopt;
  }
  return records;
}

std::vector<core::DiscoveredWorktree> Verifier::records_pruned_with(const core::DiscoveredWorktree& worktree,
                                                                    bool planning) const {
  std::vector<core::DiscoveredWorktree> records;
  if (!worktree.worktree.repository) return records;
  const fs::path& repository = *worktree.worktree.repository;
  for (core::DiscoveredWorktree& w :
       table_->read_once(table_->gone, repository, planning, [&] { return gone_records(repository); })) {
    if (same_path(w.worktree.path, worktree.worktree.path)) continue;
    if (!w.common_dir || !worktree.common_dir || !same_path(*w.common_dir, *worktree.common_dir)) continue;
    records.push_back(std::move(w));
  }
  return records;
}

std::optional<std::vector<std::string>> Verifier::prunable(const fs::path& repository, bool planning) const {
  return table_->read_once(table_->prunable, repository, planning, [&] { return prune_candidates(repository); });
}

std::optional<core::DiscoveredWorktree> Verifier::refresh_worktree_once(const core::DiscoveredWorktree& worktree) const {
  if (!worktree.worktree.repository) return std::nullopt;
  const auto look = table_->once(table_->worktrees, std::pair{*worktree.worktree.repository, worktree.worktree.path},
                                 [&] { return refresh_worktree(worktree); });
  // Outside a planning run every look is its own.
  if (!look.valid()) return refresh_worktree(worktree);
  std::optional<core::DiscoveredWorktree> fresh = look.get();
  if (fresh) fresh->worktree.attributions = worktree.worktree.attributions;
  return fresh;
}

Assessed Verifier::assess_sized(const Target& target, Disposal disposal, bool clone_aware) const {
  return std::visit(SizedCheck(*this, target, disposal, clone_aware), target.value);
}

}  // namespace quorvel::executor::plan
