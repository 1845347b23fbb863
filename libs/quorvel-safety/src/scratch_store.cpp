/*
 * Opens a scratch store's folder and sorts the outcome into a state that callers turn into a
 * verdict. The ownership test runs on the opened descriptor, so it judges the very folder that the
 * caller goes on to use. A missing path leaves the state as constructed.
 */
#include "quorvel/safety/scratch_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "quorvel/core/error.h"

namespace quorvel::safety::store {

ScratchStore open_scratch_store(const std::filesystem::path& path, std::uint32_t uid) {
  ScratchStore store;
  store.fd = core::Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!store.fd) {
    // Saved first, because the lstat below may overwrite errno.
    const int error = errno;
    struct stat st {};
    // Linux reports ENOTDIR for a link opened with these flags, so lstat tells it from a plain
    // file.
    if (error == ELOOP || (error == ENOTDIR && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
      store.state = ScratchStore::State::link;
    } else if (error != ENOENT && error != ENOTDIR) {
      store.state = ScratchStore::State::unreadable;
      store.why = core::os_error_text(error);
    }
    return store;
  }
  struct stat st {};
  if (::fstat(store.fd.get(), &st) != 0) {
    store.state = ScratchStore::State::unreadable;
    store.why = core::os_error_text(errno);
  } else {
    store.state = st.st_uid == uid ? ScratchStore::State::folder : ScratchStore::State::foreign;
  }
  // Only a folder owned by uid leaves here with an open descriptor.
  if (store.state != ScratchStore::State::folder) store.fd = core::Fd();
  return store;
}

std::string refusal_text(const ScratchStore& store) {
  switch (store.state) {
    case ScratchStore::State::link: return "is a link";
    case ScratchStore::State::foreign: return "belongs to another user";
    case ScratchStore::State::unreadable: return "could not be opened: " + store.why;
    case ScratchStore::State::folder:
    case ScratchStore::State::absent: break;
  }
  return {};
}

}  // namespace quorvel::safety::store
