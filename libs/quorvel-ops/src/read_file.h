#pragma once
// Reading a small state file of the data folder whole.

#include <filesystem>
#include <string>

namespace quorvel::ops::files {

// Reads the regular file at `path` into `out`. Returns 0 or the error number: that of the
// system, EISDIR for a folder, EINVAL for anything else that is not a regular file (a FIFO is
// never waited on, a device never read), EFBIG past `max_bytes`.
int read_small_file(const std::filesystem::path& path, std::size_t max_bytes, std::string& out);

}  // namespace quorvel::ops::files
