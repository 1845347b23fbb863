// Which transcripts a search reads, and in which order.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "quorvel/adapters/util.h"
#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/desktop/search.h"

namespace quorvel::desktop::search {

namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string name;
  bool folder = false;  // by the entry's own type; false also when the type can't be read
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

bool is_own_folder(DIR* dir, const struct dirent* entry) {
  // Some file systems leave the type unknown, and only then is the extra stat paid for. A symbolic
  // link counts as no folder either way, which keeps the walk in add_codex from following links in
  // a circle.
  if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
  struct stat st {};
  return ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The entries of `folder` in listing order; none when it can't be opened as a folder. A listing
// that fails part-way keeps what it read.
std::optional<std::vector<Entry>> list(const fs::path& folder) {
  // Non-blocking and folder-only: a FIFO or device in a folder's place is refused at once.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // From here the stream owns `fd` and closes it; only when fdopendir fails is it still ours to
  // close.
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<Entry> entries;
  while (const struct dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    // Without this the walk in add_codex would enter the same folder again and again.
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), is_own_folder(dir.get(), entry)});
  }
  return entries;
}

// The working folder of the project whose history folder is `history`.
std::optional<std::string> project_label(const fs::path& history, const std::vector<scan::ProjectSessions>& projects) {
  const std::vector<std::string> wanted = core::path::components(history);
  for (const scan::ProjectSessions& project : projects) {
    // Projects without a history folder are passed over, and the first whose path components are
    // equal gives the label.
    if (project.history && core::path::components(*project.history) == wanted) {
      return core::text::display(project.folder);
    }
  }
  return std::nullopt;
}

// Looks exactly one level below each project folder. Entry types are not consulted: a plain file
// among the projects fails to list and is skipped, and a missing root gives no files.
void add_claude(const adapters::Context& context, const std::vector<scan::ProjectSessions>& projects,
                std::vector<SearchFile>& out) {
  const fs::path root = context.home_join(".claude/projects");
  for (const Entry& project : list(root).value_or(std::vector<Entry>{})) {
    const fs::path folder = root / project.name;
    const std::optional<std::vector<Entry>> entries = list(folder);
    if (!entries) continue;
    // Looked up once per folder, since all its transcripts share the label.
    const std::optional<std::string> label = project_label(folder, projects);
    for (const Entry& entry : *entries) {
      fs::path path = folder / entry.name;
      // A file named just ".jsonl" has no extension by the path rules and is left out.
      if (path.extension() == ".jsonl") out.push_back({std::move(path), kClaudeCode, label});
    }
  }
}

bool is_rollout_name(std::string_view name) {
  const std::string text = core::text::lossy(name);
  return text.starts_with("rollout-") && text.ends_with(".jsonl");
}

// Walks both session trees to any depth with a stack of its own instead of recursion. The order it
// finds files in matters only between equal modification times, as newest_first sorts them
// afterwards.
void add_codex(const adapters::Context& context, std::vector<SearchFile>& out) {
  const fs::path base = context.env_path("CODEX_HOME").value_or(context.home_join(".codex"));
  std::vector<fs::path> stack = {base / "sessions", base / "archived_sessions"};
  while (!stack.empty()) {
    // Moved out before the pop, because the pushes below may reallocate the stack and `folder` is
    // still needed for the entries that follow.
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    for (const Entry& entry : list(folder).value_or(std::vector<Entry>{})) {
      if (entry.folder) {
        stack.push_back(folder / entry.name);
      } else if (is_rollout_name(entry.name)) {
        out.push_back({folder / entry.name, kCodex, std::nullopt});
      }
    }
  }
}

// Reads each modification time once, before sorting: transcripts may be written to meanwhile, and
// a key that changed during the sort would break the comparison's ordering. A file whose time
// can't be read gets 0 and so lands behind those with later times.
void newest_first(std::vector<SearchFile>& found) {
  std::vector<std::pair<std::int64_t, SearchFile>> keyed;
  keyed.reserve(found.size());
  for (SearchFile& file : found) {
    // Must come before the move below, which takes the path out of `file`.
    const std::int64_t key = adapters::util::modified_ms(file.path).value_or(0);
    keyed.emplace_back(key, std::move(file));
  }
  // Stable, so files with equal times keep the order they were found in, Claude Code's before
  // Codex's.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  found.clear();
  for (auto& [key, file] : keyed) found.push_back(std::move(file));
}

}  // namespace

std::vector<SearchFile> files(const adapters::Context& context, const std::vector<scan::ProjectSessions>& projects) {
  std::vector<SearchFile> found;
  add_claude(context, projects, found);
  add_codex(context, found);
  newest_first(found);
  return found;
}

}  // namespace quorvel::desktop::search
