#pragma once
// The built-in list of folders developer tools fill with data they can make again: where each
// lives, what cleaning it costs, what inside it must not go with it, and for toolchain and IDE
// folders the version rule that says whether that version is still in use. Fixed data compiled
// into the program; discovery and assessment (cache.h) read it.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quorvel/safety/version_rule.h"

namespace quorvel::safety {

enum class HoldKind : std::uint8_t {
  // Applies when the path, relative to the cache folder, is a file or a folder with an entry.
  Exists,
  // Applies when a file of exactly this name is met anywhere in the folder's contents walk.
  FileName,
};

// Something inside a cache folder that makes cleaning it costly or harmful.
struct Hold {
  std::string_view path;    // relative path for `Exists` (may start with ".."), a name for `FileName`
  std::string_view detail;  // the reason text shown when the hold applies
  HoldKind kind = HoldKind::Exists;
  bool block = false;  // block, else review
};

// One catalogue entry. Every text is a fixed string that lives as long as the program.
struct CacheSpec {
  std::string_view name;
  // Relative to the home folder, absolute ("/..."), "{tmp}" for the temporary folder, a base
  // folder ("{cache}", "{config}", "{data}", "{state}") where this platform keeps the place, or
  // `kNowhere` when this platform has no such place; for a child, relative to its parent's
  // folder, segments literal or with one placeholder.
  std::string_view pattern;
  // Empty for an entry that is itself the cache folder; otherwise only these are caches.
  std::vector<CacheSpec> children;
  std::string_view rebuild;
  std::optional<std::string_view> note;
  std::optional<VersionKind> version_kind;
  // Read only together with a `Runtime` version rule.
  runtimes::VersionManager version_manager = runtimes::VersionManager::nvm;
  bool scan_contents = false;
  bool owner_only = false;  // read on the top-level entry
  bool scripts = false;     // read on the entry and on its top-level entry
  // Key files the contents walk ignores: "name/" ignores everything below a folder of that name,
  // anything else a path suffix.
  std::span<const std::string_view> skip;
  std::span<const Hold> holds;
  std::span<const std::string_view> processes;  // executable file names that block cleaning

  bool has_children() const { return !children.empty(); }
};

namespace cache {

// Skip lists shared by several entries.
extern const std::span<const std::string_view> kSkipRuntimes;         // K1
extern const std::span<const std::string_view> kSkipGradleKeystore;   // K2
extern const std::span<const std::string_view> kSkipCertifi;          // K3
extern const std::span<const std::string_view> kSkipPlugins;          // K4

// The pattern of a top-level entry this platform has no place for: it finds and matches nothing.
inline constexpr std::string_view kNowhere = "{nowhere}";

// The 105 top-level entries in the order of discovery and lookup (the first match wins), each
// top-level place where this platform keeps it (`core::places`).
const std::vector<CacheSpec>& catalogue();

}  // namespace cache

}  // namespace quorvel::safety
