#pragma once
// Agent manifests: small TOML documents that describe a coding agent by data alone (where its
// data lies, what to protect, where its version is read, its stores, its worktree folders, the
// check of its file format, what shows it is installed and what it leaves behind). Nine are
// built into the program; each becomes one `ManifestAdapter`.
//
// Paths in a manifest are written from the home folder as "~/" and a relative path; only
// `version.app` is absolute. `Manifest::parse` reads a text strictly and then checks that every
// path is a plain path under the home folder that names no folder many tools share, and that
// the agent's stores lie inside its own folders.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/adapters/adapter.h"
#include "quorvel/adapters/compat.h"
#include "quorvel/core/result.h"
#include "quorvel/core/toml.h"

namespace quorvel::adapters::manifest {

struct Detect {
  std::vector<std::string> paths;  // the first that exists shows the agent's data is here
  bool operator==(const Detect&) const = default;
};

struct JsonVersion {
  std::string path;     // a JSON file
  std::string pointer;  // JSON Pointer to the string holding the version
  bool operator==(const JsonVersion&) const = default;
};

struct DirPrefix {
  std::string parent;  // the folder whose entries are listed
  std::string prefix;  // names beginning with it carry the version after it
  bool operator==(const DirPrefix&) const = default;
};

// Where the installed version is read; tried in the order json, dir_prefix, app.
struct VersionSource {
  std::optional<JsonVersion> json;
  std::optional<std::string> app;  // an app bundle in /Applications
  std::optional<DirPrefix> dir_prefix;
  bool operator==(const VersionSource&) const = default;
};

struct Store {
  std::string path;
  StoreCategory category = StoreCategory::unknown;
  std::string label;
  bool operator==(const Store&) const = default;
};

struct Worktrees {
  std::vector<std::string> roots;
  bool operator==(const Worktrees&) const = default;
};

// The check of the agent's file format: files matching `glob` ("*" stands for one folder
// entry) must carry every key of `json_has`.
struct Format {
  std::string glob;
  std::vector<std::string> json_has;
  bool operator==(const Format&) const = default;
};

// Names whose presence shows the agent is installed.
struct Installed {
  std::vector<std::string> apps;        // app bundle names ending in ".app"
  std::vector<std::string> commands;    // command names
  std::vector<std::string> extensions;  // editor extension identifiers
  bool operator==(const Installed&) const = default;
};

struct Leftovers {
  std::vector<std::string> paths;
  bool operator==(const Leftovers&) const = default;
};

struct Manifest {
  std::string id;
  std::string name;
  Detect detect;
  std::vector<std::string> protect;
  std::optional<VersionSource> version;
  std::vector<Store> stores;
  std::optional<Worktrees> worktrees;
  std::optional<Format> format;
  std::optional<compat::CompatEntry> compat;
  std::optional<Installed> installed;
  std::optional<Leftovers> leftovers;

  // Reads one manifest text and checks it; the error is the reader's text or the message of the
  // first check that fails. Has no other effect.
  static quorvel::Result<Manifest, std::string> parse(std::string_view text);

  // The agent this manifest describes: other, carrying `name`.
  core::AgentKind agent() const { return core::AgentKind::other(name); }

  bool operator==(const Manifest&) const = default;
};

// Reads a manifest text into the record under the strict record rules, without further checks.
core::Result<Manifest> read(std::string_view text);

// The part of a manifest path after "~/" with trailing "/" removed, or the error text (the path
// quoted, then " must start with ~/", " is not a plain path" or " is a folder many tools share").
quorvel::Result<std::filesystem::path, std::string> home_relative(std::string_view path);

// Whether `relative` (a path below the home folder) is one of the folders many tools share,
// named as macOS keeps it or where this platform's default base folders put it, ASCII case
// ignored. The empty text is the home folder itself.
bool is_broad_folder(std::string_view relative);

// A manifest path, written as macOS keeps it, with its leading "~/" and the rest replaced by
// where this platform keeps that place (`Context::place`); any other text as it is.
std::filesystem::path expand(const Context& context, std::string_view path);

// The nine built-in manifests in their fixed order: gemini_cli, aider, cline, windsurf, amp,
// kiro, antigravity, roo_code, continue. Parsed anew on every call; a broken built-in text
// stops the program with "built-in manifests are valid" and the error.
std::vector<Manifest> builtin();

// Makes the list from `texts` in order, stopping the program with "built-in manifests are
// valid: " and the error at the first that fails.
std::vector<Manifest> parse_all(const std::vector<std::string_view>& texts);

// The names of the hidden home folders the built-in manifests claim: for every manifest in
// order, each `detect.paths` then `protect` entry beginning with "~/." gives its first component
// without the dot ("gemini" for "~/.gemini/tmp"); empty names are skipped.
std::vector<std::string> claimed_dot_dirs();

}  // namespace quorvel::adapters::manifest
