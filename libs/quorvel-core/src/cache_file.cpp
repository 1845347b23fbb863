#include "quorvel/core/cache_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "quorvel/core/fd.h"
#include "quorvel/core/home.h"
#include "quorvel/core/time.h"

namespace quorvel::core::cache_file {

namespace fs = std::filesystem;

namespace {

Result<void> write_bytes(int fd, const fs::path& name, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::io(name, errno);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Whether `name` is one of the temporaries `replace` makes for a file of stem `stem`:
// "<stem>.XXXXXX.tmp" with six letters or digits.
bool is_temporary_name(std::string_view name, std::string_view stem) {
  constexpr std::string_view kTail = ".tmp";
  if (name.size() != stem.size() + 1 + 6 + kTail.size()) return false;
  if (name.substr(0, stem.size()) != stem || name[stem.size()] != '.') return false;
  if (name.substr(name.size() - kTail.size()) != kTail) return false;
  const std::string_view x = name.substr(stem.size() + 1, 6);
  return std::all_of(x.begin(), x.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// Whether the temporary `name` in `dir_fd` was left by a save that ended without renaming it:
// a regular file unchanged for a while that no saver holds locked. Only such a file is opened
// (to ask for its lock): never a fifo or a device of that name.
bool is_stale_temporary(int dir_fd, const char* name, std::int64_t now_ms) {
  struct stat seen;
  if (::fstatat(dir_fd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)) return false;
  const auto changed = time::to_ms(seen.st_mtim);
  // The age keeps a temporary just made, before its saver could lock it.
  if (changed && *changed > now_ms - kStaleTemporaryMs) return false;
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  Fd owner(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_ino != seen.st_ino || st.st_dev != seen.st_dev) return false;
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// Removes from the folder `dir` the temporaries of `stem` that savers left behind (killed, or
// failing between writing and renaming). Best effort: what can't be read or removed stays.
void remove_stale_temporaries(const fs::path& dir, std::string_view stem) {
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return;
  Fd own(::dup(dir_fd.get()));
  DIR* d = own ? ::fdopendir(own.get()) : nullptr;
  if (!d) return;
  own.release();
  const std::int64_t now = time::now_ms();
  std::vector<std::string> stale;
  while (const struct dirent* e = ::readdir(d)) {
    if (is_temporary_name(e->d_name, stem) && is_stale_temporary(dir_fd.get(), e->d_name, now)) stale.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const std::string& name : stale) ::unlinkat(dir_fd.get(), name.c_str(), 0);
}

}  // namespace

std::optional<std::string> read(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  Fd owner(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Read straight into a string of the file's size (and more, should it have grown since): a
  // large cache's file is tens of megabytes, copied and grown piece by piece otherwise.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return std::nullopt;
  std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      if (text.size() > kMaxFileBytes) return std::nullopt;  // grown past the bound since
      text.resize(text.size() * 2);
    }
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n == 0) {
      text.resize(got);
      return text;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
  }
}

Result<void> replace(const fs::path& file, const std::function<Result<void>(const Sink&)>& fill) {
  const fs::path parent = file.parent_path();
  if (!parent.empty()) {
    if (int err = core::make_folder_chain(parent, 0777)) return Error::io(parent, err);
  }
  remove_stale_temporaries(parent.empty() ? fs::path(".") : parent, file.stem().native());

  // A unique name: both programs may save at the same moment, and neither may write into a
  // temporary the other is about to rename.
  std::string tmpl = (parent / file.stem()).native() + ".XXXXXX.tmp";
  const int fd = ::mkostemps(tmpl.data(), 4, O_CLOEXEC);
  const fs::path tmp(tmpl);
  if (fd < 0) return Error::io(tmp, errno);
  Fd owner(fd);
  // Held until the rename, so another saver never takes this temporary for a stale one.
  ::flock(fd, LOCK_EX | LOCK_NB);

  auto written = [&]() -> Result<void> {
    TRY(fill([&](std::string_view piece) { return write_bytes(fd, tmp, piece); }));
    if (::fsync(fd) != 0) return Error::io(tmp, errno);
    return {};
  }();
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Error::io(file, err);
  }
  return {};
}

}  // namespace quorvel::core::cache_file
