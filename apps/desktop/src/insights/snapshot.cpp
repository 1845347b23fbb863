// A scan report turned into a snapshot: candidates collected in report order, sorted by path so
// that every folder is followed by what lies inside it, then walked with the chain of containing
// items on a stack.

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/desktop/insights.h"

namespace quorvel::desktop::insights {

namespace {

namespace fs = std::filesystem;
using Parts = std::vector<std::string>;

// Bytes an item must still have once nested items are taken out of it; exactly 1,000,000 is
// enough. A folder of 5,000,000 with an item of 4,500,000 inside keeps 500,000 and is left out.
constexpr std::uint64_t kSmallestItem = 1'000'000;

// One sized path from the report. Its bytes start as the full size and shrink in Nesting::take as
// items directly inside it are accepted.
struct Candidate {
  fs::path path;
  Parts parts;  // the path's components, compared as bytes
  std::string kind;
  std::optional<std::string> agent;
  std::optional<fs::path> project;
  std::uint64_t bytes = 0;
};

Candidate candidate(const fs::path& path, std::string kind, std::optional<std::string> agent,
                    std::optional<fs::path> project, std::uint64_t bytes) {
  return Candidate{path, core::path::components(path), std::move(kind), std::move(agent), std::move(project), bytes};
}

std::optional<std::string> key_of(const std::optional<core::AgentKind>& agent) {
  if (!agent) return std::nullopt;
  return agent_key(*agent);
}

void add_worktrees(const scan::ScanReport& report, std::vector<Candidate>& out) {
  for (const auto& w : report.worktrees) {
    // A worktree without a measured size is skipped, so its bytes stay with whatever item contains
    // it.
    if (!w.bytes) continue;
    std::optional<std::string> agent;
    if (!w.agents.empty()) agent = agent_key(w.agents.front().first);
    out.push_back(candidate(w.path, "worktree", std::move(agent), w.repository, *w.bytes));
  }
}

void add_items(const std::vector<scan::ItemEntry>& items, std::vector<Candidate>& out) {
  // No project is known here; Nesting::take fills it in from the containing item or from a ".git"
  // entry on disk.
  for (const auto& item : items) out.push_back(candidate(item.path, item.kind, key_of(item.agent), std::nullopt, item.bytes));
}

void add_stores(const scan::ScanReport& report, std::vector<Candidate>& out) {
  for (const auto& agent : report.agents) {
    for (const auto& store : agent.stores) {
      std::string kind = "agent_" + std::string(adapters::json_name(store.category));
      out.push_back(candidate(store.path, std::move(kind), agent_key(agent.agent), std::nullopt, store.bytes));
    }
  }
}

void add_histories(const scan::ScanReport& report, std::vector<Candidate>& out) {
  for (const auto& project : report.projects) {
    if (!project.history) continue;
    out.push_back(candidate(*project.history, "sessions", agent_key(project.agent), project.folder, project.bytes));
  }
}

// The order of these calls decides ties: the sort is stable and the first of equal paths wins, so
// a path reported both as a worktree and as a cache stays a worktree.
std::vector<Candidate> collect(const scan::ScanReport& report) {
  std::vector<Candidate> out;
  add_worktrees(report, out);
  add_items(report.artifacts, out);
  add_items(report.scratch, out);
  add_items(report.caches, out);
  add_stores(report, out);
  add_histories(report, out);
  return out;
}

// Whether `inner` is `outer` or lies below it.
bool within(const Parts& inner, const Parts& outer) {
  // Whole components are compared, so "/a/bc" is not within "/a/b". The size test comes first
  // because std::equal would otherwise read past the end of a shorter `inner`.
  return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

fs::path join(const Parts& parts) {
  std::string text;
  for (const auto& part : parts) {
    // A part that already ends in a slash gets no second one: "/", "a", "b" become "/a/b".
    if (!text.empty() && text.back() != '/') text += '/';
    text += part;
  }
  return fs::path(std::move(text));
}

// The nearest folder at or above `start`, below the home folder, that holds a ".git" entry.
std::optional<fs::path> find_project(Parts folder, const Parts& home) {
  while (!folder.empty()) {
    // The home folder itself is refused before the disk is looked at, so a ".git" there does not
    // turn everything below it into one project. A path outside home has no project.
    if (folder == home || !within(folder, home)) return std::nullopt;
    fs::path here = join(folder);
    struct stat st {};
    // Links followed: a worktree's ".git" file and a link to a repository both count.
    if (::stat((here / ".git").c_str(), &st) == 0) return here;
    folder.pop_back();
  }
  return std::nullopt;
}

// Takes candidates sorted by their parts, a folder before its contents, and gives nested bytes to
// the innermost item. Any other order would break the containing chain on the stack.
class Nesting {
 public:
  explicit Nesting(const fs::path& home) : home_(core::path::components(home)) {}

  void take(Candidate c) {
    while (!stack_.empty() && !within(c.parts, accepted_[stack_.back()].parts)) stack_.pop_back();
    if (stack_.empty()) {
      if (!c.project) c.project = find_project(c.parts, home_);
    } else {
      Candidate& top = accepted_[stack_.back()];
      // The duplicate is dropped before the subtraction, otherwise its bytes would be taken from
      // the very item it repeats.
      if (top.parts == c.parts) return;  // the first of equal paths wins
      // Only the nearest container pays, so nothing is subtracted twice: sizes 10, 4 and 1, each
      // inside the one before, become 6, 3 and 1, which add up to 10 again. The result stops at
      // zero when the inner item was reported as larger.
      top.bytes = top.bytes > c.bytes ? top.bytes - c.bytes : 0;
      if (!c.agent) c.agent = top.agent;
      if (!c.project) c.project = top.project ? top.project : find_project(c.parts, home_);
    }
    // The stack holds positions, not pointers, because push_back may move the accepted items. The
    // position is read before the push, when it equals the new item's index.
    stack_.push_back(accepted_.size());
    accepted_.push_back(std::move(c));
  }

  std::vector<core::SnapshotItem> items() const {
    std::vector<core::SnapshotItem> out;
    for (const auto& c : accepted_) {
      // Checked here and not in take(), since an item's own bytes are final only after everything
      // inside it has been taken.
      if (c.bytes < kSmallestItem) continue;
      std::optional<std::string> project;
      if (c.project) project = core::text::display(*c.project);
      out.push_back(core::SnapshotItem{core::text::display(c.path), core::text::lossy(c.kind), c.agent,
                                       std::move(project), c.bytes});
    }
    return out;
  }

 private:
  Parts home_;
  std::vector<Candidate> accepted_;
  std::vector<std::size_t> stack_;  // positions in `accepted_` of the containing chain
};

}  // namespace

std::string agent_key(const core::AgentKind& agent) {
  if (!agent.is_other()) return std::string(core::json_name(agent.kind()));
  // Names that are not valid UTF-8 all share this one key.
  if (!core::text::is_valid_utf8(agent.other_name())) return "other";
  return "other:" + agent.other_name();
}

core::Snapshot snapshot_of(const scan::ScanReport& report, std::string scope, std::optional<std::uint64_t> free_bytes,
                           const fs::path& home) {
  std::vector<Candidate> candidates = collect(report);
  // Parts are compared, not the path text. As text "/a/b-c" sorts between "/a/b" and "/a/b/d",
  // because '-' comes before '/', and it would pop "/a/b" off the stack too early. By parts,
  // "/a/b/d" follows "/a/b" directly.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.parts < b.parts; });
  Nesting nesting(home);
  for (auto& c : candidates) nesting.take(std::move(c));
  return core::Snapshot{report.generated_at_ms, std::move(scope), free_bytes, nesting.items()};
}

}  // namespace quorvel::desktop::insights
