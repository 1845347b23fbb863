// Candidates, typed names, the selection and what is left out of the clean command's plan.
#include "clean/select.h"

#include <algorithm>
#include <system_error>

#include "quorvel/core/path.h"
#include "quorvel/core/text.h"

namespace quorvel::cli::clean {
namespace {

namespace fs = std::filesystem;
using executor::plan::PlannedAction;
using executor::plan::Target;
using ops::selection::ItemKind;

constexpr std::string_view kBranchPrefix = "git:branch:";

// Tests the prefix alone: whatever follows it, the text is then compared part by part and never
// looked up as a path on disk.
bool is_branch_id(std::string_view text) { return text.starts_with(kBranchPrefix); }

// The "/"-separated parts of a text, without empty and "." parts.
std::vector<std::string_view> components(std::string_view text) {
  // The parts are views into `text`, so the caller's string must outlive them. The loop runs while
  // `start <= size`, which allows one last empty part after a trailing slash, dropped like the
  // others: "a//b/./" gives "a" and "b".
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    if (!part.empty() && part != ".") out.push_back(part);
    start = end + 1;
  }
  return out;
}

void add_items(std::vector<Candidate>& out, const std::vector<scan::ItemEntry>& items, ItemKind kind) {
  for (const scan::ItemEntry& item : items) {
    out.push_back({item.path, kind, item.assessment.risk, first_concern(item.assessment)});
  }
}

// False for an empty `typed`. A typed path is resolved through the file system again for each item
// it is compared with.
bool any_names(const std::vector<std::string>& typed, const fs::path& item_path) {
  return std::any_of(typed.begin(), typed.end(), [&](const std::string& t) { return names(t, item_path); });
}

// A list of what is allowed, so a target kind not named here is held back by `keep_unattended`.
bool unattended_target(const Target& target) {
  return target.as<Target::Artifact>() || target.as<Target::Scratch>() || target.as<Target::Worktree>() ||
         target.as<Target::Cache>();
}

// Looks at the reason's code and not its effect, so even an `info` reason from the project's rules
// counts.
bool has_project_rule(const core::Assessment& assessment) {
  return std::any_of(assessment.reasons.begin(), assessment.reasons.end(),
                     [](const core::Reason& r) { return r.code == core::ReasonCode::project_config; });
}

// Whether the folder at `path` lies inside the folder `action` takes away, and so goes with it.
bool goes_along(const fs::path& path, const PlannedAction& action) {
  using Method = executor::plan::Method;
  if (!action.method.as<Method::RemoveFolder>() && !action.method.as<Method::GitWorktreeRemove>()) return false;
  const std::vector<std::string> inner = core::path::components(path);
  const std::vector<std::string> outer = core::path::components(action.target.path());
  // The strict size test keeps a folder from lying inside itself, and keeps `std::equal` from
  // reading past the end of `inner`. Whole parts are compared, so /a/bc is not inside /a/b, while
  // /a/b/c is.
  return inner.size() > outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

// What `git worktree remove` deletes for good with the worktree: its ignored entries as git last
// listed them, the ones that look valuable named first.
void add_ignored(Planned& planned, const PlannedAction& action) {
  const auto* worktree = action.target.as<Target::Worktree>();
  if (!worktree || !action.method.as<executor::plan::Method::GitWorktreeRemove>()) return;
  const std::optional<core::GitState>& git = worktree->worktree.worktree.git;
  if (!git) return;
  // Taken as git reported it, while the names below stop at `kShownIgnored`, so fewer names than
  // ignored entries may be shown.
  planned.ignored = git->ignored;
  const auto add = [&](const fs::path& name) {
    if (planned.ignored_names.size() < kShownIgnored) planned.ignored_names.push_back(name);
  };
  // The order of these loops matters: slots go to whoever comes first, so when the limit is
  // reached the regenerable names are the first to be dropped.
  for (const core::IgnoredEntry& entry : git->valuable_ignored) add(entry.path);
  for (const fs::path& name : git->unknown_ignored) add(name);
  for (const fs::path& name : git->regenerable_ignored) add(name);
}

// The detail of every reason that is not `info`, in order.
std::vector<std::string> concerns(const core::Assessment& assessment) {
  std::vector<std::string> out;
  for (const core::Reason& reason : assessment.reasons) {
    // Unlike `first_concern`, there is no fallback to an `info` reason, so the list can be empty.
    if (reason.effect != core::ReasonEffect::info) out.push_back(reason.detail);
  }
  return out;
}

}  // namespace

std::vector<Candidate> candidates(const scan::ScanReport& report) {
  std::vector<Candidate> out;
  add_items(out, report.artifacts, ItemKind::artifact);
  add_items(out, report.scratch, ItemKind::scratch);
  add_items(out, report.caches, ItemKind::cache);
  for (const scan::WorktreeEntry& worktree : report.worktrees) {
    out.push_back({worktree.path, ItemKind::worktree, worktree.assessment.risk, first_concern(worktree.assessment)});
  }
  for (const tools::ToolEntry& entry : report.tools) {
    // Other tool entries, and branches without an action, are never offered, so typing their names
    // can't select them.
    if (!is_branch_id(entry.id) || !entry.action) continue;
    // The id is stored as a path so that branches and folders share one field; `names` splits it
    // into parts again when comparing.
    out.push_back({fs::path(entry.id), ItemKind::tool, entry.assessment.risk, first_concern(entry.assessment)});
  }
  return out;
}

std::string first_concern(const core::Assessment& assessment) {
  for (const core::Reason& reason : assessment.reasons) {
    if (reason.effect != core::ReasonEffect::info) return reason.detail;
  }
  // An empty result means there are no reasons, or a reason without detail; `explain_only` relies
  // on this to leave out the colon and the text after it.
  return assessment.reasons.empty() ? std::string() : assessment.reasons.front().detail;
}

fs::path absolute(const fs::path& typed) {
  fs::path joined = typed;
  if (typed.is_relative()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    joined = ec ? typed : cwd / typed;
  }
  std::error_code ec;
  // `canonical` needs the path to exist. When it fails, the joined path comes back as typed, with
  // ".." still in it: in /w, a missing "old/../x" stays /w/old/../x.
  fs::path resolved = fs::canonical(joined, ec);
  return ec ? joined : resolved;
}

bool names(std::string_view typed, const fs::path& item_path) {
  if (is_branch_id(typed)) {
    const std::string text = core::text::lossy(typed);
    return components(text) == components(item_path.native());
  }
  // `item_path` is not resolved here, so it has to be in resolved form already to match. The
  // `clean::` qualifier is needed because a path argument also brings in
  // `std::filesystem::absolute`, which would make the call ambiguous.
  return clean::absolute(fs::path(std::string(typed))) == item_path;
}

Picked pick(const std::vector<Candidate>& candidates, const std::vector<std::string>& only,
            const std::vector<std::string>& include_review) {
  Picked picked;
  for (const Candidate& c : candidates) {
    const bool reviewed = any_names(include_review, c.path);
    // An empty `only` admits every safe item. `only` does not narrow the Review items: with A in
    // `only` and B in `include_review`, a safe A and a Review B are both picked, and another safe
    // C is not.
    const bool ready = c.risk == core::RiskClass::safe && (only.empty() || any_names(only, c.path));
    // Items of any other risk class are skipped even when named in either list.
    if (!ready && !(c.risk == core::RiskClass::review && reviewed)) continue;
    picked.selections.push_back({c.path.native(), c.kind, reviewed, std::nullopt});
  }
  for (const std::string& value : include_review) {
    // Checked against the selection and not the candidates, so a blocked item, or a safe one that
    // `only` excluded, counts as unmatched although the scan found it.
    const bool named = std::any_of(picked.selections.begin(), picked.selections.end(),
                                   [&](const ops::selection::Selection& s) { return names(value, fs::path(s.path)); });
    if (!named) {
      picked.unmatched = value;
      break;
    }
  }
  return picked;
}

std::vector<Left> to_review(const std::vector<Candidate>& candidates, const Picked& picked) {
  std::vector<Left> out;
  for (const Candidate& c : candidates) {
    // Build outputs, scratch folders and caches that need review are not listed here.
    if (c.kind != ItemKind::worktree && c.kind != ItemKind::tool) continue;
    if (c.risk != core::RiskClass::review) continue;
    const bool selected =
        std::any_of(picked.selections.begin(), picked.selections.end(),
                    [&](const ops::selection::Selection& s) { return s.kind == c.kind && fs::path(s.path) == c.path; });
    if (!selected) out.push_back({c.path, c.first_concern});
  }
  return out;
}

void keep_unattended(std::vector<PlannedAction>& actions, std::vector<Left>& left_out) {
  // Kept in place, in their order: a plan of thousands is not held twice.
  std::size_t kept = 0;
  // Slots before `kept` hold the kept actions, and `kept` never passes `i`, so a move only
  // overwrites an entry already dealt with. If the second of three is held back, the third moves
  // to slot 1, `kept` ends at 2 and the last slot is erased.
  for (std::size_t i = 0; i < actions.size(); ++i) {
    PlannedAction& action = actions[i];
    if (unattended_target(action.target) && !has_project_rule(action.assessment)) {
      // Skipped while nothing has been held back yet, which avoids moving an action onto itself.
      if (kept != i) actions[kept] = std::move(action);
      ++kept;
    } else {
      left_out.push_back({shown_path(action.target), std::string(kOnlyByProjectFile)});
    }
  }
  actions.erase(actions.begin() + static_cast<std::ptrdiff_t>(kept), actions.end());
}

// Reads `left_out` as well as adding to it, so `keep_unattended` has to run first; otherwise an
// action it holds back would not have its own explanation here.
void explain_only(const std::vector<std::string>& only, const std::vector<Candidate>& candidates,
                  const std::vector<PlannedAction>& actions, std::vector<Left>& left_out) {
  for (const std::string& value : only) {
    const fs::path shown = is_branch_id(value) ? fs::path(core::text::lossy(value)) : clean::absolute(fs::path(value));
    const auto named = [&](const fs::path& path) { return names(value, path); };
    // Entries added by earlier rounds are searched too, so a value typed twice is explained once.
    if (std::any_of(actions.begin(), actions.end(),
                    [&](const PlannedAction& a) { return named(shown_path(a.target)) || goes_along(shown, a); }) ||
        std::any_of(left_out.begin(), left_out.end(), [&](const Left& l) { return named(l.path); })) {
      continue;
    }
    const auto found =
        std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& c) { return named(c.path); });
    if (found == candidates.end()) {
      left_out.push_back({shown, "not found in this scan"});
    } else if (found->first_concern.empty()) {
      left_out.push_back({shown, "not Ready now"});
    } else {
      left_out.push_back({shown, "not Ready now: " + found->first_concern});
    }
  }
}

Planned planned_entry(const PlannedAction& action) {
  Planned planned{shown_path(action.target), method_word(action.method), kind_word(action.target),
                  action.estimated_bytes};
  add_ignored(planned, action);
  // Without an acknowledged review the concerns stay empty, even if the assessment has some.
  if (action.acknowledged_review) planned.concerns = concerns(action.assessment);
  return planned;
}

std::vector<Planned> planned_entries(const std::vector<PlannedAction>& actions) {
  std::vector<Planned> out;
  out.reserve(actions.size());
  for (const PlannedAction& action : actions) out.push_back(planned_entry(action));
  return out;
}

}  // namespace quorvel::cli::clean
