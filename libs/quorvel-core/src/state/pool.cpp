/*
 * Keeps opened stores between uses, so that lending one for a path can skip opening and checking
 * it again. lend_store takes an idle entry whose file is still the one at the path, or opens a new
 * store. The LentStore around it hands the entry back when it is destroyed or assigned over. One
 * pool behind a mutex serves the whole process, and an entry belongs either to the pool or to one
 * LentStore.
 */
#include "quorvel/core/state/pool.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/core/fs_identity.h"

namespace quorvel::core::state {

struct LentStore::Entry {
  std::string path;
  FileId file;
  Store store;
};

namespace {
namespace store_pool {

class Pool {
 public:
  // An idle connection to the file now at `path`; connections to a file no longer there go.
  std::unique_ptr<LentStore::Entry> take(const std::string& path, const std::optional<FileId>& now) {
    // Declared before the lock and so destroyed after it: stale connections close once the mutex
    // is free again.
    std::vector<std::unique_ptr<LentStore::Entry>> stale;
    std::lock_guard lock(mutex_);
    auto it = idle_.find(path);
    if (it == idle_.end()) return nullptr;
    auto& list = it->second;
    std::unique_ptr<LentStore::Entry> found;
    // Takes from the back, the entry given back last, and stops at the first match, leaving older
    // ones unchecked. With no file at the path, `now` is empty and the whole list goes.
    while (!list.empty() && !found) {
      auto entry = std::move(list.back());
      list.pop_back();
      if (now && entry->file == *now) {
        found = std::move(entry);
      } else {
        stale.push_back(std::move(entry));
      }
    }
    return found;
  }

  void give_back(std::unique_ptr<LentStore::Entry> entry) {
    std::lock_guard lock(mutex_);
    idle_[entry->path].push_back(std::move(entry));
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<std::unique_ptr<LentStore::Entry>>> idle_;
};

// Never destroyed: the connections in it stay open until the process ends.
Pool& pool() {
  static auto* p = new Pool;
  return *p;
}

std::optional<FileId> file_at(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace store_pool
}  // namespace

using store_pool::pool;
using store_pool::file_at;

LentStore::LentStore(std::unique_ptr<Entry> entry) : entry_(std::move(entry)) {}
LentStore::LentStore(LentStore&&) noexcept = default;

LentStore& LentStore::operator=(LentStore&& other) noexcept {
  if (this != &other) {
    // Without this the move below would destroy the entry held so far, closing its connection
    // instead of pooling it.
    give_back();
    entry_ = std::move(other.entry_);
  }
  return *this;
}

LentStore::~LentStore() { give_back(); }

void LentStore::give_back() {
  if (entry_) pool().give_back(std::move(entry_));
}

Store& LentStore::operator*() const { return entry_->store; }
Store* LentStore::operator->() const { return &entry_->store; }

Result<LentStore> lend_store(const std::filesystem::path& path) {
  const std::string& name = path.native();
  if (auto idle = pool().take(name, file_at(name))) return LentStore(std::move(idle));
  Store store = TRY(Store::open(path));
  // Looked up again after the open, which may just have created the file.
  auto file = file_at(name);
  if (!file) return Error::io(path, errno);
  return LentStore(std::make_unique<LentStore::Entry>(LentStore::Entry{name, *file, std::move(store)}));
}

}  // namespace quorvel::core::state
