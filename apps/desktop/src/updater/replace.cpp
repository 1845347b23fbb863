// Swapping an unpacked update in place of the install folder.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "quorvel/core/error.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/fs_identity.h"
#include "quorvel/core/text.h"
#include "quorvel/desktop/updater/unpack.h"
#include "quorvel/executor/fsops.h"

namespace quorvel::desktop::updater {
namespace {

namespace fs = std::filesystem;

std::string failed(std::string_view why) { return "cannot install the update: " + std::string(why); }

std::string os_failure(const fs::path& path) {
  return failed(core::text::display(path) + ": " + core::os_error_text(errno));
}

// A name for the new folder no other run of this process or another one takes.
std::string sibling_name(const std::string& folder) {
  static std::atomic<unsigned> counter{0};
  return "." + folder + ".update-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// Removes a folder this run made or swapped out; what stays is left for the user.
void remove_quietly(const fs::path& path, const struct stat& st) {
  (void)executor::fsops::remove_tree(path, core::FileId{st.st_dev, st.st_ino}, core::CancellationToken{});
}

ops::TextResult<void> holds_programs(int dir_fd) {
  for (const std::string_view program : {kProgramName, kStartedProgramName}) {
    struct stat st {};
    const std::string name(program);
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & S_IXUSR) == 0) {
      return failed("the update holds no program " + name);
    }
  }
  return {};
}

// Unpacks into the new folder and makes it ready to take the old one's place.
ops::TextResult<void> fill(int archive_fd, int new_fd, mode_t mode) {
  if (auto unpacked = unpack(archive_fd, new_fd); !unpacked) return failed(unpacked.error());
  TRY(holds_programs(new_fd));
  if (::fchmod(new_fd, mode & 07777) != 0) return failed(core::os_error_text(errno));
  return {};
}

}  // namespace

ops::TextResult<void> replace_folder(const fs::path& install_dir, int archive_fd) {
  const fs::path folder = install_dir.lexically_normal();
  const fs::path place = folder.has_filename() ? folder : folder.parent_path();
  const fs::path parent_path = place.parent_path();
  const std::string name = place.filename();
  core::Fd parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return os_failure(parent_path);
  struct stat old {};
  if (::fstatat(parent.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) return os_failure(place);
  if (!S_ISDIR(old.st_mode)) return failed(core::text::display(place) + " is not a folder");

  const std::string sibling = sibling_name(name);
  if (::mkdirat(parent.get(), sibling.c_str(), 0700) != 0) return os_failure(parent_path / sibling);
  core::Fd fresh(::openat(parent.get(), sibling.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat made {};
  if (!fresh || ::fstat(fresh.get(), &made) != 0) return os_failure(parent_path / sibling);
  auto filled = fill(archive_fd, fresh.get(), old.st_mode);
  if (filled && ::renameat2(parent.get(), sibling.c_str(), parent.get(), name.c_str(), RENAME_EXCHANGE) != 0) {
    filled = os_failure(place);
  }
  // After the exchange the sibling's name holds the old content; before it, the unfinished new.
  remove_quietly(parent_path / sibling, filled ? old : made);
  return filled;
}

}  // namespace quorvel::desktop::updater
