#pragma once
// A generated developer home: git repositories with build outputs and worktrees in every link
// state, Claude Code and Codex data laid out as those agents keep it, folders of the developer
// cache catalogue, an uninstalled agent's leftover and Android virtual devices, together with a
// manifest of what was made and what a scan of it must report.
//
// The home is made for a scan with `adapters::Context::for_home(manifest.home)` (its temporary
// folder is `home/tmp`, its user id 501) over `manifest.roots`. The same seed and scale always
// give the same layout and the same manifest (paths differ only by the folder given).
//
// Scale 1 makes 200 repositories and 50 linked worktrees with node_modules of 2,000 to 20,000
// files; every count and those file counts are multiplied by the scale, each kept at a small
// minimum so that scale 0.01 still has one of every kind and builds in seconds. Past scale 1 the
// counts grow with the scale but the file counts shrink with its square: scale 18.6 gives about
// 10,000 items (`item_count`) of a few dozen files each.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/error.h"

namespace quorvel::devhome {

// A build output inside a repository.
struct Artifact {
  std::filesystem::path path;
  std::string kind;            // the folder's name: "node_modules", "target", "build" or "dist"
  bool outside_links = false;  // holds files hard-linked from outside the folder
  bool operator==(const Artifact&) const = default;
};

// A main or linked worktree, as a scan must see it.
struct Worktree {
  std::filesystem::path path;
  std::string link_state;  // the JSON name of its link state ("healthy", "missing_directory", ...)
  std::string operation;   // the JSON name of the operation its assessment is about
  bool operator==(const Worktree&) const = default;
};

// A folder of the cache catalogue.
struct Cache {
  std::filesystem::path path;
  std::string name;  // the catalogue entry's name, the item's kind
  bool operator==(const Cache&) const = default;
};

// One project folder an agent keeps sessions for.
struct Project {
  std::string agent;  // the JSON name of the agent's kind ("claude_code", "codex")
  std::filesystem::path folder;
  bool folder_exists = false;
  std::optional<std::filesystem::path> possibly_moved_to;
  std::uint64_t sessions = 0;
  bool operator==(const Project&) const = default;
};

// A device item: an emulator's folder ("emulator") or its quick-boot snapshot ("quick-boot").
struct DeviceItem {
  std::filesystem::path path;
  std::string kind;
  bool operator==(const DeviceItem&) const = default;
};

// A repository and the work it holds besides its commits.
struct Repository {
  std::filesystem::path path;
  std::string work;  // "clean", "modified", "untracked" or "stashed"
  bool operator==(const Repository&) const = default;
};

// What was made, and what a scan with every switch on must report of it. Lists are in the
// order things were made; a scan's lists are compared as sets.
struct Manifest {
  std::uint64_t seed = 0;
  double scale = 1;
  std::filesystem::path home;
  std::string platform;  // whose places the items were written at: "macos" or "linux"
  std::vector<std::filesystem::path> roots;  // the folders to scan
  std::vector<Repository> repositories;
  std::vector<Artifact> artifacts;
  std::vector<Worktree> worktrees;
  std::vector<Cache> caches;             // offered: reported in the caches list
  std::vector<Cache> caches_in_use;      // made, but their version is in use: not reported
  std::vector<std::filesystem::path> scratch;
  std::vector<std::filesystem::path> leftovers;
  std::vector<Project> projects;
  std::vector<DeviceItem> device_items;
  bool operator==(const Manifest&) const = default;
};

// How many items a scan of the home reports: its build outputs, worktrees, caches, scratch
// folders and leftovers.
inline std::size_t item_count(const Manifest& m) {
  return m.artifacts.size() + m.worktrees.size() + m.caches.size() + m.scratch.size() + m.leftovers.size();
}

// The manifest's file name inside the generated folder.
inline constexpr const char* kManifestName = "devhome.json";

// Makes the home in `dir/home` (`dir` is made when missing and must not hold a home already)
// and writes `dir/devhome.json`. Fails with the error of the first step that failed: a file
// that could not be written or a git command that did not succeed.
core::Result<Manifest> generate(const std::filesystem::path& dir, std::uint64_t seed, double scale);

// The manifest as JSON text, and read back from a file `generate` wrote.
core::Result<std::string> to_json_text(const Manifest& manifest);
core::Result<Manifest> read_manifest(const std::filesystem::path& file);

}  // namespace quorvel::devhome
