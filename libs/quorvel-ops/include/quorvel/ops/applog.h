#pragma once
// The application log both programs write: one compact JSON object per line in `quorvel.log` in
// the log folder (`Library/Logs/Quorvel` in the home folder on macOS, the data folder on Linux),
// keys sorted, the home folder's path
// masked as "~" so a log can be shared without the account name. Past 1,000,000 bytes the file
// is moved aside to `quorvel.log.1` before the next line. Logging never fails its caller.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/error.h"
#include "quorvel/core/json.h"

namespace quorvel::ops::applog {

// A current file larger than this is moved aside before the next line.
inline constexpr std::uint64_t kRotateAfterBytes = 1'000'000;

// The log folder of `home` (see `core::places::log_folder`).
std::filesystem::path folder(const std::filesystem::path& home);

// Logs one event now: `kind` and the members of `fields` when it is an object (any other value
// adds nothing). Does nothing when HOME is unset or not absolute; every failure is swallowed.
void event(std::string_view kind, const core::Json& fields);

// The same for the home folder `home` at `at_ms`: the line holds "at_ms", "kind" and the fields
// (a field named "at_ms" or "kind" replaces the log's own), keys in byte order, masked, and goes
// to the file in one write with its line feed, so lines of two programs logging at once never
// join. Fails with the first I/O error (or the serialization error of a text that is not UTF-8).
core::Result<void> write_in(const std::filesystem::path& home, std::string_view kind, const core::Json& fields,
                            std::int64_t at_ms);

// `text` with every occurrence of the home folder's path, and of its resolved path when the home
// is reached through a link, replaced by "~". Only whole components match: "/home/al" masks
// neither "/home/alice" nor "/data/home/al". A home of one character masks nothing.
std::string redact(std::string_view text, const std::filesystem::path& home);

// The last `count` lines of `quorvel.log.1` followed by `quorvel.log`, oldest first: a line feed
// ends a line, a carriage return before it is dropped, a last line without a line feed counts.
// A file that is missing, no plain file or not valid UTF-8 is skipped. Never fails.
std::vector<std::string> tail(const std::filesystem::path& home, std::size_t count);

}  // namespace quorvel::ops::applog
