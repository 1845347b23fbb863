// The agents' sessions grouped by project folder, with where a vanished folder may have moved.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "known_path.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/path.h"
#include "quorvel/scan/sessions.h"

namespace quorvel::scan {

namespace fs = std::filesystem;

namespace {

// Folders deeper than this below a root are never recorded.
constexpr int kMovedSearchDepth = 3;

bool same_folder(const fs::path& a, const fs::path& b) { return core::path::components(a) == core::path::components(b); }

using detail::path_known;

bool is_folder(const fs::path& path) {
  struct stat st {};
  return path.is_absolute() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A session's time of use: its last change, else its start; none with neither.
std::optional<std::int64_t> time_of(const core::Session& session) {
  return session.last_activity_ms ? session.last_activity_ms : session.started_at_ms;
}

struct Project {
  ProjectSessions row;
  std::vector<std::string> components;
  // Claude Code only: the folder of the first conversation file, and whether a later one lay
  // in another folder.
  std::optional<fs::path> conversations;
  bool scattered = false;

  void add(const core::Session& session) {
    ++row.sessions;
    row.bytes += session.bytes;
    if (auto at = time_of(session); at && (!row.last_used_ms || *at > *row.last_used_ms)) row.last_used_ms = at;
    if (session.agent != core::AgentKind::claude_code() || !session.file.has_parent_path()) return;
    fs::path parent = session.file.parent_path();
    if (!conversations) conversations = std::move(parent);
    else if (!same_folder(*conversations, parent)) scattered = true;
  }

  // The one folder holding every Claude Code conversation of the project, when it exists.
  std::optional<fs::path> history() const {
    if (row.agent != core::AgentKind::claude_code() || scattered || !conversations) return std::nullopt;
    if (!is_folder(*conversations)) return std::nullopt;
    return conversations;
  }
};

void group(const std::vector<core::Session>& sessions, const std::vector<RunningFolder>& running,
           std::vector<Project>& projects) {
  std::map<std::pair<core::AgentKind, std::vector<std::string>>, std::size_t> by_key;
  for (const core::Session& session : sessions) {
    if (!session.cwd) continue;
    std::vector<std::string> components = core::path::components(*session.cwd);
    auto [it, added] = by_key.try_emplace({session.agent, components}, projects.size());
    if (added) {
      Project project;
      project.row.agent = session.agent;
      project.row.folder = *session.cwd;
      project.row.folder_exists = path_known(*session.cwd);
      project.row.running = std::any_of(running.begin(), running.end(), [&](const RunningFolder& r) {
        return r.first == session.agent && core::path::components(r.second) == components;
      });
      project.components = std::move(components);
      projects.push_back(std::move(project));
    }
    projects[it->second].add(session);
  }
}

// Folders one to three levels below the roots, listed through open descriptors without
// following a link, each folder once however many roots reach it.
class FolderWalk {
 public:
  void walk_root(const fs::path& root) {
    core::Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (fd) list(std::move(fd), root, 0);
  }

  std::vector<fs::path> folders;

 private:
  void list(core::Fd fd, const fs::path& path, int depth) {
    DIR* dir = ::fdopendir(fd.get());
    if (!dir) return;
    fd.release();
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name.starts_with(".") || name == "target" || name == "node_modules") continue;
      names.push_back(std::move(name));
    }
    int dir_fd = ::dirfd(dir);
    for (const std::string& name : names) visit(dir_fd, path, name, depth + 1);
    ::closedir(dir);
  }

  void visit(int dir_fd, const fs::path& parent, const std::string& name, int depth) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return;
    fs::path path = parent / name;
    // Nested roots reach one folder twice; it still counts as one match.
    if (seen_.insert({st.st_dev, st.st_ino}).second) folders.push_back(path);
    if (depth >= kMovedSearchDepth) return;
    core::Fd child(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child) return;
    // A folder swapped for another between the look and the opening is not entered.
    struct stat opened {};
    if (::fstat(child.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) return;
    list(std::move(child), path, depth);
  }

  std::set<std::pair<dev_t, ino_t>> seen_;
};

void find_moved(std::vector<Project>& projects, const std::vector<fs::path>& roots) {
  bool any_missing = std::any_of(projects.begin(), projects.end(), [](const Project& p) { return !p.row.folder_exists; });
  if (!any_missing) return;
  FolderWalk walk;
  for (const fs::path& root : roots) walk.walk_root(root);
  for (Project& project : projects) {
    if (project.row.folder_exists || project.components.empty()) continue;
    const std::string& name = project.components.back();
    const fs::path* match = nullptr;
    std::size_t count = 0;
    for (const fs::path& folder : walk.folders) {
      if (folder.filename().native() != name) continue;
      match = &folder;
      ++count;
    }
    if (count == 1) project.row.possibly_moved_to = *match;
  }
}

}  // namespace

std::vector<ProjectSessions> group_projects(const std::vector<core::Session>& sessions,
                                            const std::vector<RunningFolder>& running,
                                            const std::vector<fs::path>& roots) {
  std::vector<Project> projects;
  group(sessions, running, projects);
  for (Project& project : projects) project.row.history = project.history();
  find_moved(projects, roots);

  std::vector<ProjectSessions> rows;
  rows.reserve(projects.size());
  for (Project& project : projects) rows.push_back(std::move(project.row));
  std::stable_sort(rows.begin(), rows.end(), [](const ProjectSessions& a, const ProjectSessions& b) {
    if (!a.last_used_ms || !b.last_used_ms) return a.last_used_ms.has_value() && !b.last_used_ms.has_value();
    return *a.last_used_ms > *b.last_used_ms;
  });
  return rows;
}

}  // namespace quorvel::scan
