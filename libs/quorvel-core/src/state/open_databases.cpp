/*
 * Keeps a process-wide count of open database files by device and inode, and answers whether a
 * path belongs to one of them. A connection's entry adds its file when made and removes it when
 * destroyed; the path check looks at an atomic total first and takes the mutex only when something
 * is open. This matters because closing any descriptor of a file drops the POSIX record locks the
 * process holds on it, SQLite's included. The header reader therefore opens the file through
 * SQLite's own file layer, which knows about those locks.
 */
#include "open_databases.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <vector>

#include <atomic>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

namespace quorvel::core::sqlite {

namespace {
namespace open_databases {

// Two connections to one file share a map entry with count 2 while size_ also stands at 2, so the
// file stays known until both have closed. size_ counts connections, not distinct files, and
// changes only under the mutex, together with the map.
class OpenFiles {
 public:
  void add(dev_t dev, ino_t ino) {
    std::lock_guard lock(mutex_);
    ++counts_[{dev, ino}];
    size_.fetch_add(1, std::memory_order_release);
  }

  void remove(dev_t dev, ino_t ino) {
    std::lock_guard lock(mutex_);
    auto it = counts_.find({dev, ino});
    if (it == counts_.end()) return;
    if (--it->second == 0) counts_.erase(it);
    size_.fetch_sub(1, std::memory_order_release);
  }

  bool empty() const { return size_.load(std::memory_order_acquire) == 0; }

  bool contains(dev_t dev, ino_t ino) const {
    std::lock_guard lock(mutex_);
    return counts_.contains({dev, ino});
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<dev_t, ino_t>, int> counts_;
  std::atomic<std::size_t> size_{0};
};

// Never destroyed: a connection kept in a static may close after other statics are gone.
OpenFiles& open_files() {
  static auto* files = new OpenFiles;
  return *files;
}

bool is_open_database(const std::string& path) {
  struct stat st {};
  // c_str() ends at the first NUL, so a path with one inside would be looked up as a different,
  // shorter path.
  if (path.find('\0') != std::string::npos || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return open_files().contains(st.st_dev, st.st_ino);
}

}  // namespace open_databases
}  // namespace

using open_databases::is_open_database;
using open_databases::open_files;

Connection::Registered::Registered(const std::string& filename) {
  struct stat st {};
  // stat follows symbolic links, so the identity is that of the file behind the name. It is kept
  // for the destructor, which then removes the right entry even if the file has been renamed or
  // deleted since.
  if (filename.empty() || ::stat(filename.c_str(), &st) != 0) return;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  held_ = true;
  open_files().add(dev_, ino_);
}

Connection::Registered::~Registered() {
  if (held_) open_files().remove(dev_, ino_);
}

bool opened_by_this_process(const std::filesystem::path& path) {
  if (open_files().empty()) return false;
  const std::string& name = path.native();
  if (is_open_database(name)) return true;
  // SQLite locks the shared-memory file too, and keeps the others beside the database.
  for (std::string_view suffix : {"-wal", "-shm", "-journal"}) {
    // For data.db-wal this asks about data.db. The size test leaves out a name that is nothing but
    // the suffix.
    if (name.size() > suffix.size() && name.ends_with(suffix) &&
        is_open_database(name.substr(0, name.size() - suffix.size()))) {
      return true;
    }
  }
  return false;
}

bool any_opened_by_this_process() { return !open_files().empty(); }

std::optional<std::string> read_database_header(const std::filesystem::path& path, std::size_t size) {
  const std::string& name = path.native();
  struct stat st {};
  // A FIFO would hold the open below for ever.
  if (name.find('\0') != std::string::npos || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  // xRead takes its length as an int, so a larger size would not survive the cast below.
  if (size > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (!vfs) return std::nullopt;
  // The file layer reads options after a name's end, so the name is made as SQLite makes its own.
  std::unique_ptr<const char, void (*)(const char*)> filename(
      sqlite3_create_filename(name.c_str(), "", "", 0, nullptr),
      [](const char* f) { sqlite3_free_filename(const_cast<char*>(f)); });
  if (!filename) return std::nullopt;
  // The file layer says how many bytes its file object needs; the division plus one rounds up to
  // aligned units. With 16-byte units, 120 bytes give 7 + 1 = 8 units, or 128 bytes. The vector
  // zeroes them, so pMethods is null until xOpen sets it.
  std::vector<std::max_align_t> storage(static_cast<std::size_t>(vfs->szOsFile) / sizeof(std::max_align_t) + 1);
  auto* file = reinterpret_cast<sqlite3_file*>(storage.data());
  int flags = 0;
  if (vfs->xOpen(vfs, filename.get(), file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &flags) != SQLITE_OK) {
    // A failed xOpen may still have set pMethods, and SQLite's rule is that the file must then be
    // closed.
    if (file->pMethods) file->pMethods->xClose(file);
    return std::nullopt;
  }
  std::string header(size, '\0');
  // A file shorter than size makes xRead report a short read, which isn't SQLITE_OK, so the caller
  // gets nothing instead of a header padded with zeros.
  const int rc = file->pMethods->xRead(file, header.data(), static_cast<int>(size), 0);
  file->pMethods->xClose(file);
  if (rc != SQLITE_OK) return std::nullopt;
  return header;
}

}  // namespace quorvel::core::sqlite
