/*
 * Asks each adapter in the list the same question and merges the answers into one result:
 * protections, problems, unverified agents, worktree attributions, root folders, leftovers and
 * live sessions. Paths are compared as lists of components, not as text, so that sorting, removing
 * duplicates and testing for a parent folder agree with one another. Nothing is cached between
 * calls, so every call queries the adapters afresh. Where adapters tie or overlap, the order of
 * the adapter list decides which answer comes first.
 */
#include "reading/path_checks.h"
#include "quorvel/adapters/adapter_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "quorvel/adapters/util.h"
#include "quorvel/core/path.h"
#include "quorvel/core/time.h"

namespace quorvel::adapters {

namespace fs = std::filesystem;

namespace {

using path_checks::is_folder;


// Comparing component lists puts a folder directly before what lies in it. Compared as text,
// "/a-b" would sort between "/a" and "/a/b", because '-' is less than '/'.
bool by_components(const fs::path& a, const fs::path& b) {
  return core::path::components(a) < core::path::components(b);
}

bool same_components(const fs::path& a, const fs::path& b) {
  return core::path::components(a) == core::path::components(b);
}

// True for equal paths too; callers that want only what lies below must exclude those themselves.
// "/a/bc" does not start with "/a/b", since "bc" and "b" are different components.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  std::vector<std::string> p = core::path::components(path);
  std::vector<std::string> q = core::path::components(prefix);
  // The size test has to come first: std::equal reads as many elements from p as q holds.
  return q.size() <= p.size() && std::equal(q.begin(), q.end(), p.begin());
}

void sort_unique(std::vector<fs::path>& paths) {
  // std::unique only removes neighbours, so the sort must use an order in which equal component
  // lists end up side by side.
  std::sort(paths.begin(), paths.end(), by_components);
  paths.erase(std::unique(paths.begin(), paths.end(), same_components), paths.end());
}

// Per agent, the sessions whose working folder lies within `worktree`.
std::map<core::AgentKind, std::uint64_t> sessions_within(const fs::path& worktree,
                                                         const std::vector<core::Session>& sessions) {
  std::map<core::AgentKind, std::uint64_t> counts;
  for (const core::Session& session : sessions) {
    // A session without a known working folder can't be placed and is not counted.
    if (session.cwd && util::path_within(*session.cwd, worktree)) ++counts[session.agent];
  }
  return counts;
}

}  // namespace

core::ProtectionList protection_list(const Context& context, const AdapterList& adapters) {
  // The built-in defaults go in first, so they are present even when the adapter list is empty.
  core::ProtectionList list = core::ProtectionList::with_builtin_defaults(context.home);
  for (const auto& adapter : adapters) {
    for (const ProtectedPath& p : adapter->protected_paths(context)) {
      // A refused entry (a relative path) is dropped; the rest of the list still applies.
      (void)list.add(p.path, core::Covers::inside_too, core::AddedBy::system, p.label);
    }
  }
  return list;
}

std::vector<std::string> protection_issues(const Context& context, const AdapterList& adapters) {
  std::vector<std::string> issues;
  for (const auto& adapter : adapters) {
    for (std::string& issue : adapter->protection_issues(context)) issues.push_back(std::move(issue));
  }
  return issues;
}

std::vector<UnverifiedAgent> unverified_agents(const Context& context, const AdapterList& adapters) {
  std::vector<UnverifiedAgent> unverified;
  for (const auto& adapter : adapters) {
    std::optional<core::AgentInstallation> installation = adapter->detect(context);
    // Skips agents that aren't installed and those already verified; what remains was found but
    // not confirmed.
    if (!installation || installation->verified) continue;
    std::vector<fs::path> paths;
    for (const StoreLocation& store : adapter->stores(context)) paths.push_back(store.path);
    // The root is added even when the agent has no stores, so the path list is not empty. A store
    // at the root itself is merged by sort_unique.
    paths.push_back(installation->root);
    sort_unique(paths);
    unverified.push_back(UnverifiedAgent{adapter->agent(), std::move(paths)});
  }
  return unverified;
}

void attribute_worktrees(const Context& context, const AdapterList& adapters,
                         std::vector<core::DiscoveredWorktree>& worktrees,
                         const std::vector<core::Session>& sessions) {
  for (core::DiscoveredWorktree& discovered : worktrees) {
    // The main worktree is the repository's own checkout; its attributions are left as they were.
    if (discovered.worktree.is_main) continue;
    std::vector<core::AgentAttribution> found;
    for (const auto& adapter : adapters) {
      if (auto attribution = adapter->attribute(context, discovered)) found.push_back(std::move(*attribution));
    }
    // Sessions back up an adapter's finding or stand in for it. If an adapter already named the
    // agent, the count is added as evidence and the confidence stays; otherwise a new attribution
    // is made with confidence possible. Two sessions of one agent give a single line, "2
    // session(s) ran in this worktree".
    for (const auto& [agent, count] : sessions_within(discovered.worktree.path, sessions)) {
      core::Evidence evidence{std::to_string(count) + " session(s) ran in this worktree", std::nullopt,
                              core::time::now_ms()};
      auto same = std::find_if(found.begin(), found.end(), [&](const auto& a) { return a.agent == agent; });
      if (same != found.end()) same->evidence.push_back(std::move(evidence));
      else found.push_back(core::AgentAttribution{{std::move(evidence)}, agent, core::Confidence::possible});
    }
    // Strongest first. The sort is stable, so attributions of equal confidence stay in adapter
    // order, with those known from sessions alone after them.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.confidence > b.confidence; });
    discovered.worktree.attributions = std::move(found);
  }
}

std::vector<fs::path> agent_roots(const Context& context, const AdapterList& adapters) {
  std::vector<fs::path> roots;
  for (const auto& adapter : adapters) {
    for (const StoreLocation& store : adapter->stores(context)) {
      bool kind = store.category == StoreCategory::scratch || store.category == StoreCategory::worktrees;
      // A store whose folder is missing is left out, so the roots were folders at the time of the
      // check.
      if (kind && is_folder(store.path)) roots.push_back(store.path);
    }
  }
  fs::path claude_worktrees = context.home_join(".claude-worktrees");
  if (is_folder(claude_worktrees)) roots.push_back(std::move(claude_worktrees));
  sort_unique(roots);
  return roots;
}

std::optional<fs::path> scratch_store_of(const Context& context, const AdapterList& adapters, const fs::path& path) {
  for (const auto& adapter : adapters) {
    for (const StoreLocation& store : adapter->stores(context)) {
      if (store.category != StoreCategory::scratch) continue;
      // The store itself doesn't count, only what lies below it: for a store "/t/s", the path
      // "/t/s/p" matches and "/t/s" doesn't. The first matching store wins.
      if (starts_with_components(path, store.path) && !same_components(path, store.path)) return store.path;
    }
  }
  return std::nullopt;
}

std::vector<Leftover> leftovers(const Context& context, const AdapterList& adapters) {
  std::vector<Leftover> all;
  for (const auto& adapter : adapters) {
    for (Leftover& leftover : adapter->leftovers(context)) all.push_back(std::move(leftover));
  }
  // Parents must come before their contents for the loop below to work. Stability makes the
  // earlier adapter's entry win when two name the same path.
  std::stable_sort(all.begin(), all.end(), [](const Leftover& a, const Leftover& b) { return by_components(a.path, b.path); });
  std::vector<Leftover> kept;
  for (Leftover& leftover : all) {
    // Drops anything equal to or inside an entry already kept: from "/a", "/a/b" and "/c", the
    // result is "/a" and "/c". Removing the parent covers the child, so listing both would count
    // the same files twice.
    bool inside = std::any_of(kept.begin(), kept.end(),
                              [&](const Leftover& k) { return starts_with_components(leftover.path, k.path); });
    if (!inside) kept.push_back(std::move(leftover));
  }
  return kept;
}

std::optional<Leftover> leftover_at(const Context& context, const AdapterList& adapters, const fs::path& path) {
  // Searches the merged list, so a path that was folded into its parent's entry is not found here.
  for (Leftover& leftover : leftovers(context, adapters)) {
    if (same_components(leftover.path, path)) return std::move(leftover);
  }
  return std::nullopt;
}

std::vector<std::pair<LiveSession, PidCheck>> checked_live_sessions(const Context& context,
                                                                    const AdapterList& adapters,
                                                                    const core::ProcessTable& table) {
  std::vector<std::pair<LiveSession, PidCheck>> checked;
  for (const auto& adapter : adapters) {
    for (LiveSession& session : adapter->live_sessions(context)) {
      // The verdict must be taken before the next line moves the session away. Passing the start
      // time lets the table tell a process from a later one with the same pid.
      PidCheck verdict = check_pid(table, session.pid, session.started_at_ms);
      checked.emplace_back(std::move(session), verdict);
    }
  }
  return checked;
}

std::vector<fs::path> transcript_files(const std::vector<fs::path>& project_folders) {
  std::vector<fs::path> files;
  for (const fs::path& folder : project_folders) {
    for (fs::path& file : util::files_with_extension(folder, "jsonl")) files.push_back(std::move(file));
  }
  return files;
}

}  // namespace quorvel::adapters
