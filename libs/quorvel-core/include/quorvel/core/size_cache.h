#pragma once
// The size cache: the last measurement of each folder tree with a signature of the tree, handed
// back for a short while as long as the tree is unchanged. It lives for one scan, is shared by
// all of the scan's workers, and is loaded from and saved to `size-cache.json`.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/error.h"
#include "quorvel/core/size.h"

namespace quorvel::core {

// The signature of the folder tree at `path`: a SipHash-1-3 (zero key) of the path, written from
// its components, and of the root folder's node. A folder's node hashes its inode, device and
// modification time, the inode, size, blocks and times of each of its files of a kind that tools
// grow in place (disk images and emulator state, databases and their journals, logs,
// append-only transcripts: chosen by the name's ending), and the name and node of each child
// folder, children taken in name order, so the order of a walk does not matter and the
// measuring walk makes the same value on its way. Other files are never looked at, so an entry
// added, removed or moved in any folder changes the signature, and so does a disk image or a
// database growing, while a source file rewritten in place does not. The root of another mount
// (another file system or a bind mount) is hashed but not entered. However deep the tree, a
// bounded number of folders stay open. None when `path` is not a folder or some folder or
// signed file can't be read or listed. Fails with the I/O error naming `path` when it can't be
// read at all, and with the cancelled error.
Result<std::optional<std::uint64_t>> tree_signature(const std::filesystem::path& path,
                                                    const CancellationToken& token);

class SizeCache {
 public:
  // The entry layout written now; entries of any other layout are never reused.
  static constexpr std::uint32_t kFormat = 3;
  // How long after its measuring an entry may be handed back. Files the signature does not see
  // may grow in place, so a figure is trusted only briefly: enough for the scans of one sitting
  // (a report, then a clean; a scan again after cleaning), never for the next day's.
  static constexpr std::int64_t kMaxAgeMs = 2 * 60 * 1000;
  // A temporary of `save` unchanged for this long and not locked by its saver is left over from
  // a save that never finished; the next save removes it.
  static constexpr std::int64_t kStaleTemporaryMs = 60 * 1000;

  struct Entry {
    std::uint32_t format = 0;
    std::uint64_t signature = 0;
    bool clone_aware = false;
    SizeReport report;
  };

  // A measurement and whether it came from the cache.
  struct Measured {
    SizeReport report;
    bool cached = false;
  };

  SizeCache() = default;
  // Moving is for handing out a freshly loaded cache; never move one that threads are using.
  SizeCache(SizeCache&& other) noexcept;
  SizeCache& operator=(SizeCache&&) = delete;

  // The cache stored in `file`. A missing, unreadable or malformed file (bad JSON, one entry or
  // report lacking a required key) gives an empty cache. Never fails.
  static SizeCache load(const std::filesystem::path& file);

  // The report of `path`: the stored one (a copy, `cached` set) when its layout is current, its
  // signature and clone awareness match and it was measured less than kMaxAgeMs ago (never one
  // whose measuring time lies ahead of the clock), else a new measurement, stored with the
  // signature its walk made when the walk met no problem. The tree is signed before it is walked
  // only when a stored entry might stand for it. A new measurement takes the totals of the
  // folders inside it that this cache's earlier walks measured, rather than walking them again. Fails with the errors of `tree_signature` and
  // `size::measure_with`, storing nothing. Safe to call from many threads; the lock is never
  // held while measuring.
  Result<Measured> measure(const std::filesystem::path& path, const CancellationToken& token,
                           size::CloneAware clone_aware);

  // Every path that has an entry, in no particular order.
  std::vector<std::filesystem::path> paths() const;

  // Writes the entries of the paths in `keep` (others stay in memory only) to `file` as compact
  // JSON: creates the parent folders, removes the temporaries earlier saves left behind (see
  // kStaleTemporaryMs), writes a unique temporary sibling "<stem>.XXXXXX.tmp" locked while it
  // is written, flushes it and renames it over `file`, so the old file stays whole until the
  // rename and two savers never share a temporary. An entry whose path (or a path in its
  // report) is not valid UTF-8 can't be written and is left out; the others are saved. Fails
  // with the I/O error of the step that failed (the parent folder, the temporary file, or
  // `file` for the rename).
  Result<void> save(const std::filesystem::path& file, const std::vector<std::filesystem::path>& keep) const;

 private:
  // Orders paths by their components (path::components), so "/a/b", "/a//b", "/a/./b" and
  // "/a/b/" name one entry.
  struct ByComponents {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
  };

  // Whether `entry` may stand for a tree of `signature` measured with `clone_aware`, at `now_ms`.
  static bool reusable(const Entry& entry, std::uint64_t signature, bool clone_aware, std::int64_t now_ms);

  mutable std::mutex lock_;
  std::map<std::filesystem::path, Entry, ByComponents> entries_;
  // The folders walked while this cache is in use (one scan), so a folder holding one already
  // measured is not walked through it again. Never saved, never moved.
  size::MeasuredFolders measured_;
};

// JSON form of one entry: {"format","signature","clone_aware","report"} in that order.
void write_json(JsonWriter& out, const SizeCache::Entry& entry);
// "format" reads as 0 when missing; the other three are required; unknown keys are ignored.
Result<SizeCache::Entry> size_cache_entry_from_json(const Json& value);

}  // namespace quorvel::core
