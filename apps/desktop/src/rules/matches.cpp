#include <algorithm>
#include <limits>

#include "quorvel/core/path.h"
#include "quorvel/core/size.h"
#include "quorvel/desktop/rules.h"

namespace quorvel::desktop::rules {

namespace {

using Components = std::vector<std::string>;

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::uint64_t kBytesPerMb = 1'000'000;

// `path` is `base` or lies below it, by whole components: /src/dev2 is not inside /src/dev.
bool within(const Components& path, const Components& base) {
  return path.size() >= base.size() && std::equal(base.begin(), base.end(), path.begin());
}

// What every candidate is held against, worked out once per call.
struct Bounds {
  std::int64_t now = 0;
  std::int64_t cutoff = 0;  // the latest time a matching item may have been touched
  std::uint64_t min_bytes = 0;
  std::optional<Components> under;
};

Bounds bounds_of(const Rule& rule, std::int64_t now_ms) {
  Bounds b;
  b.now = now_ms;
  // Held at the lowest time rather than wrapping round to a cutoff in the far future.
  if (__builtin_sub_overflow(now_ms, std::int64_t{rule.min_age_days} * kDayMs, &b.cutoff)) {
    b.cutoff = std::numeric_limits<std::int64_t>::min();
  }
  b.min_bytes = std::uint64_t{rule.min_mb} * kBytesPerMb;
  if (rule.under) b.under = core::path::components(*rule.under);
  return b;
}

bool old_enough(std::optional<std::int64_t> newest, const Bounds& b) {
  return newest && *newest <= b.now && *newest <= b.cutoff;
}

bool under_folder(const Components& path, const Bounds& b) { return !b.under || within(path, *b.under); }

// Whole days from `then` to `now` (then <= now), held at the 32-bit maximum.
std::uint32_t days_between(std::int64_t then, std::int64_t now) {
  // The difference of two signed times always fits the unsigned width.
  const std::uint64_t days = (static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(then)) / kDayMs;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(days, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<std::int64_t> newest_of(const scan::ItemEntry& item) {
  if (!item.last_modified_ms || !item.last_ctime_ms) return std::nullopt;
  return std::max(*item.last_modified_ms, *item.last_ctime_ms);
}

// The report's places a candidate must keep clear of, as components.
class Surroundings {
 public:
  Surroundings(const scan::ScanReport& report, std::int64_t cutoff) {
    for (const auto& wt : report.worktrees) {
      if (!wt.git || !wt.git->last_commit_ms || *wt.git->last_commit_ms >= cutoff) {
        busy_worktrees_.push_back(core::path::components(wt.path));
      }
    }
    for (const auto& p : report.projects) {
      if (p.running || (p.last_used_ms && *p.last_used_ms >= cutoff)) {
        used_projects_.push_back(core::path::components(p.folder));
      }
    }
    for (const auto& s : report.running_sessions) {
      if (s.session.cwd) session_folders_.push_back(core::path::components(*s.session.cwd));
    }
  }

  // Inside a worktree still worked on or a project in use, or inside or around a running
  // session's folder.
  bool keeps(const Components& path) const {
    auto inside = [&](const Components& base) { return within(path, base); };
    auto touches = [&](const Components& cwd) { return within(path, cwd) || within(cwd, path); };
    return std::any_of(busy_worktrees_.begin(), busy_worktrees_.end(), inside) ||
           std::any_of(used_projects_.begin(), used_projects_.end(), inside) ||
           std::any_of(session_folders_.begin(), session_folders_.end(), touches);
  }

 private:
  std::vector<Components> busy_worktrees_;
  std::vector<Components> used_projects_;
  std::vector<Components> session_folders_;
};

bool kind_wanted(const RuleTarget& target, const scan::ItemEntry& item) {
  if (target.kind != RuleTarget::Kind::artifacts || target.kinds.empty()) return true;
  return std::find(target.kinds.begin(), target.kinds.end(), item.kind) != target.kinds.end();
}

void match_items(const std::vector<scan::ItemEntry>& items, std::string_view label, const Rule& rule,
                 const Bounds& b, const Surroundings& around, std::vector<Match>& out) {
  for (const auto& item : items) {
    if (!kind_wanted(rule.target, item)) continue;
    const auto newest = newest_of(item);
    if (!old_enough(newest, b) || item.bytes < b.min_bytes) continue;
    const auto path = core::path::components(item.path);
    if (!under_folder(path, b) || around.keeps(path)) continue;
    out.push_back({item.path, label, item.bytes, days_between(*newest, b.now), item.assessment.risk});
  }
}

bool gone_project_matches(const scan::ProjectSessions& p, const Bounds& b) {
  return p.agent == core::AgentKind::claude_code() && p.history && !p.folder_exists && !p.running &&
         old_enough(p.last_used_ms, b) && p.bytes >= b.min_bytes && under_folder(core::path::components(p.folder), b);
}

void match_gone_sessions(const scan::ScanReport& report, const Bounds& b, std::vector<Match>& out) {
  for (const auto& p : report.projects) {
    if (!gone_project_matches(p, b)) continue;
    out.push_back({p.folder, "claude_project", p.bytes, days_between(*p.last_used_ms, b.now), core::RiskClass::review});
  }
}

const std::vector<scan::ItemEntry>& candidates(const RuleTarget& target, const scan::ScanReport& report) {
  switch (target.kind) {
    case RuleTarget::Kind::caches: return report.caches;
    case RuleTarget::Kind::scratch: return report.scratch;
    default: return report.artifacts;
  }
}

std::string_view label_of(RuleTarget::Kind kind) {
  switch (kind) {
    case RuleTarget::Kind::caches: return "cache";
    case RuleTarget::Kind::scratch: return "scratch";
    default: return "artifact";
  }
}

std::uint64_t saturating_minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

void add_held(std::uint64_t& sum, std::uint64_t n) {
  if (__builtin_add_overflow(sum, n, &sum)) sum = std::numeric_limits<std::uint64_t>::max();
}

}  // namespace

std::vector<Match> matches(const Rule& rule, const scan::ScanReport& report, std::int64_t now_ms) {
  const Bounds b = bounds_of(rule, now_ms);
  std::vector<Match> out;
  if (rule.target.kind == RuleTarget::Kind::gone_sessions) {
    match_gone_sessions(report, b, out);
  } else {
    match_items(candidates(rule.target, report), label_of(rule.target.kind), rule, b, Surroundings(report, b.cutoff),
                out);
  }
  return out;
}

bool still_matches(const Rule& rule, const std::filesystem::path& path, std::int64_t now_ms) {
  auto measured = core::size::measure(path, core::CancellationToken());
  if (!measured) return false;
  // The walk counts its root among the folders only when it is one: a link, a FIFO or a file put
  // in the folder's place is no folder of any kind a rule names, however small it is.
  if (measured->dirs == 0) return false;
  const Bounds b = bounds_of(rule, now_ms);
  if (!measured->newest_change_ms || !measured->newest_ctime_ms) return false;
  if (!old_enough(std::max(*measured->newest_change_ms, *measured->newest_ctime_ms), b)) return false;
  const std::uint64_t own = saturating_minus(
      saturating_minus(measured->allocated_bytes, measured->externally_linked_bytes), measured->clone_shared_bytes);
  return own >= b.min_bytes;
}

RuleMatchSummary summarize(const std::vector<Match>& found) {
  RuleMatchSummary s;
  for (const auto& m : found) {
    ++s.items;
    add_held(s.bytes, m.bytes);
    if (m.risk == core::RiskClass::safe) {
      ++s.ready;
      add_held(s.ready_bytes, m.bytes);
    } else if (m.risk == core::RiskClass::review) {
      ++s.review;
    }
  }
  return s;
}

}  // namespace quorvel::desktop::rules
