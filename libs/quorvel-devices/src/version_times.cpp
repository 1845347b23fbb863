// When a folder tree was last changed or used, read through folder descriptors without
// following links.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "quorvel/core/fd.h"
#include "quorvel/core/time.h"
#include "quorvel/devices/version_use.h"

namespace quorvel::devices::versions {

namespace {

using Time = std::optional<std::int64_t>;

enum class Count { modified, modified_or_accessed };

void keep_later(Time& result, Time t) {
  if (t && (!result || *t > *result)) result = t;
}

Time modified(const struct stat& st) { return core::time::to_ms(st.st_mtim); }

Time used(const struct stat& st) {
  Time t = modified(st);
  keep_later(t, core::time::to_ms(st.st_atim));
  return t;
}

// One walk's listing buffer, shared by every level of it.
class TreeTime {
 public:
  explicit TreeTime(Count count) : count_(count) {}

  Time of_path(const std::filesystem::path& path, std::uint32_t depth) {
    struct stat st;
    if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (depth == 0) return modified(st);
    // Listing follows a final link, as listing a path does; below it nothing is followed.
    core::Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (!dir) return std::nullopt;
    return of_listing(dir.get(), modified(st), depth);
  }

 private:
  // The newest of `own` and what the entries of the open folder `dir` add; none when the
  // folder can't be listed to the end.
  Time of_listing(int dir, Time own, std::uint32_t depth) {
    std::unique_ptr<char[]> buffer = take_buffer();
    Time result = own;
    bool listed = true;
    for (;;) {
      const long got = ::getdents64(dir, buffer.get(), kBufferSize);
      if (got == 0) break;
      if (got < 0) {
        listed = false;
        break;
      }
      for (long off = 0; off < got;) {
        const auto* d = reinterpret_cast<const struct dirent64*>(buffer.get() + off);
        off += d->d_reclen;
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        keep_later(result, of_entry(dir, name, d->d_type, depth));
      }
    }
    give_back(std::move(buffer));
    return listed ? result : std::nullopt;
  }

  Time of_entry(int dir, const char* name, unsigned char type, std::uint32_t depth) {
    const bool maybe_folder = type == DT_DIR || type == DT_UNKNOWN;
    if (maybe_folder && depth > 1) {
      // The folder's own metadata comes from the descriptor, which O_NOFOLLOW made the entry's.
      core::Fd child(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
      if (child) {
        struct stat st;
        if (::fstat(child.get(), &st) != 0) return std::nullopt;
        return of_listing(child.get(), modified(st), depth - 1);
      }
      if (type == DT_DIR) return std::nullopt;  // a folder that can't be opened can't be listed
    }
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (S_ISDIR(st.st_mode)) {
      // At the last level a folder counts its own time; above it, one that could not be
      // opened can't be listed and adds nothing.
      return depth > 1 ? std::nullopt : modified(st);
    }
    return count_ == Count::modified ? modified(st) : used(st);
  }

  // Buffers are reused across levels and folders: a tree of many small folders would
  // otherwise allocate one per folder.
  std::unique_ptr<char[]> take_buffer() {
    if (spare_.empty()) return std::make_unique<char[]>(kBufferSize);
    std::unique_ptr<char[]> b = std::move(spare_.back());
    spare_.pop_back();
    return b;
  }
  void give_back(std::unique_ptr<char[]> b) { spare_.push_back(std::move(b)); }

  static constexpr std::size_t kBufferSize = 32 * 1024;
  const Count count_;
  std::vector<std::unique_ptr<char[]>> spare_;
};

}  // namespace

std::optional<std::int64_t> last_change(const std::filesystem::path& path, std::uint32_t depth) {
  return TreeTime(Count::modified).of_path(path, depth);
}

std::optional<std::int64_t> last_use(const std::filesystem::path& path, std::uint32_t depth) {
  return TreeTime(Count::modified_or_accessed).of_path(path, depth);
}

}  // namespace quorvel::devices::versions
