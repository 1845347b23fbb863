#pragma once
// Small file helpers the shared operations use when they write into the data and log folders
// (their folders are made with `core::make_folder_chain`).

#include <string_view>

namespace quorvel::ops::files {

// Writes all of `bytes` to `fd` in as few calls as the system allows; 0 or the errno.
int write_all(int fd, std::string_view bytes);

}  // namespace quorvel::ops::files
