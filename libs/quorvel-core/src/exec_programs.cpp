// The programs a scan starts, looked up through PATH once rather than at every start.
#include "exec_programs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "quorvel/core/exec.h"

namespace quorvel::core::exec {

namespace {

// The remembered paths, by PATH value and program name, while at least one cache lives.
struct Remembered {
  std::mutex lock;
  int holders = 0;
  std::map<std::pair<std::string, std::string>, std::string> paths;
};

// Never destroyed: a scan's worker may still drop its cache while the process ends.
Remembered& remembered() {
  static Remembered* r = new Remembered;
  return *r;
}

// Whether `candidate` is a regular file (a link to one counts) this process may execute.
bool executable_file(const std::string& candidate) {
  struct stat st {};
  return ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0;
}

// The first folder of `search` holding `name` as a file we may execute, as the start would find
// it. None when it is in none of them, or when an entry before it is not absolute: such an entry
// (the empty one means the working folder) is read in the command's own working folder, which
// differs from one command to the next.
std::optional<std::string> search_path(std::string_view search, const std::string& name) {
  while (true) {
    auto colon = search.find(':');
    std::string_view folder = search.substr(0, colon);
    if (!folder.starts_with('/')) return std::nullopt;
    std::string candidate(folder);
    if (!candidate.ends_with('/')) candidate += '/';
    candidate += name;
    if (executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    search.remove_prefix(colon + 1);
  }
}

}  // namespace

ProgramCache::ProgramCache() {
  std::lock_guard g(remembered().lock);
  ++remembered().holders;
}

ProgramCache::~ProgramCache() {
  std::lock_guard g(remembered().lock);
  if (--remembered().holders == 0) remembered().paths.clear();
}

std::optional<std::string> remembered_program(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  // Without PATH the start searches a default list of its own: left to it.
  const char* search = std::getenv("PATH");
  if (search == nullptr) return std::nullopt;
  Remembered& r = remembered();
  std::pair<std::string, std::string> key(search, name);
  {
    std::lock_guard g(r.lock);
    if (r.holders == 0) return std::nullopt;
    if (auto it = r.paths.find(key); it != r.paths.end()) return it->second;
  }
  // Looked up outside the lock: two threads may both search once, and find the same file.
  auto found = search_path(key.first, name);
  if (!found) return std::nullopt;
  std::lock_guard g(r.lock);
  if (r.holders == 0) return std::nullopt;
  r.paths.insert_or_assign(std::move(key), *found);
  return found;
}

void forget_program(const std::string& name) {
  std::lock_guard g(remembered().lock);
  std::erase_if(remembered().paths, [&](const auto& entry) { return entry.first.second == name; });
}

}  // namespace quorvel::core::exec
