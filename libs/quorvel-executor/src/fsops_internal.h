#pragma once
// Pieces the deletion and the Trash moves share.

#include <fcntl.h>

#include <filesystem>
#include <string>

#include "quorvel/core/fd.h"
#include "quorvel/executor/fsops.h"

namespace quorvel::executor::fsops {

// Every folder is opened so: read only, never through a final link, only a folder, not inherited.
inline constexpr int kFolderFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

struct SplitPath {
  std::filesystem::path parent;  // "." for a bare name
  std::string name;
};

// The parent and last component of `path`; `LinkOrNotFolder` when it has no last component
// ("/", ".", ".."), "path contains NUL" for a zero byte.
Result<SplitPath> split_path(const std::filesystem::path& path);

// Opens `path` as a folder with the folder flags; `Io` on failure.
Result<core::Fd> open_folder(const std::filesystem::path& path);

}  // namespace quorvel::executor::fsops
