#pragma once
// Pieces the cache discovery and the cache assessment share.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/safety/cache_catalogue.h"

namespace quorvel::safety::cache {

// The path's components as compared: "/" first for an absolute path, then each name, "." and
// ".." kept as names; a trailing separator adds nothing.
std::vector<std::string> parts(const std::filesystem::path& p);

// A pattern's segments, split at "/".
std::vector<std::string_view> segments(std::string_view pattern);

// Whether found folders of this top-level entry must belong to the current user: the entry's
// owner check, and every folder in the shared temporary folder, which other users fill too.
bool needs_owner(const CacheSpec& top);

}  // namespace quorvel::safety::cache

namespace quorvel::safety::cache {

// What the walk for keys and certificates found.
struct Contents {
  enum class Outcome { complete, unreadable, key_file };
  Outcome outcome = Outcome::complete;
  std::string key_file;    // relative to the folder, for `key_file`
  std::vector<bool> met;   // per hold of the entry: a `FileName` hold whose file was met
};

// Walks `folder` depth first without following links, taking each entry's type from the
// listing. Looks for the entry's `FileName` holds and, with `scan_contents`, stops at the first
// file that looks like a key or certificate and no skip entry excuses. Any folder that can't be
// listed or entry whose type can't be read ends the walk as `unreadable`.
Contents walk_contents(const std::filesystem::path& folder, const CacheSpec& entry);

// Whether a file name (compared in ASCII lower case) looks like a key, certificate or keystore.
bool looks_like_key(std::string_view name);

// Whether the skip list excuses the key file at `relative` (components separated by "/").
bool skipped(std::span<const std::string_view> skip, std::string_view relative);

}  // namespace quorvel::safety::cache
