// Opening a folder against its recorded identity, deleting a tree through descriptors, and
// reading a volume's space.

#include "quorvel/executor/fsops.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <limits>
#include <mutex>
#include <string_view>
#include <vector>

#include "quorvel/core/error.h"
#include "quorvel/core/par.h"
#include "quorvel/core/text.h"
#include "fsops_internal.h"

namespace quorvel::executor::fsops {

namespace fs = std::filesystem;
using core::Fd;

namespace {

constexpr unsigned kMaxDepth = 512;
// The most threads one deletion uses to empty sibling folders at once.
constexpr std::size_t kMaxRemoveThreads = 4;

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void add_failure(RemoveReport& report, fs::path entry, std::string text, int error = 0) {
  report.failures.emplace_back(std::move(entry), std::move(text));
  report.failure_errors.push_back(error);
}

void add_failure(RemoveReport& report, fs::path entry, int error) {
  add_failure(report, std::move(entry), core::os_error_text(error), error);
}

// A deletion of `name` in `dir_fd` that the system refused: its text says so when a flag did.
void add_refusal(RemoveReport& report, fs::path entry, int dir_fd, const std::string& name, int error) {
  add_failure(report, std::move(entry), refusal_text(dir_fd, name, error), error);
}

constexpr std::string_view kMarkedImmutable = " is marked immutable";
constexpr std::string_view kMarkedAppendOnly = " is marked append-only";

// The flag on `name` in `dir_fd` (the folder itself for an empty name) that keeps it from being
// renamed or deleted, as the words after its subject; empty for none or when it can't be read.
std::string_view flag_words(int dir_fd, const std::string& name) {
  struct statx stx {};
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name.empty() ? AT_EMPTY_PATH : 0);
  if (::statx(dir_fd, name.c_str(), flags, STATX_TYPE, &stx) != 0) return {};
  if (stx.stx_attributes & STATX_ATTR_IMMUTABLE) return kMarkedImmutable;
  if (stx.stx_attributes & STATX_ATTR_APPEND) return kMarkedAppendOnly;
  return {};
}

bool refused(int error) { return error == EPERM || error == EACCES; }

// Reflinked copies exist only on file systems whose extents can be shared; elsewhere asking
// for each file's private size would cost an ioctl per file for nothing.
bool extents_can_be_shared(int dir_fd) {
  struct statfs st {};
  if (::fstatfs(dir_fd, &st) != 0) return false;
  return st.f_type == BTRFS_SUPER_MAGIC || st.f_type == XFS_SUPER_MAGIC;
}

// One name of a folder's listing; `folder` as the listing tells it (only a hint: each entry is
// looked at again before it is handled).
struct Listed {
  std::string name;
  bool folder = false;
};

// One deletion below a verified folder: the walk's fixed facts and its report.
class Remover {
 public:
  Remover(std::uint64_t device, bool ask_private, const core::CancellationToken& token, RemoveReport& report,
          const Hooks& hooks)
      : device_(device), ask_private_(ask_private), token_(token), report_(report), hooks_(hooks) {}

  void contents(int dir_fd, const fs::path& path, unsigned depth) {
    std::vector<Listed> names;
    if (auto error = list(dir_fd, names); error != 0) {
      add_failure(report_, path, error);
      return;
    }
    for (const auto& listed : names) {
      if (token_.is_cancelled()) {
        report_.cancelled = true;
        return;
      }
      entry(dir_fd, path, listed.name, depth);
    }
  }

  // Reads the whole listing first from a duplicate, so deleting never disturbs the reading.
  static int list(int dir_fd, std::vector<Listed>& names) {
    const int copy = ::dup(dir_fd);
    if (copy < 0) return errno;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
      const int error = errno;
      ::close(copy);
      return error;
    }
    // The duplicate shares the offset with the caller's descriptor: start from the beginning.
    ::rewinddir(dir);
    int error = 0;
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(dir);
      if (!e) {
        error = errno;
        break;
      }
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      names.push_back(Listed{std::string(name), e->d_type == DT_DIR});
    }
    ::closedir(dir);
    return error;
  }


  // The entry's full path is only built when something needs it (a hook, a failure, a folder):
  // most entries of a large tree are files that go without a word.
  void entry(int dir_fd, const fs::path& path, const std::string& name, unsigned depth) {
    if (hooks_.before_entry) hooks_.before_entry(path / name);
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) add_failure(report_, path / name, errno);
      return;
    }
    if (!S_ISDIR(st.st_mode)) {
      const std::uint64_t bytes = bytes_of(dir_fd, name, st);
      if (::unlinkat(dir_fd, name.c_str(), 0) != 0) {
        add_refusal(report_, path / name, dir_fd, name, errno);
        return;
      }
      report_.freed_bytes = saturating_add(report_.freed_bytes, bytes);
      ++report_.removed_entries;
      return;
    }
    const fs::path entry_path = path / name;
    // A bind mount keeps its file system's device number; the kernel's mount data tells it.
    if (static_cast<std::uint64_t>(st.st_dev) != device_ || core::fs_identity::is_mount_root_at(dir_fd, name.c_str())) {
      report_.skipped_mounts.push_back(entry_path);
      return;
    }
    folder(dir_fd, entry_path, name, st, depth);
  }

 private:
  void folder(int dir_fd, const fs::path& entry_path, const std::string& name, const struct stat& seen,
              unsigned depth) {
    if (depth >= kMaxDepth) {
      add_failure(report_, entry_path, "nested too deeply");
      return;
    }
    Fd child(::openat(dir_fd, name.c_str(), kFolderFlags));
    if (!child) {
      add_failure(report_, entry_path, errno);
      return;
    }
    struct stat now {};
    if (::fstat(child.get(), &now) != 0 || now.st_dev != seen.st_dev || now.st_ino != seen.st_ino) {
      add_failure(report_, entry_path, "changed while being removed");
      return;
    }
    const auto failures_before = report_.failures.size();
    const auto mounts_before = report_.skipped_mounts.size();
    contents(child.get(), entry_path, depth + 1);
    child.reset();
    if (report_.cancelled || report_.failures.size() != failures_before ||
        report_.skipped_mounts.size() != mounts_before) {
      return;
    }
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) {
      add_refusal(report_, entry_path, dir_fd, name, errno);
      return;
    }
    ++report_.removed_entries;
  }

  // Bytes a deleted entry gives back: none while another hard link keeps the data, else its
  // allocation, or only what no clone shares when the file system can say.
  std::uint64_t bytes_of(int dir_fd, const std::string& name, const struct stat& st) const {
    if (st.st_nlink > 1) return 0;
    const std::uint64_t allocated = saturating_mul(512, static_cast<std::uint64_t>(st.st_blocks));
    if (!ask_private_ || !S_ISREG(st.st_mode)) return allocated;
    // Named through the open folder, which keeps the path short however deep the tree is.
    const std::string via_fd = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + name;
    if (auto own = core::fs_identity::private_size(via_fd); own && *own <= allocated) return *own;
    return allocated;
  }

  std::uint64_t device_;
  bool ask_private_;
  const core::CancellationToken& token_;
  RemoveReport& report_;
  const Hooks& hooks_;
};

}  // namespace

std::string FsError::message() const {
  switch (kind_) {
    case Kind::Replaced: return "the folder was replaced since it was checked";
    case Kind::LinkOrNotFolder: return "the target is a link or not a folder";
    case Kind::Io: return (text_.empty() ? core::os_error_text(errno_) : text_) + (note_.empty() ? "" : "; " + note_);
    case Kind::Unconfirmed:
      return "moved to " + core::text::display(moved_to_.value_or(std::filesystem::path())) +
             ", but it could not be read back there: " + core::os_error_text(errno_);
    case Kind::Destination: return "the folder to move it into can't be opened: " + core::os_error_text(errno_);
  }
  return {};
}

const Hooks& no_hooks() {
  static const Hooks none;
  return none;
}

void write_json(core::JsonWriter& w, const RemoveReport& report) {
  w.begin_object();
  w.key("freed_bytes").unsigned_integer(report.freed_bytes);
  w.key("removed_entries").unsigned_integer(report.removed_entries);
  w.key("failures").begin_array();
  for (const auto& [path, text] : report.failures) w.begin_array().path(path).string(text).end_array();
  w.end_array();
  w.key("skipped_mounts").begin_array();
  for (const auto& path : report.skipped_mounts) w.path(path);
  w.end_array();
  w.key("root_removed").boolean(report.root_removed);
  w.key("cancelled").boolean(report.cancelled);
  w.end_object();
}

Result<SplitPath> split_path(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return FsError::io_text("path contains NUL");
  // A trailing separator still names the last component, as "/a/b/" names "b".
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const fs::path trimmed(std::move(text));
  const std::string name = trimmed.filename().native();
  if (name.empty() || name == "." || name == "..") return FsError::link_or_not_folder();
  fs::path parent = trimmed.parent_path();
  if (parent.empty()) parent = ".";
  return SplitPath{std::move(parent), name};
}

Result<Fd> open_folder(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return FsError::io_text("path contains NUL");
  Fd fd(::openat(AT_FDCWD, path.c_str(), kFolderFlags));
  if (!fd) return FsError::io(errno);
  return fd;
}

Result<VerifiedFolder> open_verified(const fs::path& path, const core::FileId& id) {
  auto split = TRY(split_path(path));
  Fd parent = TRY(open_folder(split.parent));
  Fd folder(::openat(parent.get(), split.name.c_str(), kFolderFlags));
  if (!folder) {
    if (errno == ENOTDIR || errno == ELOOP) return FsError::link_or_not_folder();
    return FsError::io(errno);
  }
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return FsError::io(errno);
  if (static_cast<std::uint64_t>(st.st_dev) != id.dev || static_cast<std::uint64_t>(st.st_ino) != id.ino) {
    return FsError::replaced();
  }
  return VerifiedFolder{std::move(split.name), std::move(parent), std::move(folder)};
}

void remove_contents(int dir_fd, const fs::path& path, std::uint64_t device, unsigned depth,
                     const core::CancellationToken& token, RemoveReport& report, const Hooks& hooks) {
  const bool ask_private = extents_can_be_shared(dir_fd);
  std::vector<Listed> names;
  if (auto error = Remover::list(dir_fd, names); error != 0) {
    add_failure(report, path, error);
    return;
  }
  const auto folders = std::count_if(names.begin(), names.end(), [](const Listed& l) { return l.folder; });
  const std::size_t threads = std::min<std::size_t>(core::par::workers(), kMaxRemoveThreads);
  if (folders < 2 || threads < 2) {
    Remover remover(device, ask_private, token, report, hooks);
    for (const auto& listed : names) {
      if (token.is_cancelled()) {
        report.cancelled = true;
        return;
      }
      remover.entry(dir_fd, path, listed.name, depth);
    }
    return;
  }

  // Folders side by side are emptied on a few threads: unlinking is bound by the file system's
  // per-folder locks, so separate folders proceed together. Each entry gets its own report, and
  // they are joined in listing order so the result reads as one walk's. Hooks are test seams
  // that expect one caller at a time.
  std::mutex hook_lock;
  Hooks serial = hooks;
  if (hooks.before_entry) {
    serial.before_entry = [&hook_lock, &hooks](const fs::path& entry) {
      std::lock_guard guard(hook_lock);
      hooks.before_entry(entry);
    };
  }
  std::vector<std::size_t> order(names.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<RemoveReport> parts = core::par::par_map(std::move(order), threads, [&](std::size_t i) {
    RemoveReport part;
    if (token.is_cancelled()) {
      part.cancelled = true;
      return part;
    }
    Remover(device, ask_private, token, part, serial).entry(dir_fd, path, names[i].name, depth);
    return part;
  });
  for (RemoveReport& part : parts) {
    report.freed_bytes = saturating_add(report.freed_bytes, part.freed_bytes);
    report.removed_entries += part.removed_entries;
    std::move(part.failures.begin(), part.failures.end(), std::back_inserter(report.failures));
    report.failure_errors.insert(report.failure_errors.end(), part.failure_errors.begin(), part.failure_errors.end());
    std::move(part.skipped_mounts.begin(), part.skipped_mounts.end(), std::back_inserter(report.skipped_mounts));
    report.cancelled = report.cancelled || part.cancelled;
  }
}

Result<RemoveReport> remove_tree(const fs::path& path, const core::FileId& id, const core::CancellationToken& token,
                                 const Hooks& hooks) {
  auto verified = TRY(open_verified(path, id));
  RemoveReport report;
  remove_contents(verified.folder.get(), path, id.dev, 0, token, report, hooks);
  verified.folder.reset();
  if (report.cancelled || !report.failures.empty() || !report.skipped_mounts.empty()) return report;

  // The contents are gone whatever this finds, so a mismatch is the top folder's failure and
  // never an error that would read as "nothing was changed".
  struct stat st {};
  if (::fstatat(verified.parent.get(), verified.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    add_failure(report, path, errno);
    return report;
  }
  if (static_cast<std::uint64_t>(st.st_dev) != id.dev || static_cast<std::uint64_t>(st.st_ino) != id.ino) {
    add_failure(report, path, FsError::replaced().message());
    return report;
  }
  if (::unlinkat(verified.parent.get(), verified.name.c_str(), AT_REMOVEDIR) != 0) {
    add_refusal(report, path, verified.parent.get(), verified.name, errno);
    return report;
  }
  report.root_removed = true;
  ++report.removed_entries;
  return report;
}

std::optional<std::string> flag_refusal(int dir_fd, const std::string& name, int error) {
  if (!refused(error)) return std::nullopt;
  if (auto words = flag_words(dir_fd, name); !words.empty()) return "it" + std::string(words);
  if (auto words = flag_words(dir_fd, ""); !words.empty()) return "the folder it is in" + std::string(words);
  return std::nullopt;
}

std::string refusal_text(int dir_fd, const std::string& name, int error) {
  std::string text = core::os_error_text(error);
  if (auto flag = flag_refusal(dir_fd, name, error)) text += "; " + *flag;
  return text;
}

bool refused_by_flag(std::string_view text) {
  for (std::string_view words : {kMarkedImmutable, kMarkedAppendOnly}) {
    for (std::string_view subject : {std::string_view("; it"), std::string_view("; the folder it is in")}) {
      if (text.ends_with(words) && text.substr(0, text.size() - words.size()).ends_with(subject)) return true;
    }
  }
  return false;
}

std::optional<std::string> flag_refused_failure(const RemoveReport& report) {
  for (const auto& [path, why] : report.failures) {
    if (refused_by_flag(why)) return core::text::display(path) + ": " + why;
  }
  return std::nullopt;
}

FsError with_flag_note(FsError error, const fs::path& from, const fs::path& into) {
  if (error.kind() != FsError::Kind::Io || !refused(error.os_error())) return error;
  if (auto split = split_path(from)) {
    if (auto parent = open_folder(split->parent)) {
      if (auto flag = flag_refusal(parent->get(), split->name, error.os_error())) return error.with_note(*flag);
    }
  }
  // Only the immutable flag keeps a new name out of a folder; an append-only one lets it in.
  if (auto target = open_folder(into); target && flag_words(target->get(), "") == kMarkedImmutable) {
    return error.with_note("the folder it goes into" + std::string(kMarkedImmutable));
  }
  return error;
}

FsError info_write_error(int info_fd, int error) {
  FsError failed = FsError::io(error);
  if (refused(error) && flag_words(info_fd, "") == kMarkedImmutable) {
    return failed.with_note("the Trash's info folder" + std::string(kMarkedImmutable));
  }
  return failed;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> volume_space(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  const std::uint64_t unit = st.f_frsize;
  return std::pair{saturating_mul(unit, st.f_bavail), saturating_mul(unit, st.f_blocks)};
}

std::optional<std::uint64_t> free_bytes(const fs::path& path) {
  if (auto space = volume_space(path)) return space->first;
  return std::nullopt;
}

}  // namespace quorvel::executor::fsops
