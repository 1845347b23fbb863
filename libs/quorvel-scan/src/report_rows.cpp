#include "quorvel/scan/report_rows.h"

#include <utility>

#include "json_writes.h"
#include "quorvel/core/text.h"
#include "quorvel/scan/jobs.h"

namespace quorvel::scan {

namespace fs = std::filesystem;

namespace {

bool is_utf8(const fs::path& path) { return core::text::is_valid_utf8(path.native()); }

using detail::writes;

// Drops from `list` each entry whose path (relative to `base`) is not UTF-8, naming it.
template <class T, class PathOf>
void leave_out_names(std::vector<T>& list, const fs::path& base, std::vector<std::string>& issues, PathOf path_of) {
  std::erase_if(list, [&](const T& entry) {
    const fs::path& name = path_of(entry);
    if (is_utf8(name)) return false;
    issues.push_back(not_utf8_issue(base / name));
    return true;
  });
}

void leave_out_names(core::GitState& git, const fs::path& base, std::vector<std::string>& issues) {
  const auto itself = [](const fs::path& p) -> const fs::path& { return p; };
  const auto path_of = [](const core::IgnoredEntry& e) -> const fs::path& { return e.path; };
  leave_out_names(git.valuable_ignored, base, issues, path_of);
  leave_out_names(git.unknown_ignored, base, issues, itself);
  leave_out_names(git.regenerable_ignored, base, issues, itself);
  leave_out_names(git.not_in_repository, base, issues, itself);
}

// Why a row whose names were all written still can't be: the path at fault, else the writer's
// own error.
std::string row_issue(const WorktreeEntry& row) {
  if (row.repository && !is_utf8(*row.repository)) {
    return core::text::display(row.path) + ": its repository's name is not valid UTF-8: " +
           core::text::display(*row.repository);
  }
  core::JsonWriter w;
  write_json(w, row);
  auto written = std::move(w).finish();
  return core::text::display(row.path) + ": left out of the report: " + (written ? "" : written.error().message());
}

}  // namespace

void leave_out_unwritable(std::vector<WorktreeEntry>& rows, std::vector<std::string>& issues) {
  std::vector<WorktreeEntry> kept;
  kept.reserve(rows.size());
  for (WorktreeEntry& row : rows) {
    // The row's own name at fault: one issue for the row, not one for each file in it.
    if (!is_utf8(row.path)) {
      issues.push_back(not_utf8_issue(row.path));
      continue;
    }
    if (row.git) leave_out_names(*row.git, row.path, issues);
    if (writes(row)) {
      kept.push_back(std::move(row));
    } else {
      issues.push_back(row_issue(row));
    }
  }
  rows = std::move(kept);
}

}  // namespace quorvel::scan
