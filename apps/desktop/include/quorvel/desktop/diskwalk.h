#pragma once
// The disk walk: the allocated bytes of large folder trees, counted by several threads that share
// one stack of folders. Each root counts into a part; a file with several hard links counts once
// in the whole walk; a folder on another volume (or, on Linux, the root of another mount of the
// same file system) is neither counted nor entered, a root that is a mount included; folders
// whose size is already known are not entered. The bytes are also credited to a small tree of nodes two levels deep: a root that is
// not its part's own folder and its subfolders, or the subfolders and sub-subfolders of a part's
// own folder. Deeper folders credit their nearest node.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/error.h"

namespace quorvel::desktop::diskwalk {

// One starting point of a walk.
struct Root {
  std::filesystem::path path;
  std::size_t part = 0;     // the slot of the per-part totals it counts into
  bool own_folder = false;  // the part's own folder: it gets no node of its own
};

// One object of a folder listing.
struct Entry {
  std::optional<std::string> name;  // bytes, only for folders
  std::uint64_t file_id = 0;
  std::uint64_t allocated = 0;  // 0 for folders
  std::uint64_t device = 0;
  std::uint32_t links = 0;
  bool folder = false;
  // A folder where another mount of the same device begins (a bind mount); never on macOS.
  bool mount_root = false;

  bool operator==(const Entry&) const = default;
};

// One folder waiting to be listed.
struct Task {
  std::optional<std::size_t> node;  // the node its bytes are credited to
  std::filesystem::path path;
  std::size_t part = 0;
  std::uint64_t device = 0;  // of the root it descends from
  std::uint32_t depth = 0;   // 1 for a root with a node, 0 for a part's own folder
};

// One node of the result: everything counted beneath its folder, its descendants included.
struct Node {
  std::optional<std::size_t> parent;
  std::filesystem::path path;
  std::size_t part = 0;
  std::uint64_t bytes = 0;

  bool operator==(const Node&) const = default;
};

struct PartTotal {
  std::uint64_t bytes = 0;
  bool complete = true;  // false when a folder inside could not be listed

  bool operator==(const PartTotal&) const = default;
};

struct Walked {
  std::vector<PartTotal> parts;  // in part order
  std::vector<Node> nodes;       // in the order their folders were met; parents first
};

// Folder paths compared byte for byte, as a walk builds them (a root's path joined with names).
using PathSet = std::unordered_set<std::string>;

// Called from the worker threads, after each folder, with the bytes counted so far; must be
// callable from several threads at once.
using Progress = std::function<void(std::uint64_t counted)>;

// Walks `roots` on max(workers, 1) threads and blocks until every one has ended.
// - A root in `known` gets a node with 0 bytes (unless it is its part's own folder) and is not
//   walked; a folder met in `known` or in `closed` is not entered (a node made for it stays).
// - A root that can't be read is skipped, its part still complete; so is a root where a mount
//   begins (on Linux: another file system or a bind mount), which gets no node either; a root
//   that is not a folder counts its own allocated bytes and gets no node; roots naming a part
//   past `parts` are ignored.
// - A folder that can't be listed marks its part incomplete; the walk goes on.
// - Once `token` is cancelled the workers drain the stack without listing; what was counted so
//   far is returned, and telling that it was cancelled is the caller's business.
// Fails with "disk walk worker" when a worker met an exception (the progress callback's
// included) or no worker thread could be started.
quorvel::Result<Walked, std::string> walk(const std::vector<Root>& roots, std::size_t parts, const PathSet& known,
                                          unsigned workers, const core::CancellationToken& token,
                                          const Progress& progress, const PathSet& closed = {});

// The size of the buffer each worker lists its folders into, allocated once per worker.
inline constexpr std::size_t kListBuffer = 64 * 1024;

// Lists the folder `folder` (no final link followed) through `buffer`, which the caller reuses
// for every folder. A path past the system's length limit is opened one component at a time.
// Fails with the I/O error of the open, of the listing, or of an entry that exists but whose
// metadata can't be read; entries that vanish meanwhile are left out.
core::Result<std::vector<Entry>> read_dir(const std::filesystem::path& folder, std::span<std::byte> buffer);

// The metadata of `path` itself (a final link not followed), with its name left out and, for a
// folder, whether a mount begins there (never on macOS); the I/O error when it can't be read.
core::Result<Entry> read_entry(const std::filesystem::path& path);

// The records a macOS bulk attribute listing packs into a buffer, read without the system:
// `count` records from the start of `buffer`. Each record starts with its length (u32); reading
// stops at a length of 0 or at a record that would run past the buffer. Within a record: 4 the
// returned attribute sets (five u32: common, volume, directory, file, fork); 24 the name
// reference (i32 offset from the reference itself, u32 length with the final NUL); 32 device
// (i32); 36 object type (u32, 2 for a folder); 40 file id (u64); 48 link count (u32); 52
// allocated size (i64). Reads are unaligned; a field past the record reads as 0; a folder's
// name lying outside the record is left out; the allocated size counts only for non-folders
// whose returned file attributes hold the allocated-size bit.
namespace bulk {
inline constexpr std::uint32_t kFolderType = 2;
inline constexpr std::uint32_t kAllocatedSizeBit = 0x00000004;

void read_records(std::span<const std::byte> buffer, std::uint32_t count, std::vector<Entry>& out);
}  // namespace bulk

}  // namespace quorvel::desktop::diskwalk
