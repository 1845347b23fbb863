#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/desktop/roots.h"

namespace quorvel::desktop::roots {

namespace {

// Paths are handled as their components, so "/a//b/" and "/a/b" are one folder and folders
// sort component by component.
using Components = std::vector<std::string>;
using Groups = std::map<Components, std::set<Components>>;

constexpr std::size_t kMaxSuggestions = 6;

constexpr std::array<std::string_view, 13> kWellKnown = {
    "Developer", "code",      "Code",  "Projects", "projects", "src",   "dev",
    "work",      "workspace", "repos", "git",      "GitHub",   "Sites",
};

// Folders macOS guards with a consent prompt of their own: reading them to count would ask the
// user before they chose anything.
constexpr std::array<std::string_view, 3> kNotCounted = {"Desktop", "Documents", "Downloads"};

bool within(const Components& path, const Components& base) {
  return path.size() >= base.size() && std::equal(base.begin(), base.end(), path.begin());
}

bool strictly_within(const Components& path, const Components& base) {
  return path.size() > base.size() && within(path, base);
}

Components parent(const Components& path) { return Components(path.begin(), path.end() - 1); }

std::filesystem::path to_path(const Components& c) {
  std::filesystem::path out;
  for (const auto& part : c) out /= part;
  return out;
}

// A suggestion on its way: `counted` once its repositories were asked for (they may still be none).
struct Draft {
  Components path;
  std::optional<std::uint64_t> repositories;
  std::uint64_t projects = 0;
  bool counted = false;
};

// Hidden folders and the Library hold tools' data, never the user's projects.
bool plain_below(const Components& path, const Components& home) {
  return std::none_of(path.begin() + static_cast<std::ptrdiff_t>(home.size()), path.end(),
                      [](const std::string& part) { return part.starts_with('.') || part == "Library"; });
}

std::set<Components> candidates(const Components& home, const std::vector<std::filesystem::path>& working_folders,
                                const std::vector<Components>& agent_roots) {
  std::set<Components> out;
  for (const auto& folder : working_folders) {
    auto c = core::path::components(folder);
    if (!strictly_within(c, home) || !plain_below(c, home)) continue;
    if (std::any_of(agent_roots.begin(), agent_roots.end(), [&](const Components& r) { return within(c, r); }))
      continue;
    out.insert(std::move(c));
  }
  return out;
}

// Each candidate climbs to its highest candidate ancestor, the project; the project's parent is
// its group.
Groups top_level_projects(const std::set<Components>& found, const Components& home) {
  Groups groups;
  // A parent sorts before its children, so its project is known when they come: each climb is
  // one look-up, however deep a chain of working folders runs.
  std::map<Components, Components> project_of;
  for (const auto& c : found) {
    auto above = c.size() > 1 ? project_of.find(parent(c)) : project_of.end();
    const Components& project = project_of.emplace(c, above != project_of.end() ? above->second : c).first->second;
    if (project.size() <= 1) continue;
    Components group = parent(project);
    if (group == home || !within(group, home)) continue;
    groups[std::move(group)].insert(project);
  }
  return groups;
}

// The outermost of `listed` that holds `g` (`g` itself when none does): its shortest ancestor
// among them.
const Components& outermost(const std::set<Components>& listed, const Components& g) {
  Components ancestor;
  for (std::size_t i = 0; i + 1 < g.size(); ++i) {
    ancestor.push_back(g[i]);
    if (auto it = listed.find(ancestor); it != listed.end()) return *it;
  }
  return g;
}

// A group inside another becomes one project of the outermost group holding it.
void fold_nested(Groups& groups) {
  std::set<Components> listed;
  for (const auto& [group, projects] : groups) listed.insert(group);
  for (const auto& g : listed) {
    const Components& outer = outermost(listed, g);
    if (outer.size() == g.size()) continue;
    groups.erase(g);
    Components child = outer;
    child.push_back(g[outer.size()]);
    groups[outer].insert(std::move(child));
  }
}

void add_well_known(std::vector<Draft>& drafts, const Components& home, const CountRepos& count) {
  for (std::string_view name : kWellKnown) {
    Components folder = home;
    folder.emplace_back(name);
    auto same = std::find_if(drafts.begin(), drafts.end(), [&](const Draft& d) { return d.path == folder; });
    const auto repos = count(to_path(folder));
    if (same != drafts.end()) {
      same->repositories = repos;
      same->counted = true;
    } else if (repos && *repos > 0) {
      drafts.push_back({std::move(folder), repos, 0, true});
    }
  }
}

bool guarded(const Components& path, const Components& home) {
  return strictly_within(path, home) &&
         std::find(kNotCounted.begin(), kNotCounted.end(), path[home.size()]) != kNotCounted.end();
}

void count_the_rest(std::vector<Draft>& drafts, const Components& home, const CountRepos& count) {
  for (auto& d : drafts) {
    if (d.counted || guarded(d.path, home)) continue;
    d.repositories = count(to_path(d.path));
    d.counted = true;
  }
}

// On a case-insensitive volume "Code" and "code" are one folder: the first suggestion stays.
void drop_case_repeats(std::vector<Draft>& drafts) {
  std::unordered_set<std::string> seen;
  std::erase_if(drafts, [&](const Draft& d) {
    const std::string text = core::text::display(to_path(d.path));
    return !seen.insert(core::text::to_lower(text).value_or(text)).second;
  });
}

std::uint64_t weight(const Draft& d) { return std::max(d.repositories.value_or(0), d.projects); }

}  // namespace

std::vector<RootSuggestion> suggest(const std::filesystem::path& home,
                                    const std::vector<std::filesystem::path>& working_folders,
                                    const std::vector<std::filesystem::path>& agent_roots, const CountRepos& count) {
  const Components home_c = core::path::components(home);
  std::vector<Components> roots_c;
  for (const auto& r : agent_roots) roots_c.push_back(core::path::components(r));

  Groups groups = top_level_projects(candidates(home_c, working_folders, roots_c), home_c);
  fold_nested(groups);
  std::vector<Draft> drafts;
  for (auto& [group, projects] : groups) drafts.push_back({group, std::nullopt, projects.size(), false});
  add_well_known(drafts, home_c, count);
  count_the_rest(drafts, home_c, count);
  drop_case_repeats(drafts);
  std::erase_if(drafts, [](const Draft& d) { return d.projects == 0 && d.repositories.value_or(0) == 0; });
  std::stable_sort(drafts.begin(), drafts.end(), [](const Draft& a, const Draft& b) { return weight(a) > weight(b); });
  if (drafts.size() > kMaxSuggestions) drafts.resize(kMaxSuggestions);

  std::vector<RootSuggestion> out;
  for (const auto& d : drafts) out.push_back({to_path(d.path), d.repositories, d.projects});
  return out;
}

void write_json(core::JsonWriter& w, const RootSuggestion& s) {
  w.begin_object();
  w.key("path").path(s.path);
  w.key("repositories").optional_integer(s.repositories);
  w.key("projects").unsigned_integer(s.projects);
  w.end_object();
}

}  // namespace quorvel::desktop::roots
