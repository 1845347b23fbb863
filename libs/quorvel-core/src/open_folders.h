#pragma once
// The folder descriptors of one depth-first walk, bounded in number however deep the tree.
//
// A walk opens each folder by name through its parent's descriptor, so its paths may grow past
// the system's limit. A parent whose children still wait on the walk's stack needs its
// descriptor again later; keeping every such descriptor open costs one per level of a deep
// tree with siblings. Here at most `held` stay open: the oldest is closed when more are needed,
// and a closed folder is opened again when its next child comes up, by climbing ".." from the
// folder opened last (a descendant of it, in a depth-first walk) or, failing that, by name from
// its nearest open ancestor. Every folder opened is checked against the identity recorded for
// it, so a folder moved or replaced mid-walk is never taken for the one that was seen.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "quorvel/core/fd.h"
#include "quorvel/core/fs_identity.h"

namespace quorvel::core::walk {

// One folder the walk has opened. Its children waiting on the walk's stack keep it alive.
struct Folder {
  std::shared_ptr<Folder> parent;  // null for the root
  std::string name;                // its name inside `parent`; empty for the root
  struct stat st {};               // what fstat said of the descriptor when it was first opened
  std::size_t waiting = 0;         // children pushed on the walk's stack and not yet opened
  Fd fd;                           // open, or closed to stay within the bound

  FileId id() const { return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}; }
};
using FolderPtr = std::shared_ptr<Folder>;

// A folder opened, or the system's error number. ENOENT also when the name now leads to another
// folder than the one the walk saw: that folder is gone from its place.
struct Opened {
  FolderPtr folder;
  int error = 0;
};

class OpenFolders {
 public:
  // Enough for the nesting of ordinary trees, so they are never reopened; small enough that a
  // scan's workers together stay far below the usual limit of open files.
  static constexpr std::size_t kDefaultHeld = 16;

  explicit OpenFolders(std::size_t held = kDefaultHeld) : held_(held < 2 ? 2 : held) {}
  OpenFolders(const OpenFolders&) = delete;
  OpenFolders& operator=(const OpenFolders&) = delete;

  // Opens the walk's root by `path` (no final link followed). When `expect` is given, the folder
  // opened must be that file.
  Opened open_root(const std::filesystem::path& path, std::optional<FileId> expect);

  // Opens the child `name` of the open folder `parent_fd` as the root of a walk of its own (no
  // parent, no name), for `adopt_root`. When `expect` is given, the folder opened must be that
  // file.
  static Opened open_detached(int parent_fd, const std::string& name, std::optional<FileId> expect);

  // Takes a folder from `open_detached` as the walk's root; `path` names it should it have to be
  // opened again from nothing.
  void adopt_root(const FolderPtr& folder, const std::filesystem::path& path);

  // Records that a child of `parent` waits on the walk's stack; `open_child` consumes it.
  static void will_open(Folder& parent) { ++parent.waiting; }

  // Opens the child `name` of `parent`, reopening `parent` first when it was closed. When
  // `expect` is given, the folder opened must be that file (what the listing's fstatat saw).
  Opened open_child(const FolderPtr& parent, const std::string& name, std::optional<FileId> expect);

  // How many folder descriptors are open now.
  std::size_t open_count() const { return open_.size(); }

 private:
  // Makes `folder` the last one opened and keeps the count within the bound.
  void opened(const FolderPtr& folder);
  void close(Folder& folder);
  // Opens `target`, closed since, again: climbing from the last folder opened, else by name.
  int reopen(const FolderPtr& target);
  int climb_to(const FolderPtr& target);
  int descend_to(const FolderPtr& target);

  const std::size_t held_;
  std::filesystem::path root_path_;
  FolderPtr last_;                 // the folder opened last, kept open to climb from
  std::vector<FolderPtr> open_;    // the open folders, oldest first
};

}  // namespace quorvel::core::walk
