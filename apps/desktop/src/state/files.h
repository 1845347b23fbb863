#pragma once
// The application state's own small files in the data folder: read whole when they are plain
// files of a sane size, written in place or replaced through a temporary sibling.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/ops/text_result.h"

namespace quorvel::desktop::state_files {

// The bytes of the file at `path` (a link to one is followed), or none when nothing is there.
// Fails with the system's text ("Permission denied (os error 13)", "Is a directory (os error
// 21)"), "not a regular file" for a FIFO, device or socket (opened without waiting, never read),
// or "File too large (os error 27)" beyond `max` bytes.
ops::TextResult<std::optional<std::string>> read_whole(const std::filesystem::path& path, std::size_t max);

// Writes all of `bytes` to `fd`, again after an interruption. 0 or the errno.
int write_all(int fd, std::string_view bytes);

// Writes `bytes` over the file at `path` in place, creating it with the ordinary mode; a link
// there is not followed and anything but a plain file is left alone. 0 or the errno.
int write_in_place(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` to `tmp` (created with the ordinary mode or truncated, never through a link or
// into anything but a plain file), flushes it and renames it over `target`. 0 or the errno of
// the step that failed; `target` is untouched unless the rename succeeded.
int replace_through(const std::filesystem::path& tmp, const std::filesystem::path& target, std::string_view bytes);

}  // namespace quorvel::desktop::state_files
