/*
 * Prepares what a scan runs with, from the user's settings, the organisation's policy and default
 * file locations. `settings::load` turns the settings file into an optional `CoreSettings`, and
 * `scan_options` merges that with the policy. The path of the remembered devices is derived from
 * `data_dir` and handed to the scan in the same options.
 */
#include "quorvel/ops/cli_support.h"

#include <cerrno>

#include "quorvel/core/error.h"
#include "quorvel/core/places.h"
#include "quorvel/core/state/store.h"
#include "quorvel/ops/emulator.h"
#include "quorvel/ops/managed.h"
#include "quorvel/scan/size_cache_path.h"
#include "read_file.h"

namespace quorvel::ops {

namespace fs = std::filesystem;

// A settings file is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxSettingsBytes = 16 * 1024 * 1024;

std::optional<fs::path> data_dir() {
  return core::places::data_folder();
}

scan::ScanOptions scan_options(std::vector<fs::path> roots, const std::optional<CoreSettings>& settings,
                               const Managed& policy) {
  scan::ScanOptions options;
  options.roots = std::move(roots);
  if (settings) {
    // Written "~/…" in the settings as in the organisation's policy: it means the home folder.
    for (const fs::path& p : settings->protections) {
      options.protected_paths.push_back(managed::expand_home(p.native()));
    }
    // This assignment replaces the whole list, so the policy's names must be appended after it or
    // they would be lost.
    options.kept_names = settings->protected_names;
  }
  // Policy entries add to the user's and apply even without settings; duplicates are kept.
  options.protected_paths.insert(options.protected_paths.end(), policy.protected_paths.begin(),
                                 policy.protected_paths.end());
  options.kept_names.insert(options.kept_names.end(), policy.protected_names.begin(), policy.protected_names.end());
  options.size_cache = scan::default_size_cache();
  options.git_state_cache = scan::default_git_state_cache();
  options.devices_file = devices::memory::default_path();
  options.include_agent_roots = true;
  // Without settings, dev caches are included.
  options.include_dev_caches = settings ? settings->dev_caches : true;
  options.include_devices = true;
  options.full_tool_inventory = true;
  return options;
}

}  // namespace quorvel::ops

namespace quorvel::ops::settings {

TextResult<std::optional<CoreSettings>> load(const std::filesystem::path& data_dir) {
  const auto file = data_dir / "settings.json";
  std::string text;
  if (int err = files::read_small_file(file, kMaxSettingsBytes, text)) {
    // A missing file is a success holding an empty optional; any other read or parse failure is an
    // error text that starts with the path.
    if (err == ENOENT) return std::optional<CoreSettings>{};
    return file.string() + ": " + core::os_error_text(err);
  }
  auto parsed = parse(text);
  if (!parsed) return file.string() + ": " + parsed.error();
  return std::optional<CoreSettings>{std::move(*parsed)};
}

}  // namespace quorvel::ops::settings

namespace quorvel::devices::memory {

std::optional<std::filesystem::path> default_path() {
  auto dir = ops::data_dir();
  // An unknown data folder gives no path rather than an error.
  if (!dir) return std::nullopt;
  return ops::emulator::memory_path(*dir);
}

}  // namespace quorvel::devices::memory
