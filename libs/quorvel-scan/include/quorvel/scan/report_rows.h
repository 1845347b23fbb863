#pragma once
// Report rows that can't be written as they are: a name that is not UTF-8 costs only the entry
// that holds it, and every entry left out is named in an issue.

#include <string>
#include <vector>

#include "quorvel/scan/report.h"

namespace quorvel::scan {

// Leaves out of each worktree row the files of its git state whose names are not UTF-8 (ignored
// files and files the repository does not hold), each named in an issue as the worktree's path
// joined with its name; the row's counts still count them. A row that still would not write
// (its own path or its repository's is not UTF-8) is left out whole, with an issue naming the
// path at fault. Issues are appended in row order.
void leave_out_unwritable(std::vector<WorktreeEntry>& rows, std::vector<std::string>& issues);

}  // namespace quorvel::scan
