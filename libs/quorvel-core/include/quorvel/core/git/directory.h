#pragma once
// Whether a folder is a git directory as git itself decides, whatever the folder's name: a HEAD
// that is a symbolic reference or a commit id, and an "objects" and a "refs" folder. A bare
// clone is one, and so is the ".git" folder of a checkout. The searches for repositories inside
// a folder about to be deleted and the measuring walk look for these besides entries named ".git".

#include <string_view>

namespace quorvel::core::git::directory {

// Watches one folder's listing for the three names a git directory holds, so that only a folder
// holding all of them costs a further look.
class Names {
 public:
  void clear() { seen_ = 0; }
  void see(std::string_view name);
  bool all() const { return seen_ == kAll; }

 private:
  static constexpr unsigned kAll = 7;
  unsigned seen_ = 0;
};

// What one look found: `error` is the system's error number when the folder could not be
// examined (neither answer holds then), else `found` says whether it is a git directory.
struct Look {
  bool found = false;
  int error = 0;
};

// Looks at the folder open at `dir_fd`. HEAD, as git reads it, is a link whose target starts
// with "refs/" or a regular file starting with "ref: refs/..." or a commit id; it is read without
// blocking, so a fifo of that name is no HEAD. "objects" and "refs" must be folders, reached
// through a link as git reaches them. Nothing is written.
Look look(int dir_fd);

}  // namespace quorvel::core::git::directory
