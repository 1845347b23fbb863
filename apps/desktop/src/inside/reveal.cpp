/*
 * Shows a path in the desktop's file manager, but only one the app has itself put forward. Such
 * paths come from a set gathered out of a scan report, from the settings' roots, or from the top
 * parts of the disk map. A path that passes is swapped for its parent folder if it no longer
 * exists, turned into a file address and sent over the session bus by running gdbus.
 */
#include <sys/stat.h>

#include <algorithm>

#include "quorvel/core/exec.h"
#include "quorvel/core/percent.h"
#include "quorvel/core/text.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/inside.h"

namespace quorvel::desktop::commands {
namespace {

namespace fs = std::filesystem;

void add_device_paths(std::set<fs::path>& out, const devices::DeviceReport& report) {
  for (const auto& device : report.devices) {
    if (device.path) out.insert(*device.path);
    if (device.launched_from) out.insert(*device.launched_from);
    for (const auto& app : device.apps) {
      // A project recorded as no longer existing is left out.
      if (app.project && app.project->exists) out.insert(app.project->root);
    }
  }
}

void add_project_paths(std::set<fs::path>& out, const std::vector<scan::ProjectSessions>& projects) {
  for (const auto& project : projects) {
    out.insert(project.folder);
    if (project.possibly_moved_to) out.insert(*project.possibly_moved_to);
    if (project.history) out.insert(*project.history);
  }
}

bool is_revealable(AppState& state, const fs::path& path) {
  // The three sources are tried in turn and the first match ends the search. Each compares whole
  // paths, so being below a listed folder is not enough.
  if (state.revealable.with([&](const auto& set) { return set.contains(path); })) return true;
  if (state.settings.with([&](const Settings& s) {
        return std::find(s.roots.begin(), s.roots.end(), path) != s.roots.end();
      })) {
    return true;
  }
  // Only the map's top-level parts: folders nested inside one were never offered as such.
  return state.disk_map.with([&](const std::optional<diskmap::DiskMap>& map) {
    return map && std::any_of(map->parts.begin(), map->parts.end(), [&](const auto& p) { return p.path == path; });
  });
}

// The item itself, or the folder that held it when it is gone.
fs::path shown_path(const fs::path& path) {
  struct stat st {};
  // stat follows links, so a link whose target is gone also leads to its parent. With /a/b/c
  // missing, /a/b is shown; the search goes up one level only and doesn't check that folder.
  if (::stat(path.c_str(), &st) == 0 || !path.has_parent_path()) return path;
  return path.parent_path();
}

}  // namespace

// Being a set, it holds a path once even when several parts of the report name it.
std::set<fs::path> revealable(const scan::ScanReport& report) {
  std::set<fs::path> out;
  for (const auto& worktree : report.worktrees) out.insert(worktree.path);
  for (const auto* list : {&report.artifacts, &report.scratch, &report.caches, &report.device_items}) {
    for (const auto& item : *list) out.insert(item.path);
  }
  add_device_paths(out, report.devices);
  for (const auto& tool : report.tools) {
    if (tool.path) out.insert(*tool.path);
  }
  for (const auto& agent : report.agents) {
    for (const auto& store : agent.stores) out.insert(store.path);
  }
  add_project_paths(out, report.projects);
  return out;
}

std::string file_uri(const fs::path& path) { return "file://" + core::percent_encoded(path.native(), "/"); }

ops::TextResult<fs::path> reveal_target(AppState& state, const fs::path& path) {
  // Checked on the path as asked for, before the disk is touched. The parent that shown_path may
  // return need not be in any list itself.
  if (!is_revealable(state, path)) return std::string(kNotRevealableText);
  return shown_path(path);
}

ops::TextResult<void> reveal(AppState& state, const fs::path& path, const RevealPrograms& programs) {
  auto shown = TRY(reveal_target(state, path));
  // The address is percent-encoded, so it can't read as an option nor end the quoted text.
  core::CommandSpec spec(programs.gdbus);
  spec.args({"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
             "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems"});
  // gdbus parses these as typed values: a list holding one address, then an empty start-up id.
  spec.arg("['" + file_uri(shown) + "']").arg("''");
  spec.timeout = programs.timeout;
  // Nothing holds this token, so only the time-out can cut the run short.
  auto out = spec.run(core::CancellationToken{});
  // Here the program could not be run to its end; below it ran but reported failure, and its own
  // error text is passed on.
  if (!out) return out.error().message();
  if (!out->succeeded()) return std::string(kRevealFailedText) + core::text::trim(out->stderr_lossy());
  return {};
}

}  // namespace quorvel::desktop::commands
