#pragma once
// Small file helpers the shared operations use when they write into the data and log folders.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace quorvel::ops::files {

// Makes `dir` with `mode` and its missing ancestors with 0777 (before the file-creation mask);
// a folder that is already there is fine. Returns 0 or the errno of the step that failed.
int make_folder_chain(const std::filesystem::path& dir, mode_t mode);

// Writes all of `bytes` to `fd` in as few calls as the system allows; 0 or the errno.
int write_all(int fd, std::string_view bytes);

}  // namespace quorvel::ops::files
