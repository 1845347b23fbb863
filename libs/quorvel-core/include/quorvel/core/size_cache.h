#pragma once
// The size cache: the last measurement of each folder tree with a record of each of its folders,
// so that measuring the tree again lists only the folders that changed since. It lives for one
// scan, is shared by all of the scan's workers, and is loaded from and saved to `size-cache.json`.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "quorvel/core/cache_file.h"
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

// A file with more than one link, as a folder's listing saw it: counted once per tree however
// many of the tree's folders link it.
struct LinkedRecord {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t nlink = 0;
  std::uint64_t size = 0;
  std::uint64_t allocated = 0;

  bool operator==(const LinkedRecord&) const = default;
};

// One folder as its last listing left it: what tells whether it changed since (its device,
// inode and times) and what its entries add to the tree's figures. Adding, removing or renaming
// an entry changes the folder's times; a file rewritten or grown in place does not, so the files
// of kinds that tools grow in place are kept by name and looked at on every measuring.
struct FolderRecord {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::int64_t listed_at_ms = 0;
  std::vector<std::string> folders;  // child folders, entered
  std::vector<std::string> mounts;   // child folders that are the roots of other mounts
  std::vector<std::string> grown;    // files grown in place: not in the figures below
  // The other entries that are neither folders nor linked more than once.
  std::uint64_t logical_bytes = 0;
  std::uint64_t allocated_bytes = 0;
  std::uint64_t clone_shared_bytes = 0;
  std::uint64_t files = 0;
  std::uint64_t symlinks = 0;
  std::vector<LinkedRecord> linked;
  // The newest times of every entry but folders and grown files.
  std::optional<std::int64_t> newest_change_ms;
  std::optional<std::int64_t> newest_ctime_ms;
  // What the listing showed of git (the bits below): a trusted record brings these findings.
  std::uint8_t git = 0;
  static constexpr std::uint8_t kHoldsGit = 1;   // an entry named ".git", of any type
  static constexpr std::uint8_t kGitNames = 2;   // "HEAD", "objects" and "refs": looked at each walk

  bool operator==(const FolderRecord&) const = default;
};

// The text form of folder records, compact for a large tree: every field in the order declared,
// each ended by "/" (which no name holds); a list as its length and then its items; an absent
// time as "-".
std::string folder_records_text(const std::vector<FolderRecord>& records);
// Reads the text form back; fails with a serialization error when any part is malformed.
Result<std::vector<FolderRecord>> folder_records_from_text(std::string_view text);

class SizeCache {
 public:
  // The entry layout written now; entries of any other layout are never reused.
  static constexpr std::uint32_t kFormat = 5;
  // How long a folder's record is trusted after its listing. Its times show every entry added,
  // removed or renamed, and the files that tools grow in place are looked at each time, but a
  // file of another kind rewritten in place changes neither: after this long the folder is listed
  // again, so no figure is older than a day.
  static constexpr std::int64_t kMaxRecordAgeMs = 24 * 60 * 60 * 1000;
  // A temporary of `save` unchanged for this long and not locked by its saver is left over from
  // a save that never finished; the next save removes it.
  static constexpr std::int64_t kStaleTemporaryMs = cache_file::kStaleTemporaryMs;

  struct Entry {
    std::uint32_t format = 0;
    std::uint64_t signature = 0;  // of earlier layouts only; 0 now
    bool clone_aware = false;
    SizeReport report;
    std::string folders;  // the folder records in the order the walk met them, as text
                          // (folder_records_text); empty for earlier layouts
    // A digest of the hard-linked files in the totals of the folders inside the tree that the
    // walk took rather than entered (other entries); 0 when none.
    std::uint64_t merged_links = 0;
  };

  // A measurement and whether it came from the cache.
  struct Measured {
    SizeReport report;
    bool cached = false;
    // What the walk noted for the search for repositories inside the tree.
    size::RepositoryFindings findings;
  };

  SizeCache() = default;
  // Moving is for handing out a freshly loaded cache; never move one that threads are using.
  SizeCache(SizeCache&& other) noexcept;
  SizeCache& operator=(SizeCache&&) = delete;

  // The cache stored in `file`. A missing, unreadable or malformed file (bad JSON, one entry or
  // report lacking a required key) gives an empty cache. Never fails.
  static SizeCache load(const std::filesystem::path& file);

  // The report of `path`, measured again with the folder records of its entry (when its layout
  // is current and its clone awareness matches): a folder whose record holds (same device, inode
  // and times, listed less than kMaxRecordAgeMs ago and never ahead of the clock) is not listed,
  // only its files grown in place are looked at; every other folder is listed and recorded
  // anew. A folder inside the tree that this cache's earlier walks measured (another entry, such
  // as a worktree's build folder) is neither walked nor recorded: its totals are added, hard
  // links both walks met counted once. `cached` is set when no folder had to be listed. The new
  // records are stored when the path is a folder and the walk met no problem. Fails with the
  // I/O error naming `path` and the cancelled error, storing nothing. Safe to call from many
  // threads; the lock is never held while measuring.
  Result<Measured> measure(const std::filesystem::path& path, const CancellationToken& token,
                           size::CloneAware clone_aware);

  // The clock the records' ages are read by (milliseconds since the epoch); the system's
  // unless a test sets another before the cache is used.
  void set_clock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }

  // Every path that has an entry, in no particular order.
  std::vector<std::filesystem::path> paths() const;

  // Writes the entries of the paths in `keep` (others stay in memory only) to `file`, as compact
  // JSON with each entry's folder records after the document rather than inside it: creates the parent folders, removes the temporaries earlier saves left behind (see
  // kStaleTemporaryMs), writes a unique temporary sibling "<stem>.XXXXXX.tmp" locked while it
  // is written, flushes it and renames it over `file`, so the old file stays whole until the
  // rename and two savers never share a temporary. An entry whose path (or a path in its
  // report) is not valid UTF-8 can't be written and is left out; the others are saved. Fails
  // with the I/O error of the step that failed (the parent folder, the temporary file, or
  // `file` for the rename). Writes nothing when `file` is still as this cache last read or wrote
  // it, with the same paths, and no entry changed since but for its measuring time.
  Result<void> save(const std::filesystem::path& file, const std::vector<std::filesystem::path>& keep) const;

 private:
  // Orders paths by their components (path::components), so "/a/b", "/a//b", "/a/./b" and
  // "/a/b/" name one entry.
  struct ByComponents {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
  };

  // A digest of everything of an entry the file holds but the report's measuring time.
  static std::uint64_t digest(const Entry& entry);
  // Each path of `paths` (each with an entry) with its entry's digest, in that order. The caller
  // holds the lock, or has the cache to itself.
  std::vector<std::pair<std::filesystem::path, std::uint64_t>> digests(const std::vector<std::filesystem::path>& paths) const;

  // The file this cache was last read from or written to, as it was then, and the digests of
  // the entries it held.
  struct Stored {
    std::filesystem::path file;
    std::array<std::int64_t, 5> stamp{};
    std::vector<std::pair<std::filesystem::path, std::uint64_t>> entries;
  };

  mutable std::mutex lock_;
  std::function<std::int64_t()> clock_;
  std::map<std::filesystem::path, Entry, ByComponents> entries_;
  // A save with nothing new leaves the file as it is.
  mutable std::optional<Stored> stored_;
  // The folders walked while this cache is in use (one scan), so a folder holding one already
  // measured is not walked through it again. Never saved, never moved.
  size::MeasuredFolders measured_;
};

// JSON form of one entry: {"format","clone_aware","report","folders"} in that order; "signature"
// after "format" and "merged_links" last only when not 0.
void write_json(JsonWriter& out, const SizeCache::Entry& entry);
// "format", "signature" and "merged_links" read as 0 and "folders" as empty when missing; "clone_aware" and
// "report" are required, and "folders" must read as folder records; unknown keys are ignored.
Result<SizeCache::Entry> size_cache_entry_from_json(const Json& value);
// The same, taking the records' text out of `value` rather than copying it.
Result<SizeCache::Entry> size_cache_entry_from_json(Json&& value);

}  // namespace quorvel::core
