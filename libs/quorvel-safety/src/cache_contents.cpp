// The walk of a cache folder for key and certificate files and for the file names its holds
// name. It runs over the largest caches (hundreds of thousands of files), so it takes each
// entry's type from the listing and reads metadata only where the listing can't tell.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "cache_internal.h"

namespace quorvel::safety::cache {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kKeyNames = {"id_rsa", "id_ecdsa", "id_ed25519", "cacerts", "keystore.bin"};
constexpr std::array<std::string_view, 13> kKeySuffixes = {".jks", ".keystore", ".bks", ".p12", ".pfx", ".pem", ".key",
                                                           ".p8",  ".der",      ".crt", ".cer", ".gpg", ".kbx"};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `name` ends with `suffix` (already lower case), ignoring ASCII case.
bool ends_with_ci(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  std::string_view tail = name.substr(name.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (lower(tail[i]) != suffix[i]) return false;
  }
  return true;
}

// One listed folder, kept open while folders found in it wait on the stack.
struct OpenFolder {
  explicit OpenFolder(DIR* d) : dir(d) {}
  ~OpenFolder() { ::closedir(dir); }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  DIR* dir;
};

struct Pending {
  std::shared_ptr<OpenFolder> parent;  // null for the walk's own folder
  std::string name;
  std::string relative;  // "" for the walk's own folder
};

class Walk {
 public:
  Walk(const fs::path& folder, const CacheSpec& entry) : folder_(folder), entry_(entry) {
    result_.met.assign(entry.holds.size(), false);
    for (std::size_t i = 0; i < entry.holds.size(); ++i) {
      if (entry.holds[i].kind == HoldKind::FileName) names_.push_back(i);
    }
  }

  Contents run() && {
    stack_.push_back(Pending{nullptr, {}, {}});
    while (!stack_.empty() && result_.outcome == Contents::Outcome::complete) {
      Pending next = std::move(stack_.back());
      stack_.pop_back();
      list(next);
    }
    return std::move(result_);
  }

 private:
  void list(const Pending& p) {
    int fd = p.parent ? ::openat(::dirfd(p.parent->dir), p.name.c_str(), kOpenFlags)
                      : ::open(folder_.c_str(), kOpenFlags);
    if (fd < 0) return unreadable();
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return unreadable();
    }
    auto open = std::make_shared<OpenFolder>(dir);
    while (true) {
      errno = 0;
      const dirent* e = ::readdir(dir);
      if (e == nullptr) {
        if (errno != 0) unreadable();
        return;
      }
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return unreadable();
        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      if (type == DT_DIR) {
        stack_.push_back(Pending{open, std::string(name), join(p.relative, name)});
      } else if (!entry(p.relative, name)) {
        return;
      }
    }
  }

  // One entry that is not a folder; false once the walk has found what ends it.
  bool entry(const std::string& folder, std::string_view name) {
    for (std::size_t i : names_) {
      if (!result_.met[i] && entry_.holds[i].path == name) result_.met[i] = true;
    }
    if (!entry_.scan_contents || !looks_like_key(name)) return true;
    std::string relative = join(folder, name);
    if (skipped(entry_.skip, relative)) return true;
    result_.outcome = Contents::Outcome::key_file;
    result_.key_file = std::move(relative);
    return false;
  }

  void unreadable() { result_.outcome = Contents::Outcome::unreadable; }

  static std::string join(const std::string& folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out.append(folder).append(1, '/').append(name);
    return out;
  }

  static constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

  const fs::path& folder_;
  const CacheSpec& entry_;
  std::vector<std::size_t> names_;  // indexes of the `FileName` holds
  std::vector<Pending> stack_;
  Contents result_;
};

}  // namespace

bool looks_like_key(std::string_view name) {
  for (std::string_view suffix : kKeySuffixes) {
    if (ends_with_ci(name, suffix)) return true;
  }
  for (std::string_view exact : kKeyNames) {
    if (name.size() == exact.size() && ends_with_ci(name, exact)) return true;
  }
  return false;
}

bool skipped(std::span<const std::string_view> skip, std::string_view relative) {
  std::vector<std::string_view> comps = segments(relative);
  for (std::string_view entry : skip) {
    if (entry.ends_with('/')) {
      std::string_view folder = entry.substr(0, entry.size() - 1);
      if (std::find(comps.begin(), comps.end() - 1, folder) != comps.end() - 1) return true;
    } else {
      std::vector<std::string_view> tail = segments(entry);
      if (tail.size() <= comps.size() && std::equal(tail.rbegin(), tail.rend(), comps.rbegin())) return true;
    }
  }
  return false;
}

Contents walk_contents(const fs::path& folder, const CacheSpec& entry) { return Walk(folder, entry).run(); }

}  // namespace quorvel::safety::cache
