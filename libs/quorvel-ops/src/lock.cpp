#include "quorvel/ops/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "files.h"
#include "quorvel/core/error.h"
#include "quorvel/core/home.h"
#include "quorvel/core/text.h"

namespace quorvel::ops::lock {

namespace fs = std::filesystem;

namespace {

// A holder's line is short; a lock file that never ends (a device put in its place) is read no
// further than this.
constexpr std::size_t kMaxHolderBytes = 65536;

// The lock file's text from its start, trimmed; "unknown" when nothing is left or it can't be read.
std::string read_holder(int fd) {
  std::string out;
  char buf[4096];
  off_t at = 0;
  while (out.size() < kMaxHolderBytes) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.clear();
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  std::string holder = core::text::trim(out);
  return holder.empty() ? "unknown" : holder;
}

}  // namespace

std::string LockError::message() const {
  if (kind_ == Kind::Busy) return "another cleanup is running (" + text_ + "); try again when it is done";
  return "the cleanup lock can't be taken: " + text_;
}

quorvel::Result<CleanLock, LockError> CleanLock::try_take(const fs::path& data_dir, std::string_view holder) {
  if (int err = core::make_folder_chain(data_dir, 0777)) return LockError::other(core::os_error_text(err));
  const fs::path file = data_dir / "clean.lock";
  core::Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
  if (!fd) return LockError::other(core::os_error_text(errno));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return LockError::busy(read_holder(fd.get()));
    return LockError::other(core::os_error_text(errno));
  }
  // Only the holder changes the file, so a refused taker reads the holder's line (or nothing in
  // the moment between this truncation and the write).
  (void)::ftruncate(fd.get(), 0);
  (void)::lseek(fd.get(), 0, SEEK_SET);
  (void)files::write_all(fd.get(), std::string(holder) + ", process " + std::to_string(::getpid()));
  return CleanLock(std::move(fd));
}

CleanLock& CleanLock::operator=(CleanLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
  }
  return *this;
}

CleanLock::~CleanLock() { release(); }

void CleanLock::release() {
  if (!fd_) return;
  (void)::ftruncate(fd_.get(), 0);
  (void)::flock(fd_.get(), LOCK_UN);
  fd_.reset();
}

quorvel::Result<Held, LockError> take_and_settle(const fs::path& data_dir, std::string_view holder) {
  auto lock = CleanLock::try_take(data_dir, holder);
  if (!lock) return std::move(lock).error();
  auto store = core::lend_store(data_dir / "state.sqlite");
  if (!store) return LockError::other(store.error().message());
  auto settled = executor::run::recover_interrupted(**store);
  if (!settled) return LockError::other(settled.error().message());
  return Held{std::move(lock).value(), std::move(store).value(), std::move(settled).value()};
}

}  // namespace quorvel::ops::lock
