#pragma once
// Opening folders below one starting folder by their path relative to it: never through a link,
// never onto another mount and never above the starting folder, so a tree changed into links
// while it is walked can't lead a walk anywhere else.

#include <string>
#include <utility>

#include "quorvel/core/fd.h"

namespace quorvel::safety::beneath {

// A folder opened, or the system's error number when it could not be.
struct Opened {
  core::Fd fd;
  int error = 0;
};

class Folders {
 public:
  // Over the starting folder open at `root`, which it keeps.
  explicit Folders(core::Fd root) : root_(std::move(root)) {}

  // The starting folder's descriptor.
  int root() const { return root_.get(); }

  // Opens the folder `rel` (names joined by "/", not empty) below the starting folder, read only.
  // Fails with ELOOP when a name on the way is a link, EXDEV when one is the root of another
  // mount, and with what the system says otherwise (ENOENT, ENOTDIR, EACCES, ...).
  Opened open(const std::string& rel);

 private:
  // Name by name from the starting folder: for kernels without openat2 and for paths longer
  // than the system takes in one call.
  Opened open_by_names(const std::string& rel) const;

  core::Fd root_;
  bool no_openat2_ = false;
};

}  // namespace quorvel::safety::beneath
