// The journal connection that follows the file at the journal's path.
#include "quorvel/desktop/journal_lock.h"

#include <sys/stat.h>

namespace quorvel::desktop {

namespace {

std::optional<core::FileId> file_at(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return core::FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

// path is copied into Held, not moved, because file_at still reads it afterwards.
JournalLock::JournalLock(std::string name, std::filesystem::path path, core::Store store)
    : held_(std::move(name), Held{path, std::move(store), file_at(path)}) {}

void JournalLock::Held::follow() {
  const auto now = file_at(path);
  // A missing file never matches, so it also leads to a new open.
  if (now && now == file) return;
  auto opened = core::Store::open(path);
  // A failed open keeps the old store and its file id, so the next call tries again.
  if (!opened) return;
  store = std::move(*opened);
  file = file_at(path);
}

}  // namespace quorvel::desktop
