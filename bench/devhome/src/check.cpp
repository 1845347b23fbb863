// What a scan report says otherwise than a generated home's manifest.
#include "quorvel/devhome/check.h"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>

#include "quorvel/core/model.h"

namespace quorvel::devhome {

namespace fs = std::filesystem;

namespace {

// The plain overloads stand before the tuple form on purpose: its fields are standard library
// types, for which a template finds just the overloads declared above it. A new field type in a
// row needs its overload here too.
std::string show(const fs::path& p) { return p.string(); }
std::string show(const std::string& s) { return s; }
std::string show(bool b) { return b ? "true" : "false"; }
std::string show(std::uint64_t n) { return std::to_string(n); }
std::string show(const std::optional<fs::path>& p) { return p ? p->string() : "none"; }

template <class... T>
std::string show(const std::tuple<T...>& row) {
  // Joins the fields with single spaces, so the row (/h/p, dist) reads "/h/p dist". An empty first
  // field adds no leading space.
  std::string out;
  auto add = [&](const auto& field) {
    if (!out.empty()) out += ' ';
    out += show(field);
  };
  std::apply([&](const auto&... field) { (add(field), ...); }, row);
  return out;
}

template <class Row, class Rows>
void compare(const char* what, const Rows& reported, const std::set<Row>& expected, std::vector<std::string>& out) {
  // Sets drop order and duplicates. A row that differs in one field gives two lines: a worktree
  // reported as healthy but expected as unregistered is named once as missing and once as not
  // expected.
  const std::set<Row> got(reported.begin(), reported.end());
  for (const Row& row : expected) {
    if (!got.contains(row)) out.push_back(std::string(what) + " missing: " + show(row));
  }
  for (const Row& row : got) {
    if (!expected.contains(row)) out.push_back(std::string(what) + " not expected: " + show(row));
  }
}

template <class T, class Fn>
auto rows(const std::vector<T>& list, Fn fn) {
  // The call on front() stands inside decltype and is not run, so an empty list is fine and gives
  // an empty set.
  std::set<decltype(fn(list.front()))> out;
  for (const T& e : list) out.insert(fn(e));
  return out;
}

using Item = std::tuple<fs::path, std::string>;

Item item(const scan::ItemEntry& e) { return {e.path, e.kind}; }

}  // namespace

std::vector<std::string> differences(const Manifest& m, const scan::ScanReport& report) {
  std::vector<std::string> out;
  compare("build folder", rows(report.artifacts, item),
          rows(m.artifacts, [](const Artifact& a) { return Item{a.path, a.kind}; }), out);

  using Link = std::tuple<fs::path, std::string, std::string>;
  compare("worktree",
          rows(report.worktrees,
               [](const scan::WorktreeEntry& w) {
                 return Link{w.path, std::string(core::json_name(w.link_state)),
                             std::string(core::json_name(w.assessment.operation))};
               }),
          rows(m.worktrees, [](const Worktree& w) { return Link{w.path, w.link_state, w.operation}; }), out);

  // The kind of work is not part of a worktree row, so it is looked up here by the repository's
  // path, which the generator also lists among the worktrees.
  for (const Repository& repo : m.repositories) {
    const auto row = std::find_if(report.worktrees.begin(), report.worktrees.end(),
                                  [&](const scan::WorktreeEntry& w) { return w.path == repo.path; });
    if (row == report.worktrees.end()) continue;  // named above
    if (!row->git) {
      out.push_back("repository without a git state: " + show(repo.path));
      continue;
    }
    // The first match wins: modified files hide untracked ones, and both hide a stash. One
    // untracked file beside one stash gives "untracked".
    const std::string work = row->git->modified > 0   ? "modified"
                             : row->git->untracked > 0 ? "untracked"
                             : row->git->stashes > 0   ? "stashed"
                                                       : "clean";
    if (work != repo.work) out.push_back("repository " + show(repo.path) + ": " + work + ", expected " + repo.work);
  }

  compare("cache", rows(report.caches, item), rows(m.caches, [](const Cache& c) { return Item{c.path, c.name}; }), out);
  using Path = std::tuple<fs::path, std::string>;
  // The manifest keeps bare paths for scratch folders and leftovers, so the kind expected of the
  // report is fixed here. A right path with another kind counts as a difference.
  compare("scratch folder", rows(report.scratch, item),
          rows(m.scratch, [](const fs::path& p) { return Path{p, "scratch"}; }), out);
  compare("leftover", rows(report.leftovers, item),
          rows(m.leftovers, [](const fs::path& p) { return Path{p, "Agent leftovers"}; }), out);
  compare("device item", rows(report.device_items, item),
          rows(m.device_items, [](const DeviceItem& d) { return Item{d.path, d.kind}; }), out);

  using Folder = std::tuple<std::string, fs::path, bool, std::optional<fs::path>, std::uint64_t>;
  // All five fields are compared together, so a wrong session count alone makes the whole project
  // row differ.
  compare("project",
          rows(report.projects,
               [](const scan::ProjectSessions& p) {
                 return Folder{std::string(core::json_name(p.agent.kind())), p.folder, p.folder_exists,
                               p.possibly_moved_to, p.sessions};
               }),
          rows(m.projects,
               [](const Project& p) {
                 return Folder{p.agent, p.folder, p.folder_exists, p.possibly_moved_to, p.sessions};
               }),
          out);
  return out;
}

}  // namespace quorvel::devhome
