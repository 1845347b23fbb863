#include "open_folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quorvel::core::walk {

namespace {

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

FileId id_of(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Checks that the open descriptor `fd` is the file `expect`: 0, the error of fstat, or ENOENT.
int is_same(int fd, const FileId& expect) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  return id_of(st) == expect ? 0 : ENOENT;
}

// A new folder for the open descriptor `fd`, or the error; ENOENT when it is not `expect`.
Opened make_folder(Fd fd, FolderPtr parent, const std::string& name, const std::optional<FileId>& expect) {
  if (!fd) return {nullptr, errno};
  auto folder = std::make_shared<Folder>();
  if (::fstat(fd.get(), &folder->st) != 0) return {nullptr, errno};
  if (expect && folder->id() != *expect) return {nullptr, ENOENT};
  folder->parent = std::move(parent);
  folder->name = name;
  folder->fd = std::move(fd);
  return {std::move(folder), 0};
}

}  // namespace

Opened OpenFolders::open_root(const std::filesystem::path& path, std::optional<FileId> expect) {
  root_path_ = path;
  Opened out = make_folder(Fd(::open(path.c_str(), kOpenFolder)), nullptr, {}, expect);
  if (out.folder) opened(out.folder);
  return out;
}

Opened OpenFolders::open_detached(int parent_fd, const std::string& name, std::optional<FileId> expect) {
  return make_folder(Fd(::openat(parent_fd, name.c_str(), kOpenFolder)), nullptr, {}, expect);
}

void OpenFolders::adopt_root(const FolderPtr& folder, const std::filesystem::path& path) {
  root_path_ = path;
  opened(folder);
}

Opened OpenFolders::open_child(const FolderPtr& parent, const std::string& name, std::optional<FileId> expect) {
  if (parent->waiting > 0) --parent->waiting;
  Opened out;
  out.error = parent->fd ? 0 : reopen(parent);
  if (out.error == 0) out = make_folder(Fd(::openat(parent->fd.get(), name.c_str(), kOpenFolder)), parent, name, expect);
  // The parent is needed again only for children still waiting.
  if (parent->waiting == 0 && parent != last_ && parent->fd) close(*parent);
  if (out.folder) opened(out.folder);
  return out;
}

void OpenFolders::opened(const FolderPtr& folder) {
  if (last_ && last_ != folder && last_->waiting == 0 && last_->fd) close(*last_);
  last_ = folder;
  open_.push_back(folder);
  // The oldest open folder is the shallowest one still needed: its waiting children lie
  // deepest on the walk's stack and come up last.
  while (open_.size() > held_) close(*open_.front());
}

void OpenFolders::close(Folder& folder) {
  folder.fd.reset();
  auto it = std::find_if(open_.rbegin(), open_.rend(), [&](const FolderPtr& f) { return f.get() == &folder; });
  if (it != open_.rend()) open_.erase(std::next(it).base());
}

int OpenFolders::reopen(const FolderPtr& target) {
  int err = climb_to(target);
  if (err != 0) err = descend_to(target);
  if (err == 0) opened(target);
  return err;
}

int OpenFolders::climb_to(const FolderPtr& target) {
  // In a depth-first walk every folder opened since `target` lies below it, so the last one
  // does too; anything else means there is nothing to climb from.
  if (!last_ || !last_->fd) return ENOENT;
  const Folder* n = last_.get();
  while (n && n != target.get()) n = n->parent.get();
  if (!n) return ENOENT;

  Fd own;
  int at = last_->fd.get();
  for (const Folder* f = last_.get(); f != target.get(); f = f->parent.get()) {
    Folder* up = f->parent.get();
    if (up->fd) {
      own.reset();
      at = up->fd.get();
      continue;
    }
    Fd next(::openat(at, "..", kOpenFolder));
    if (!next) return errno;
    // A folder moved away since leads elsewhere.
    if (int err = is_same(next.get(), up->id())) return err;
    own = std::move(next);
    at = own.get();
  }
  target->fd = std::move(own);
  return 0;
}

int OpenFolders::descend_to(const FolderPtr& target) {
  std::vector<const Folder*> below;  // target and its closed ancestors, deepest first
  const Folder* n = target.get();
  for (; n && !n->fd; n = n->parent.get()) below.push_back(n);
  Fd own;
  int at = -1;
  if (n) {
    at = n->fd.get();
  } else {
    // Nothing above is open: start again from the root's path.
    const Folder* root = below.back();
    below.pop_back();
    own = Fd(::open(root_path_.c_str(), kOpenFolder));
    if (!own) return errno;
    if (int err = is_same(own.get(), root->id())) return err;
    at = own.get();
  }
  for (auto it = below.rbegin(); it != below.rend(); ++it) {
    Fd next(::openat(at, (*it)->name.c_str(), kOpenFolder));
    if (!next) return errno;
    if (int err = is_same(next.get(), (*it)->id())) return err;
    own = std::move(next);
    at = own.get();
  }
  target->fd = std::move(own);
  return 0;
}

}  // namespace quorvel::core::walk
