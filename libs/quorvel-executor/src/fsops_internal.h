#pragma once
// Pieces the deletion and the Trash moves share.

#include <fcntl.h>

#include <cstdint>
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

// Never replaces: 0, or the error number (EEXIST when the name is taken).
int rename_exclusive(int from_dir, const std::string& from, int to_dir, const std::string& to);

// Makes `dir` and the folders missing above it, each for the current user alone; folders that
// exist stay as they are. Failures are left for the next step to meet.
void make_private_folders(const std::filesystem::path& dir);

// The Trash's record of an entry that came from `original` (made absolute), deleted at `ms`:
// "[Trash Info]", the percent-encoded `Path=` and the local `DeletionDate=`.
std::string trash_info(const std::filesystem::path& original, std::int64_t ms);

// Writes `text` into a new file `name` (0600) in the folder `info_fd`: 0 on success, EEXIST when
// the name is taken, another error number otherwise (nothing is left behind then).
int write_info(int info_fd, const std::string& name, const std::string& text);

// The failure `error` of writing a record into the Trash's info folder `info_fd`, noting "the
// Trash's info folder is marked immutable" when that flag made the system refuse it.
FsError info_write_error(int info_fd, int error);

}  // namespace quorvel::executor::fsops
