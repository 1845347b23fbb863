#pragma once
// Putting a checked update archive in place of the program's install folder.
//
// The archive is a gzip-compressed tar of the install folder's content (names relative to the
// folder, "./" allowed before them). It is unpacked into a new hidden sibling of the folder,
// which is then swapped with the folder in one exchange of names; the old content goes after.
// Nothing is written outside the new folder, and any failure before the exchange removes it and
// leaves the install folder as it was.

#include <filesystem>
#include <string_view>

#include "quorvel/ops/text_result.h"

namespace quorvel::desktop::updater {

// The program the update must hold at the top of the archive, started again after the install,
// and the program it starts, which the update must hold beside it.
inline constexpr std::string_view kProgramName = "quorvel-desktop";
inline constexpr std::string_view kStartedProgramName = "quorvel-desktop-app";

// Unpacks the archive read from `archive_fd` (from its start) into the open, empty folder
// `dir_fd`. Takes folders, regular files (their permission bits kept, 0777 at most), symbolic
// links and hard links. Refuses, with "the update can't be unpacked: {why}", an absolute name, a
// name with "..", a name more than 256 levels deep, a name met twice, an entry below a link, a link whose target is absolute or
// leads above the folder, any other kind of entry, and an archive that is damaged or cut short.
// What was written before a refusal stays in `dir_fd`.
ops::TextResult<void> unpack(int archive_fd, int dir_fd);

// Replaces the content of `install_dir` (a folder, not a link) with the archive's: unpacks into
// a new sibling folder, checks that it holds the executables `quorvel-desktop` and
// `quorvel-desktop-app`, gives it the old
// folder's mode and exchanges the two names (`renameat2` with RENAME_EXCHANGE); then removes the
// old content, ignoring what can't be removed. Fails with "cannot install the update: {why}"
// and the install folder untouched.
ops::TextResult<void> replace_folder(const std::filesystem::path& install_dir, int archive_fd);

}  // namespace quorvel::desktop::updater
