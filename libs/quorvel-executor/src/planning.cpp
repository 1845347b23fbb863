// Planning and plan revision, the user's Trash folder and the same-volume test.

#include "same_path.h"
#include "quorvel/executor/planning.h"

#include <compare>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "quorvel/adapters/util.h"
#include "quorvel/core/cancel.h"
#include "quorvel/core/fs_identity.h"
#include "quorvel/core/par.h"
#include "quorvel/core/path.h"
#include "quorvel/core/process.h"
#include "quorvel/core/size.h"
#include "quorvel/core/text.h"
#include "quorvel/executor/archive.h"
#include "quorvel/executor/purge.h"

namespace quorvel::executor::plan {

namespace fs = std::filesystem;

namespace {

// Places where removable or network volumes are mounted; a worktree there may only be away.
constexpr std::string_view kExternalMounts[] = {"/Volumes/", "/media/", "/run/media/", "/mnt/"};

bool on_external_volume(std::string_view gitdir) {
  for (std::string_view prefix : kExternalMounts) {
    if (gitdir.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

Excluded exclude(Assessed&& assessed, std::string_view reason) {
  return Excluded{std::move(assessed.target), std::move(assessed.assessment), std::string(reason)};
}

// What tells one thing asked for from another: the same kind of target at the same path (compared
// component by component), and for a process the same process, for a tool item the same item. A
// path alone would let the archive of a Claude Code project keep its earlier purge, or the
// deletion of one branch keep another's. Keys order, so a selection of thousands is matched in
// n log n rather than pair by pair.
struct TargetKey {
  std::size_t kind = 0;
  std::vector<std::string> components;
  std::uint32_t pid = 0;
  std::int64_t started_at_ms = 0;
  std::string tool_id;

  auto operator<=>(const TargetKey&) const = default;
};

TargetKey target_key(const Target& target) {
  TargetKey key{target.value.index(), core::path::components(target.path()), 0, 0, {}};
  if (const auto* process = target.as<Target::Process>()) {
    key.pid = process->candidate.pid;
    key.started_at_ms = process->candidate.started_at_ms;
  }
  if (const auto* tool = target.as<Target::Tool>()) key.tool_id = tool->entry.id;
  return key;
}

// The first request for each target, in request order: a pick sent many times is judged,
// measured and planned once, so it is neither counted twice in the saving nor journalled twice.
// Kept in place: a selection of thousands is not held twice.
std::vector<Request> distinct(std::vector<Request> requests) {
  std::set<TargetKey> seen;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (!seen.insert(target_key(requests[i].target)).second) continue;
    if (kept != i) requests[kept] = std::move(requests[i]);
    ++kept;
  }
  requests.erase(requests.begin() + static_cast<std::ptrdiff_t>(kept), requests.end());
  return requests;
}

// The index of the first item of `items` for each target.
template <class Item>
std::map<TargetKey, std::size_t> first_of_each(const std::vector<Item>& items) {
  std::map<TargetKey, std::size_t> index;
  for (std::size_t i = 0; i < items.size(); ++i) index.emplace(target_key(items[i].target), i);
  return index;
}

// Whether the action takes its target's whole folder away: a folder removal or a worktree removal.
bool removes_folder(const Method& method) {
  return method.kind() == Method::Kind::remove_folder || method.kind() == Method::Kind::git_worktree_remove;
}

// The removals that lie inside the folder of another removal of the plan: that one takes them
// with it. Carried out first, such a folder would change the outer one under the plan and make
// it refuse; counted beside it, its bytes would count twice.
std::vector<bool> covered_removals(const std::vector<PlannedAction>& actions) {
  std::set<std::vector<std::string>> outer;
  for (const PlannedAction& action : actions) {
    if (removes_folder(action.method)) outer.insert(core::path::components(action.target.path()));
  }
  std::vector<bool> covered(actions.size(), false);
  for (std::size_t i = 0; i < actions.size(); ++i) {
    if (!removes_folder(actions[i].method)) continue;
    std::vector<std::string> above = core::path::components(actions[i].target.path());
    while (above.size() > 1 && !covered[i]) {
      above.pop_back();
      covered[i] = outer.contains(above);
    }
  }
  return covered;
}

// One slot per request, filled with its decision.
using Decided = std::vector<std::optional<Decision>>;

// 0, 1, ... count - 1.
std::vector<std::size_t> every_slot(std::size_t count) {
  std::vector<std::size_t> slots(count);
  for (std::size_t k = 0; k < count; ++k) slots[k] = k;
  return slots;
}

// Plans `requests` into `decided`, from `slots[k]` on for request k, all judged against one
// process snapshot. Each decision is written straight into its slot, so a plan of thousands of
// items is held once while it is made, not once per step of the map.
void plan_into(const Verifier& verifier, std::vector<Request> requests, Decided& decided,
               const std::vector<std::size_t>& slots) {
  if (requests.empty()) return;
  verifier.set_planning_table(
      std::make_shared<const core::ProcessTable>(core::ProcessTable::snapshot(core::SnapshotOptions::defaults())),
      requests);
  // The table is cleared however planning ends.
  struct Clear {
    const Verifier& v;
    ~Clear() { v.clear_planning_table(); }
  } clear{verifier};
  std::vector<std::size_t> order = every_slot(requests.size());
  // Each worker writes only the slot of the request it took; joining the workers orders the
  // writes before they are read.
  (void)core::par::par_map(std::move(order), core::par::workers(), [&](std::size_t k) {
    decided[slots[k]].emplace(plan_one(verifier, std::move(requests[k])));
    return true;
  });
}

// Plans every request, each into its own slot.
Decided plan_every(const Verifier& verifier, std::vector<Request> requests) {
  Decided decided(requests.size());
  const std::vector<std::size_t> slots = every_slot(requests.size());
  plan_into(verifier, std::move(requests), decided, slots);
  return decided;
}

// Keeps the first prune of each repository and the outermost of nested removals; the others go
// from the plan altogether. Every slot is filled.
Plan split(Decided decided) {
  Plan plan;
  std::size_t planned = 0;
  for (const std::optional<Decision>& d : decided) planned += std::holds_alternative<PlannedAction>(*d) ? 1 : 0;
  plan.actions.reserve(planned);
  plan.excluded.reserve(decided.size() - planned);
  std::vector<fs::path> pruned;
  for (std::optional<Decision>& slot : decided) {
    Decision& d = *slot;
    if (auto* excluded = std::get_if<Excluded>(&d)) {
      plan.excluded.push_back(std::move(*excluded));
      continue;
    }
    PlannedAction& action = std::get<PlannedAction>(d);
    if (const auto* prune = action.method.as<Method::GitWorktreePrune>()) {
      bool seen = false;
      for (const fs::path& repo : pruned) seen = seen || same_path(repo, prune->repository);
      if (seen) continue;
      pruned.push_back(prune->repository);
    }
    plan.actions.push_back(std::move(action));
  }
  const std::vector<bool> covered = covered_removals(plan.actions);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < plan.actions.size(); ++i) {
    if (covered[i]) continue;
    if (kept != i) plan.actions[kept] = std::move(plan.actions[i]);
    ++kept;
  }
  plan.actions.resize(kept);
  return plan;
}

// The action itself, or its exclusion when the journal could not hold its record.
Decision recordable(PlannedAction action) {
  auto record = action.journal_record();
  if (record) return action;
  const core::Error& error = record.error();
  const std::string why = error.kind() == core::Error::Kind::serialization ? error.text() : error.message();
  return Excluded{std::move(action.target), std::move(action.assessment), std::string(kNotRecordable) + ": " + why};
}

std::uint64_t measure_now(const fs::path& path) {
  core::CancellationToken token;
  auto size = core::size::measure_with(path, token, core::size::CloneAware::yes);
  return size ? freeable_bytes(*size) : 0;
}

}  // namespace

fs::path trash_dir(const adapters::Context& context) {
  const fs::path data = context.env_path("XDG_DATA_HOME").value_or(context.home / ".local/share");
  return data / "Trash" / "files";
}

fs::path trash_dir(const fs::path& home) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  fs::path data = home / ".local/share";
  if (xdg != nullptr && *xdg != '\0' && fs::path(xdg).is_absolute()) data = xdg;
  return data / "Trash" / "files";
}

bool same_volume(const fs::path& a, const fs::path& b) {
  auto ia = core::fs_identity::identify(a);
  auto ib = core::fs_identity::identify(b);
  return ia && ib && ia->id.dev == ib->id.dev;
}

bool trash_reachable(const fs::path& path, const fs::path& trash) {
  // The rename follows links on the Trash side, so its nearest existing folder is resolved.
  fs::path probe = trash;
  std::error_code ec;
  for (;;) {
    fs::path resolved = fs::canonical(probe, ec);
    if (!ec) return same_volume(path, resolved);
    if (!probe.has_relative_path()) return false;
    probe = probe.parent_path();
  }
}

Decision plan_one(const Verifier& verifier, Request request) {
  Assessed assessed = verifier.assess_sized(request.target, request.disposal, true);
  switch (assessed.assessment.risk) {
    case core::RiskClass::blocked:
      return exclude(std::move(assessed), kBlocked);
    case core::RiskClass::unknown:
      return exclude(std::move(assessed), kNotEnoughEvidence);
    case core::RiskClass::review:
      if (!request.acknowledged_review) return exclude(std::move(assessed), kNotAcknowledged);
      break;
    case core::RiskClass::safe:
      break;
  }

  if (const auto* prune = assessed.method.as<Method::GitWorktreePrune>()) {
    for (const std::string& id : prune->admin_ids) {
      const auto gitdir =
          adapters::util::read_regular(prune->repository / ".git" / "worktrees" / id / "gitdir", 1 << 16);
      if (gitdir && on_external_volume(trim(*gitdir))) {
        return exclude(std::move(assessed), "pruning would also drop worktree entry " + id +
                                                ", which is on an external volume that may just be unmounted");
      }
    }
  }
  if (const auto* remove = assessed.method.as<Method::RemoveFolder>()) {
    if (remove->disposal == Disposal::trash && !trash_reachable(assessed.target.path(), trash_dir(verifier.context()))) {
      return exclude(std::move(assessed), kOtherVolume);
    }
  }

  PlannedAction action;
  action.fingerprint = verifier.fingerprint(assessed.target, assessed.method);
  if (const auto* project = assessed.target.as<Target::ClaudeProject>()) {
    if (auto preview = claude_purge_preview(verifier.claude(), project->path)) {
      action.preview = purge_preview_paths(*preview);
    }
  }
  if (assessed.freeable) {
    action.estimated_bytes = *assessed.freeable;
  } else {
    switch (assessed.method.kind()) {
      case Method::Kind::remove_folder:
      case Method::Kind::git_worktree_remove:
        action.estimated_bytes = measure_now(assessed.target.path());
        break;
      case Method::Kind::official_command:
        if (const auto* tool = assessed.target.as<Target::Tool>()) action.estimated_bytes = tool->entry.bytes;
        break;
      case Method::Kind::archive_sessions:
        if (const auto* archive = assessed.target.as<Target::ClaudeArchive>()) {
          for (const auto& file : archive_state(archive->history)) {
            action.estimated_bytes += std::get<1>(file);
          }
        }
        break;
      default:
        break;
    }
  }
  action.target = std::move(assessed.target);
  action.method = std::move(assessed.method);
  action.assessment = std::move(assessed.assessment);
  action.acknowledged_review = request.acknowledged_review;
  return recordable(std::move(action));
}

std::vector<Decision> plan_all(const Verifier& verifier, std::vector<Request> requests) {
  Decided decided = plan_every(verifier, std::move(requests));
  std::vector<Decision> decisions;
  decisions.reserve(decided.size());
  for (std::optional<Decision>& d : decided) decisions.push_back(std::move(*d));
  return decisions;
}

Plan build_plan(const Verifier& verifier, std::vector<Request> requests) {
  return split(plan_every(verifier, distinct(std::move(requests))));
}

Plan revise_plan(const Verifier& verifier, const Plan& previous, std::vector<Request> requests) {
  const fs::path trash = trash_dir(verifier.context());
  requests = distinct(std::move(requests));
  const auto earlier_actions = first_of_each(previous.actions);
  const auto earlier_exclusions = first_of_each(previous.excluded);
  Decided decided(requests.size());
  std::vector<Request> fresh;
  std::vector<std::size_t> fresh_slots;

  for (std::size_t i = 0; i < requests.size(); ++i) {
    Request& request = requests[i];
    const TargetKey key = target_key(request.target);
    if (const auto found = earlier_actions.find(key); found != earlier_actions.end()) {
      const PlannedAction& earlier = previous.actions[found->second];
      if (earlier.assessment.risk == core::RiskClass::review && !request.acknowledged_review) {
        decided[i] = Excluded{earlier.target, earlier.assessment, std::string(kNotAcknowledged)};
        continue;
      }
      Method method = earlier.method;
      if (method.as<Method::RemoveFolder>() != nullptr) method = Method{Method::RemoveFolder{request.disposal}};
      if (request.disposal == Disposal::trash && method.as<Method::RemoveFolder>() != nullptr &&
          !trash_reachable(request.target.path(), trash)) {
        decided[i] = Excluded{earlier.target, earlier.assessment, std::string(kOtherVolume)};
        continue;
      }
      PlannedAction kept = earlier;
      kept.method = std::move(method);
      kept.acknowledged_review = request.acknowledged_review;
      decided[i] = std::move(kept);
      continue;
    }

    const auto found = earlier_exclusions.find(key);
    const Excluded* left_out = found == earlier_exclusions.end() ? nullptr : &previous.excluded[found->second];
    const bool again = left_out == nullptr ||
                       (left_out->reason == kOtherVolume && request.disposal == Disposal::delete_) ||
                       (left_out->reason == kNotAcknowledged && request.acknowledged_review);
    if (!again) {
      decided[i] = *left_out;
      continue;
    }
    fresh_slots.push_back(i);
    fresh.push_back(std::move(request));
  }

  plan_into(verifier, std::move(fresh), decided, fresh_slots);
  return split(std::move(decided));
}

}  // namespace quorvel::executor::plan
