#pragma once
// When a file or folder was made, as far as the file system can tell.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quorvel::devices {

// The creation time of `path` (a final link not followed) in ms since the epoch, or its
// modification time when the file system does not report a creation time; none when its
// metadata can't be read or the time lies before 1970.
std::optional<std::int64_t> created_or_modified_ms(const std::filesystem::path& path);

}  // namespace quorvel::devices
