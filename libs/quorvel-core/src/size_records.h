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
};

// Measures the tree at `root` as size::measure_with does (the same report, but for the order of
// its mount points). A folder is trusted, not listed, when `earlier` holds a record of its
// device and inode with its modification and change times, listed at most `max_age_ms` before
// `now_ms`: one fstat for the folder, one fstatat for each of its files that tools grow in place
// (see `grown_in_place`). A listing that meets a file with more than one link where no record
// had one (a link added beside a trusted folder, which may count the file as its own) has the
// whole tree measured again without records. Fails as size::measure_with does.
Result<Walked> measure(const std::filesystem::path& root, const CancellationToken& token, size::CloneAware clone_aware,
                       const std::vector<FolderRecord>& earlier, std::int64_t now_ms, std::int64_t max_age_ms);

// Whether the file `name` is of a kind that tools grow or shrink in place, which leaves its
// folder unchanged: disk images and emulator state, databases with their journals, logs and
// append-only transcripts.
bool grown_in_place(std::string_view name);

}  // namespace quorvel::core::size_records
