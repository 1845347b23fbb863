#pragma once
// The files the scan's caches live in: read whole at the start of a scan, replaced whole at its
// end, so a reader never sees half of one and both programs may save at the same moment.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/core/error.h"

namespace quorvel::core::cache_file {

// A temporary of `replace` unchanged for this long and not locked by its writer is left over
// from a save that never finished; the next save of that file removes it.
inline constexpr std::int64_t kStaleTemporaryMs = 60 * 1000;

// The largest cache file read (a home of 6 GB in 250 worktrees makes one of 36 MB): a larger
// one is taken for none rather than held in memory whole.
inline constexpr std::uint64_t kMaxFileBytes = 1ULL << 30;

// The whole of the regular file `file`; none when it is missing, can't be read, is not a
// regular file or is larger than kMaxFileBytes. Opened without blocking: a fifo left at a
// cache's place would otherwise hold the scan at its start until some writer opened it.
std::optional<std::string> read(const std::filesystem::path& file);

// Writes one piece of the new file; fails with the I/O error naming the temporary.
using Sink = std::function<Result<void>(std::string_view)>;

// Replaces `file` with what `fill` writes to its sink: creates the parent folders (never the
// home folder, see `make_folder_chain`), removes the
// temporaries earlier saves left behind (see kStaleTemporaryMs), writes a unique temporary
// sibling "<stem>.XXXXXX.tmp" locked while it is written, flushes it and renames it over
// `file`, so the old file stays whole until the rename and two savers never share a temporary.
// Fails with `fill`'s error or the I/O error of the step that failed (the parent folder, the
// temporary file, or `file` for the rename), leaving no temporary behind.
Result<void> replace(const std::filesystem::path& file, const std::function<Result<void>(const Sink&)>& fill);

}  // namespace quorvel::core::cache_file
