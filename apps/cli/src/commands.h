#pragma once
// The commands the driver runs itself.

#include "args.h"

namespace quorvel::cli {

// Scans the given folders (the current one when none) and prints the report; returns the exit
// status: 0 printed, 1 no home folder or the scan failed, 2 a path that is not a folder, 130
// interrupted.
int run_report(const Args& args);

// Lists which agent versions were checked (no flags), or checks the installed ones (`check`
// and/or `json`); returns 1 when a check that passed before fails now, else 0.
int run_compat(bool check, bool json);

}  // namespace quorvel::cli
