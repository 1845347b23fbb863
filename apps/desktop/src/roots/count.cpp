#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "quorvel/core/fd.h"
#include "quorvel/desktop/roots.h"

namespace quorvel::desktop::roots {

namespace {

constexpr std::size_t kMaxEntries = 400;

using Names = std::vector<std::string>;
using Dir = std::unique_ptr<DIR, int (*)(DIR*)>;

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The entry's own type (links not followed); none when it can't be read.
std::optional<bool> is_folder(int dir_fd, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st {};
  if (::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return S_ISDIR(st.st_mode);
}

// The names of the visible subfolders among the first 400 readable entries of the open folder.
// Takes `dir_fd` over; none when it can't be listed.
std::optional<Names> subfolder_names(core::Fd dir_fd) {
  const int fd = dir_fd.get();
  Dir dir(::fdopendir(fd), &::closedir);
  if (!dir) return std::nullopt;
  dir_fd.release();
  Names out;
  std::size_t seen = 0;
  while (seen < kMaxEntries) {
    const dirent* entry = ::readdir(dir.get());
    if (!entry) break;  // the end, or a listing that broke off: what was read stands
    if (is_dot_or_dotdot(entry->d_name)) continue;
    const auto folder = is_folder(fd, *entry);
    if (!folder) continue;
    ++seen;
    if (*folder && entry->d_name[0] != '.') out.emplace_back(entry->d_name);
  }
  return out;
}

// The folder `name` inside `parent_fd`, never through a link.
core::Fd open_subfolder(int parent_fd, const std::string& name) {
  return core::Fd(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool has_git(int dir_fd) {
  struct stat st {};
  return ::fstatat(dir_fd, ".git", &st, 0) == 0;
}

// Repositories among the subfolders of the open folder `fd`, one level deep.
std::uint64_t repos_among(int fd, const Names& names) {
  std::uint64_t found = 0;
  for (const auto& name : names) {
    core::Fd sub = open_subfolder(fd, name);
    if (sub && has_git(sub.get())) ++found;
  }
  return found;
}

// One repository for a repository, else the repositories among its subfolders.
std::uint64_t repos_in(int parent_fd, const std::string& name) {
  core::Fd sub = open_subfolder(parent_fd, name);
  if (!sub) return 0;
  if (has_git(sub.get())) return 1;
  core::Fd listing(::dup(sub.get()));
  if (!listing) return 0;
  const auto inner = subfolder_names(std::move(listing));
  return inner ? repos_among(sub.get(), *inner) : 0;
}

core::Fd open_folder(const std::filesystem::path& folder) {
  return core::Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

std::optional<std::vector<std::filesystem::path>> subdirs(const std::filesystem::path& folder) {
  core::Fd fd = open_folder(folder);
  if (!fd) return std::nullopt;
  const auto names = subfolder_names(std::move(fd));
  if (!names) return std::nullopt;
  std::vector<std::filesystem::path> out;
  out.reserve(names->size());
  for (const auto& name : *names) out.push_back(folder / name);
  return out;
}

std::optional<std::uint64_t> count_repos(const std::filesystem::path& folder) {
  core::Fd fd = open_folder(folder);
  if (!fd) return std::nullopt;
  core::Fd listing(::dup(fd.get()));
  if (!listing) return std::nullopt;
  const auto names = subfolder_names(std::move(listing));
  if (!names) return std::nullopt;
  std::uint64_t found = 0;
  for (const auto& name : *names) found += repos_in(fd.get(), name);
  return found;
}

}  // namespace quorvel::desktop::roots
