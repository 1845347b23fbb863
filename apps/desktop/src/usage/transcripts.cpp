// Finding transcripts: folders listed through descriptors, entries typed without following links.

#include "transcripts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "quorvel/core/fd.h"
#include "quorvel/core/text.h"

namespace quorvel::desktop::usage::detail {

namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string name;
  std::optional<bool> folder;  // none when its type can't be read
  std::optional<Stamp> stamp;  // of the entries a listing was asked to stamp
};

struct Listing {
  std::vector<Entry> entries;  // in name order
  dev_t dev = 0;
  ino_t ino = 0;
};

std::optional<bool> is_folder(int dir_fd, const dirent& d) {
  if (d.d_type != DT_UNKNOWN) return d.d_type == DT_DIR;
  struct stat st {};
  if (::fstatat(dir_fd, d.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return S_ISDIR(st.st_mode);
}

// The entries of `folder`; none when it can't be opened as a folder. A listing that fails part
// way keeps what it read. The entries `wanted` names are stamped on the way (links followed), one
// lookup in the open folder rather than one of the whole path later.
template <class Wanted>
std::optional<Listing> list(const fs::path& folder, bool follow_link, const Wanted& wanted) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  core::Fd fd(::open(folder.c_str(), flags));
  if (!fd) return std::nullopt;
  Listing out;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::nullopt;
  out.dev = st.st_dev;
  out.ino = st.st_ino;
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return std::nullopt;
  fd.release();  // the stream owns it now
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    Entry entry{std::string(name), is_folder(::dirfd(dir), *d), std::nullopt};
    struct stat file {};
    if (wanted(entry.name) && ::fstatat(::dirfd(dir), d->d_name, &file, 0) == 0) {
      entry.stamp = stamp_of(file);
    }
    out.entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(out.entries.begin(), out.entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

bool jsonl(const std::string& name) { return fs::path(name).extension() == ".jsonl"; }

std::optional<Listing> list_jsonl(const fs::path& folder) { return list(folder, true, jsonl); }

void add_subagents(const fs::path& session, std::size_t row, std::vector<Transcript>& out) {
  const fs::path folder = session / "subagents";
  auto listing = list_jsonl(folder);
  if (!listing) return;
  for (const auto& e : listing->entries) {
    if (jsonl(e.name)) out.push_back(Transcript{Agent::claude, folder / e.name, row, e.stamp});
  }
}

bool rollout(const std::string& name) {
  const std::string text = core::text::lossy(name);
  return text.starts_with("rollout-") && text.ends_with(".jsonl");
}

// A depth-first walk that holds no descriptor between folders, so depth costs no descriptors.
class CodexWalk {
 public:
  explicit CodexWalk(std::vector<Transcript>& out) : out_(out) {}

  void walk(const fs::path& top) {
    push(top, true);
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.next == frame.listing.entries.size()) {
        stack_.pop_back();
        continue;
      }
      const Entry& e = frame.listing.entries[frame.next++];
      fs::path path = frame.path / e.name;
      if (e.folder == true) push(std::move(path), false);  // may move `frame`
      else if (rollout(e.name)) out_.push_back(Transcript{Agent::codex, std::move(path), 0, e.stamp});
    }
  }

 private:
  struct Frame {
    fs::path path;
    Listing listing;
    std::size_t next = 0;
  };

  void push(fs::path folder, bool follow_link) {
    auto listing = list(folder, follow_link, rollout);
    if (!listing || !seen_.emplace(listing->dev, listing->ino).second) return;
    stack_.push_back(Frame{std::move(folder), std::move(*listing), 0});
  }

  std::vector<Transcript>& out_;
  std::vector<Frame> stack_;
  std::set<std::pair<dev_t, ino_t>> seen_;
};

}  // namespace

std::vector<Transcript> claude_transcripts(const scan::ProjectSessions& project, std::size_t row) {
  std::vector<Transcript> out;
  if (project.agent != core::AgentKind::claude_code() || !project.history) return out;
  auto listing = list_jsonl(*project.history);
  if (!listing) return out;
  for (const auto& e : listing->entries) {
    if (jsonl(e.name)) out.push_back(Transcript{Agent::claude, *project.history / e.name, row, e.stamp});
    else if (e.folder == true) add_subagents(*project.history / e.name, row, out);
  }
  return out;
}

std::vector<Transcript> codex_transcripts(const adapters::Context& context) {
  const fs::path root = context.env_path("CODEX_HOME").value_or(context.home_join(".codex"));
  std::vector<Transcript> out;
  CodexWalk walk(out);
  walk.walk(root / "sessions");
  walk.walk(root / "archived_sessions");
  return out;
}

}  // namespace quorvel::desktop::usage::detail
