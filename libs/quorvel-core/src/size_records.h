#pragma once
// The measuring walk of the size cache: a walk like size::measure_with that leaves a record of
// every folder it met and, given the records of an earlier walk, trusts each folder whose record
// still holds instead of listing it again.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/error.h"
#include "quorvel/core/size.h"
#include "quorvel/core/size_cache.h"

namespace quorvel::core::size_records {

// A walk's report and the records of its folders, in the order met.
struct Walked {
  SizeReport report;
  std::vector<FolderRecord> records;  // empty when the root is no folder
  std::size_t listed = 0;             // folders listed, as opposed to trusted from `earlier`
  // A digest of the hard-linked files met in the totals of folders taken from `measured`.
  std::uint64_t merged_links = 0;
  // What the walk noted for the search for repositories inside the tree, folders trusted from
  // `earlier` and totals taken from `measured` included.
  size::RepositoryFindings findings;
};

// Measures the tree at `root` as size::measure_with does (the same report, but for the order of
// its mount points). A folder is trusted, not listed, when `earlier` holds a record of its
// device and inode with its modification and change times, listed at most `max_age_ms` before
// `now_ms`: one fstat for the folder, one fstatat for each of its files that tools grow in place
// (see `signature::grown_in_place`). A listing that meets a file with more than one link where no record
// had one (a link added beside a trusted folder, which may count the file as its own) has the
// whole tree measured again without records.
//
// A folder inside the tree that `measured` holds (measured clone-aware, or any when this walk is
// not) is neither entered nor recorded: its totals are added, hard links both met counted once,
// and its parent's record names it as a child all the same. When the hard-linked files of the
// totals taken differ from `earlier_merged_links` (the walk's `merged_links` of the records) and
// a folder was trusted, the tree is measured again without records too: a link added inside such
// a folder may be to a file a trusted record counts as its own. A walk that met no problem
// leaves its own totals in `measured`. Fails as size::measure_with does.
//
// While fewer threads of the process measure than it has processors for, folders met are handed
// to helper threads and walked there; their figures, issues, mount points and records are added
// where this walk would have gone through them, so the result is the same however the work was
// shared.
Result<Walked> measure(const std::filesystem::path& root, const CancellationToken& token, size::CloneAware clone_aware,
                       const std::vector<FolderRecord>& earlier, std::uint64_t earlier_merged_links,
                       std::int64_t now_ms, std::int64_t max_age_ms, size::MeasuredFolders& measured);

}  // namespace quorvel::core::size_records
