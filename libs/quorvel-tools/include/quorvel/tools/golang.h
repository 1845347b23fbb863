#pragma once
// Go's two big caches as tool items of the tool "go": the build cache (cleaned with
// `go clean -cache`, which keeps the fuzzing corpora) and the module cache, whose read-only files
// only `go clean -modcache` removes. Go is asked where they are with `go env`, run with
// GOTOOLCHAIN=local so that it never fetches another toolchain just to answer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/tools/entry.h"

namespace quorvel::tools::golang {

// The smallest build cache, fuzz data left out, that is offered (decimal).
inline constexpr std::uint64_t kMinBuildCacheBytes = 1'000'000;

// Whether a build cache of `bytes` (fuzz data left out) is offered.
inline bool offers_build_cache(std::uint64_t bytes) { return bytes >= kMinBuildCacheBytes; }

// The build cache item (when there is one), then the module cache item (when there is one).
// Nothing without a `go` in the program folders; a setting Go can't tell, or tells as anything
// but an absolute path ("off"), drops that item only. The default build cache (`go-build` in
// the user's cache folder: `Library/Caches` in the home folder on macOS, `$XDG_CACHE_HOME` on
// Linux) is left to the cache catalogue unless it holds fuzz data.
std::vector<ToolEntry> discover(const core::CancellationToken& token, std::int64_t now_ms);

// The value of Go's setting `name` as `go env name` prints it, trimmed, when the command
// succeeded in time and the value is an absolute path; else none.
std::optional<std::filesystem::path> setting(const std::filesystem::path& go, std::string_view name,
                                             const core::CancellationToken& token);

}  // namespace quorvel::tools::golang
