#pragma once
// Folder measuring: one walk that gives every size the system shows or frees. It never follows
// a symbolic link, never enters another mount (another file system or a bind mount), counts a
// hard-linked file once, and notes the bytes still reachable through links outside the tree
// and, when asked, the bytes shared with clones. Problems met on the way are listed in the report, so a partial measurement is
// never taken for a complete one.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/error.h"
#include "quorvel/core/fs_identity.h"
#include "quorvel/core/json.h"

namespace quorvel::core {

// The class of a problem met during a walk.
enum class IssueKind { permission_denied, vanished, other };

// One problem met during a walk: a folder that could not be listed, or an entry whose metadata
// could not be read.
struct ScanIssue {
  std::filesystem::path path;
  IssueKind kind = IssueKind::other;
  std::string message;

  // The issue for a system error number met at `path`: EPERM and EACCES are
  // `permission_denied`, ENOENT is `vanished`, the rest `other`; the message is the system's
  // text followed by " (os error N)".
  static ScanIssue from_io(std::filesystem::path path, int os_errno);

  bool operator==(const ScanIssue&) const = default;
};

// How many problems a report lists; more are counted in `issue_count` only.
inline constexpr std::size_t kMaxListedIssues = 50;

// One measurement of a file or folder tree.
struct SizeReport {
  std::filesystem::path root;           // as the caller passed it
  std::uint64_t logical_bytes = 0;      // every counted entry, folders and links included
  std::uint64_t allocated_bytes = 0;    // 512-byte blocks × 512 of every counted entry
  std::uint64_t externally_linked_bytes = 0;  // hard-linked files also linked from outside
  std::uint64_t clone_shared_bytes = 0;       // 0 unless measured clone-aware
  std::uint64_t files = 0;     // everything but folders and links, each hard-linked file once
  std::uint64_t dirs = 0;      // the root included when it is a folder; mount points not
  std::uint64_t symlinks = 0;
  std::vector<std::filesystem::path> mount_points;  // in the order met; neither entered nor counted
  std::uint64_t issue_count = 0;
  std::vector<ScanIssue> issues;  // the first kMaxListedIssues, in the order met
  std::int64_t measured_at_ms = 0;
  std::optional<std::int64_t> newest_change_ms;
  std::optional<std::int64_t> newest_ctime_ms;

  bool operator==(const SizeReport&) const = default;
};

namespace size {

// Whether a walk asks the file system how many bytes each file shares with clones.
enum class CloneAware { no, yes };

// A hard-linked file met during one walk.
struct LinkedFile {
  std::uint64_t nlink = 0;
  std::uint64_t seen = 0;
  std::uint64_t allocated = 0;
  std::uint64_t logical = 0;
};

// The files with more than one link met during one walk, keyed by (device, inode). A flat table
// with open addressing: a package store links hundreds of thousands of files, and a table of
// separately allocated nodes spent a quarter of such a walk chasing pointers.
class HardLinkTable {
 public:
  // The record of `id`, added with `nlink`, `allocated`, `logical` and a seen count of 0 when new.
  LinkedFile& find_or_add(const FileId& id, std::uint64_t nlink, std::uint64_t allocated,
                          std::uint64_t logical = 0);

  template <class Fn>
  void for_each(Fn&& fn) const {
    for (const auto& slot : slots_) {
      if (slot.used) fn(slot.id, slot.file);
    }
  }

 private:
  struct Slot {
    FileId id;
    LinkedFile file;
    bool used = false;
  };
  void grow();
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

// What the size cache's measuring walk notes on its way for the search for repositories inside
// a folder about to be deleted, so that the search need not list the tree again.
struct RepositoryFindings {
  // Every folder of the tree holding an entry named ".git" (of any type) or being a git directory
  // itself (git::directory::look), the root and folders inside repositories included, in path
  // order (component by component), so the order of the walk does not matter.
  std::vector<std::filesystem::path> repositories;
  // How deep the deepest folder entered lies below the root (its children lie at 1).
  std::size_t deepest = 0;
  // False when a git directory could not be examined or more than kMaxRepositoryFindings were
  // met: the findings then can't stand for a search.
  bool complete = true;

  bool operator==(const RepositoryFindings&) const = default;
};

// The most repositories one tree's findings keep.
inline constexpr std::size_t kMaxRepositoryFindings = 4096;

// What a finished walk of one folder leaves for the walks of folders holding it: its report and
// the hard-linked files it met fewer times than their link count (only those can be met again
// outside it).
struct FolderTotals {
  SizeReport report;
  std::vector<std::pair<FileId, LinkedFile>> open_links;
  bool clone_aware = false;
  // The folder's part of the signature of every tree holding it; none when its walk made no
  // signature, and then a signing walk enters the folder rather than take its totals.
  std::optional<std::uint64_t> node;
  // What a measuring walk of the size cache noted for the repository search; none from others.
  std::optional<RepositoryFindings> findings;
};

// The folders measured so far in one scan, keyed by the folder's (device, inode), so that each
// folder is walked once: a walk that meets a folder found here adds its totals instead of
// entering it, merging the hard-linked files both met rather than counting them twice. Only
// walks that met no problem are kept; a folder that changes after its walk is not noticed, so a
// record lives no longer than the scan. Safe to use from many threads.
class MeasuredFolders {
 public:
  // How many hard-linked files all kept totals may list together: a package store's links can
  // number hundreds of thousands per project, and a scan must stay small. Totals that would
  // pass the bound are not kept; their folder is walked again where it is met.
  static constexpr std::size_t kMaxOpenLinks = 200'000;

  void add(const FileId& folder, std::shared_ptr<const FolderTotals> totals);
  // The totals of `folder`, or null when it was not measured.
  std::shared_ptr<const FolderTotals> find(const FileId& folder) const;

 private:
  mutable std::mutex lock_;
  std::unordered_map<FileId, std::shared_ptr<const FolderTotals>> folders_;
  std::size_t open_links_ = 0;
};

// Measures the tree at `root`. Reads the root with `identify`; a failure there is returned (the
// I/O error naming the root) and nothing is measured. A root that is not a folder is counted as
// itself alone. Folders are listed through open descriptors, so trees deeper than the system's
// path limit are measured whole, and a bounded number of them stay open however deep the tree.
// A folder found replaced between its listing and its opening is not entered (a `vanished`
// issue). Fails with the cancelled error, and no report, once `token` is set; every other
// problem becomes a ScanIssue in the report.
Result<SizeReport> measure_with(const std::filesystem::path& root, const CancellationToken& token,
                                CloneAware clone_aware);

// `measure_with`, taking the totals of every folder inside the tree that `measured` holds (one
// measured clone-aware, or any when this walk is not) instead of entering it, and leaving its own
// there when it met no problem. The report equals that of a walk entering every folder, but for
// the order of its mount points and the measuring time. When `signature` is given, it is set to
// the tree's `tree_signature`, made on the way, or to none when the root is not a folder or the
// walk met a problem.
Result<SizeReport> measure_with(const std::filesystem::path& root, const CancellationToken& token,
                                CloneAware clone_aware, MeasuredFolders& measured,
                                std::optional<std::uint64_t>* signature = nullptr);

// `measure_with` without clone awareness.
Result<SizeReport> measure(const std::filesystem::path& root, const CancellationToken& token);

// Adds one entry to a report: its times always, its counts and bytes unless it is a hard-linked
// file already met in `links`.
void account(SizeReport& report, HardLinkTable& links, const Identity& entry);

// Adds the totals of a folder measured by an earlier walk to `report` as if this walk had gone
// through it, the folder now named `here`: its own entry is in those totals. A hard-linked file
// both walks met was counted by both, so one count of it is taken back and the times it was met
// add up in `links`. Bytes shared with clones are added only when `clone_aware`.
void merge_totals(SizeReport& report, HardLinkTable& links, const FolderTotals& totals,
                  const std::filesystem::path& here, bool clone_aware);

// Records one problem: counted always, listed while fewer than kMaxListedIssues are.
void record_issue(SizeReport& report, ScanIssue issue);

}  // namespace size

// JSON forms. Writers put keys in the declared order. An issue's path that is not valid UTF-8
// is written with U+FFFD in place of each bad sequence; a root or mount point that is not fails
// the whole write with "path contains invalid UTF-8 characters".
std::string_view issue_kind_name(IssueKind kind);
void write_json(JsonWriter& out, const ScanIssue& issue);
void write_json(JsonWriter& out, const SizeReport& report);
Result<std::string> to_json_text(const SizeReport& report);

// Readers. Unknown keys are ignored. A SizeReport needs every key but "clone_shared_bytes"
// (0 when missing) and the two times (absent when missing or null); a ScanIssue needs all three.
// A wrong type or a missing key fails with a serialization error.
Result<IssueKind> issue_kind_from_json(const Json& value);
Result<ScanIssue> scan_issue_from_json(const Json& value);
Result<SizeReport> size_report_from_json(const Json& value);

}  // namespace quorvel::core
