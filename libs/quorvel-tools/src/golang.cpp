/*
 * Turns Go's build cache and module cache into entries that are removed with Go's own clean
 * commands. The flow starts by finding the go program, then asks `go env` where each cache lies,
 * measures that folder and wraps it in a command entry that also carries the folder's path as
 * text. A step that finds nothing ends that cache's path without an entry, so the two caches are
 * independent and an empty result is normal. No state is kept between calls.
 */
#include <dirent.h>

#include <cstring>

#include "quorvel/core/exec.h"
#include "quorvel/core/path.h"
#include "quorvel/core/places.h"
#include "quorvel/core/text.h"
#include "quorvel/tools/golang.h"
#include "quorvel/tools/runner.h"

namespace quorvel::tools::golang {

namespace {

namespace fs = std::filesystem;
using core::ReasonCode;

// Whether `folder` can be listed and holds at least one entry.
bool has_entries(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    // Every folder lists these two names, so counting them would make an empty folder look filled.
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

bool is_default_build_cache(const fs::path& cache) {
  auto home = core::path::home_dir();
  if (!home) return false;
  auto folder = core::places::locate(core::places::Bases::of(*home), "Library/Caches/go-build");
  // When the default folder can't be located the answer is false, so the cache is offered here.
  return folder && core::path::components(cache) == core::path::components(*folder);
}

std::optional<ToolEntry> build_cache_item(const fs::path& go, const core::CancellationToken& token,
                                          std::int64_t now_ms) {
  auto cache = setting(go, "GOCACHE", token);
  if (!cache) return std::nullopt;
  bool fuzz_data = has_entries(*cache / "fuzz");
  // Without fuzz corpora the default folder is an ordinary catalogue cache, listed there.
  if (!fuzz_data && is_default_build_cache(*cache)) return std::nullopt;
  std::uint64_t fuzz = fuzz_data ? measure(*cache / "fuzz", token) : 0;
  std::uint64_t bytes = measure(*cache, token);
  // The whole-cache figure includes the fuzz folder, which the clean command keeps, so it is taken
  // off: 10 GB with 3 GB of fuzz data offers 7 GB. The two walks run one after the other and the
  // folder may change between them; the `min` makes 4 GB less 5 GB come to 0 instead of wrapping
  // round.
  bytes -= std::min(bytes, fuzz);
  if (!offers_build_cache(bytes)) return std::nullopt;
  std::vector<Finding> findings = {
      {ReasonCode::official_cleanup_only,
       "removed with `go clean -cache`, which keeps what `go test -fuzz` collected; Go rebuilds it, so the next "
       "builds take longer"}};
  return command_entry("go:cache", "go", "Go build cache", *cache, bytes, GoCleanCache{},
                       core::text::lossy(cache->native()), findings, now_ms);
}

std::optional<ToolEntry> module_cache_item(const fs::path& go, const core::CancellationToken& token,
                                           std::int64_t now_ms) {
  auto cache = setting(go, "GOMODCACHE", token);
  if (!cache || !has_entries(*cache)) return std::nullopt;
  std::uint64_t bytes = measure(*cache, token);
  if (bytes == 0) return std::nullopt;
  std::vector<Finding> findings = {
      {ReasonCode::official_cleanup_only,
       "removed with `go clean -modcache`; Go downloads modules again when a build needs them"},
      {ReasonCode::costly_to_rebuild,
       "Go makes these files read-only, so they are removed with Go's own command and can't be put back from the "
       "Trash"}};
  return command_entry("go:modcache", "go", "Go module cache", *cache, bytes, GoCleanModcache{},
                       core::text::lossy(cache->native()), findings, now_ms);
}

}  // namespace

std::optional<fs::path> setting(const fs::path& go, std::string_view name, const core::CancellationToken& token) {
  core::CommandSpec spec(go);
  spec.args({"env", name});
  // Keeps go from switching to, or downloading, another toolchain just to answer this question.
  spec.env("GOTOOLCHAIN", "local");
  spec.env("LC_ALL", "C");
  spec.timeout = limits().run;
  spec.max_output = kToolOutputCap;
  auto out = spec.run(token);
  if (!out || !out->exited_normally() || !out->succeeded()) return std::nullopt;
  // The raw bytes: a cache folder whose name is not UTF-8 is still that folder.
  fs::path value = core::text::trim(out->stdout);
  // Empty output, a relative path and a word such as `off` all stop here, so callers only get a
  // folder that doesn't depend on the working directory.
  if (!value.is_absolute()) return std::nullopt;
  return value;
}

std::vector<ToolEntry> discover(const core::CancellationToken& token, std::int64_t now_ms) {
  std::vector<ToolEntry> items;
  auto go = program("go");
  if (!go) return items;
  if (auto item = build_cache_item(*go, token, now_ms)) items.push_back(std::move(*item));
  if (auto item = module_cache_item(*go, token, now_ms)) items.push_back(std::move(*item));
  return items;
}

}  // namespace quorvel::tools::golang
