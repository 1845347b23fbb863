#pragma once
// The per-project rules file `.quorvel.toml`: which paths of a project must never be cleaned and
// which of its folders are build outputs. This module finds the files that apply to a candidate
// (the chain, nearest folder first), reads and validates them, judges a candidate against them,
// asks git whether a file is committed, and fingerprints the chain so that a change between
// planning and acting is noticed. It only reads; nothing here fails to its caller: a file that
// can't be used becomes an `Unreadable` entry.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvel/core/result.h"

namespace quorvel::safety {

// A path pattern of `build.outputs` or `keep.paths`: its components in order; a component "*"
// stands for any one folder name that is not empty and does not begin with ".".
struct Pattern {
  std::vector<std::string> components;

  bool operator==(const Pattern&) const = default;
};

// One rules file found on the chain.
struct ProjectConfig {
  // A file that was read and validated.
  struct Loaded {
    std::filesystem::path dir;            // the folder that holds the file
    std::vector<Pattern> outputs;         // `build.outputs`, in file order
    std::vector<Pattern> keep_paths;      // `keep.paths`, in file order
    std::vector<std::string> keep_names;  // `keep.names`, in file order
    bool operator==(const Loaded&) const = default;
  };
  // A file that exists but can't be used, and why.
  struct Unreadable {
    std::filesystem::path dir;
    std::string message;
    bool operator==(const Unreadable&) const = default;
  };

  std::variant<Loaded, Unreadable> shape;

  const std::filesystem::path& dir() const;
  const Loaded* loaded() const { return std::get_if<Loaded>(&shape); }
  const Unreadable* unreadable() const { return std::get_if<Unreadable>(&shape); }

  bool operator==(const ProjectConfig&) const = default;
};

namespace project_config {

// The name of the rules file in a folder.
inline constexpr std::string_view kFileName = ".quorvel.toml";
// The largest rules file that is read.
inline constexpr std::uint64_t kMaxFileBytes = 65536;
// The most entries the three lists may hold together.
inline constexpr std::size_t kMaxEntries = 200;

// What the rules say about one candidate; each field holds the first finding of its kind along
// the chain (the nearest file wins).
struct Verdict {
  std::optional<std::string> keep;                 // why the candidate is kept
  std::optional<std::string> unreadable;           // which file of the chain can't be read, and why
  std::optional<std::filesystem::path> declared;   // the rules file that declares it a build output

  bool operator==(const Verdict&) const = default;
};

// The rules files that apply to `candidate`, nearest first: from the candidate's parent folder
// up to `root` (both resolved through the file system), stopping early at the nearest folder
// that holds a `.git` entry. The candidate's own folder is never searched. Empty when either
// path can't be resolved or the candidate does not lie at or below the root.
std::vector<ProjectConfig> chain(const std::filesystem::path& candidate, const std::filesystem::path& root);

// Reads the text of the rules file in `dir`: `Loaded`, or `Unreadable` with the first problem.
ProjectConfig parse(const std::filesystem::path& dir, std::string_view text);

// Parses one entry of `build.outputs` or `keep.paths`; the failure is the text shown to the user.
quorvel::Result<Pattern, std::string> pattern(std::string_view entry);

// Judges `candidate` (resolved through the file system) against `chain`. Nothing is set when the
// candidate can't be resolved.
Verdict judge(const std::filesystem::path& candidate, const std::vector<ProjectConfig>& chain);

// Whether the `.quorvel.toml` in `dir` is tracked by git and has no uncommitted change, staged or
// not. Every failure (no git, no repository, a time-out) gives false. No program named by the
// repository's configuration (external diff, text conversion, filters) is run.
bool committed(const std::filesystem::path& dir);

// A fingerprint of the chain of `candidate` up to `root` (SipHash-1-3, zero keys): every folder
// of the chain and the current state of its rules file. Any change of a rules file on the chain
// changes it; the empty chain gives the hash of nothing.
std::uint64_t chain_hash(const std::filesystem::path& candidate, const std::filesystem::path& root);

}  // namespace project_config
}  // namespace quorvel::safety
