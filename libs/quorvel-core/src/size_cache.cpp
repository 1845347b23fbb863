#include "quorvel/core/size_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <system_error>

#include "folder_signature.h"
#include "open_folders.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/path.h"
#include "quorvel/core/siphash.h"
#include "quorvel/core/text.h"
#include "quorvel/core/time.h"

namespace quorvel::core {

namespace fs = std::filesystem;

namespace {

// A folder waiting to be opened by name through its parent's descriptor, so the walk is not
// bounded by the system's path limit.
struct PendingFolder {
  walk::FolderPtr parent;         // null for the root
  signature::PendingPtr waiting;  // its parent's node under construction; null for the root
  std::string name;
};

// What the signature needs of one folder's entries: its child folders with whether each is the
// root of another mount, and the names of its files that tools grow in place.
struct Listing {
  std::vector<std::pair<std::string, bool>> folders;
  std::vector<std::string> grown_files;
};

// Lists the open folder `fd`: its child folders (links are not folders) and its files grown in
// place, or none when the listing fails. Entries whose type can't be read are skipped.
std::optional<Listing> list_folder(int fd) {
  // The stream gets its own descriptor: `fd` stays open for the children's openat.
  Fd own(::dup(fd));
  if (!own) return std::nullopt;
  DIR* d = ::fdopendir(own.get());
  if (!d) return std::nullopt;
  own.release();
  Listing out;
  for (;;) {
    errno = 0;
    const struct dirent* e = ::readdir(d);
    if (!e) break;
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
    }
    if (type == DT_DIR) out.folders.emplace_back(name, fs_identity::is_mount_root_at(fd, name));
    else if (type == DT_REG && signature::grown_in_place(name)) out.grown_files.emplace_back(name);
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return std::nullopt;
  return out;
}

// Adds the folder's files grown in place to its node. False when a file can't be read, so the
// tree gets no signature; a name that is no longer a regular file is left out (its folder
// changed too).
bool add_grown_files(signature::Node& node, int fd, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISREG(st.st_mode)) node.grown_file(name, st);
  }
  return true;
}

}  // namespace

Result<std::optional<std::uint64_t>> tree_signature(const fs::path& path, const CancellationToken& token) {
  // identify refuses a path holding a NUL byte, which lstat would read as a shorter path.
  const Identity root = TRY(fs_identity::identify(path));
  if (root.kind != FileKind::Directory) return std::optional<std::uint64_t>();

  walk::OpenFolders folders;
  std::vector<PendingFolder> stack;
  stack.push_back(PendingFolder{nullptr, nullptr, {}});
  while (!stack.empty()) {
    PendingFolder folder = std::move(stack.back());
    stack.pop_back();
    TRY(token.check());
    // The root is opened as the caller wrote it, for the measuring walk opens it that way too.
    const walk::Opened opened = folder.parent ? folders.open_child(folder.parent, folder.name, std::nullopt)
                                              : folders.open_root(path, root.id);
    if (!opened.folder) return std::optional<std::uint64_t>();
    const struct stat& st = opened.folder->st;
    if (folder.waiting && static_cast<std::uint64_t>(st.st_dev) != root.id.dev) {
      // Another mount met under a folder that is not its mount root by the kernel's account
      // (another device all the same): hashed, never entered, as the measuring walk does.
      folder.waiting->node.mount(folder.name, st);
      --folder.waiting->waiting;
      if (auto done = signature::settle(folder.waiting)) return std::optional(signature::of_tree(path, *done));
      continue;
    }
    auto node = std::make_shared<signature::Pending>(folder.waiting, folder.name, st);
    const auto listing = list_folder(opened.folder->fd.get());
    if (!listing || !add_grown_files(node->node, opened.folder->fd.get(), listing->grown_files)) {
      return std::optional<std::uint64_t>();
    }
    for (const auto& [name, mount] : listing->folders) {
      if (mount) {
        struct stat mst;
        if (::fstatat(opened.folder->fd.get(), name.c_str(), &mst, AT_SYMLINK_NOFOLLOW) != 0) {
          return std::optional<std::uint64_t>();
        }
        node->node.mount(name, mst);
        continue;
      }
      walk::OpenFolders::will_open(*opened.folder);
      ++node->waiting;
      stack.push_back(PendingFolder{opened.folder, node, name});
    }
    node->listed = true;
    if (auto done = signature::settle(std::move(node))) return std::optional(signature::of_tree(path, *done));
  }
  return std::optional<std::uint64_t>();
}

bool SizeCache::ByComponents::operator()(const fs::path& a, const fs::path& b) const {
  return path::components(a) < path::components(b);
}

bool SizeCache::reusable(const Entry& entry, std::uint64_t signature, bool clone_aware, std::int64_t now_ms) {
  // Written so that no measuring time read from the file, however far off, overflows.
  const std::int64_t measured = entry.report.measured_at_ms;
  const bool fresh = measured <= now_ms && measured > now_ms - kMaxAgeMs;
  return fresh && entry.format == kFormat && entry.signature == signature && entry.clone_aware == clone_aware;
}

SizeCache::SizeCache(SizeCache&& other) noexcept {
  std::lock_guard g(other.lock_);
  entries_ = std::move(other.entries_);
}

Result<SizeCache::Measured> SizeCache::measure(const fs::path& path, const CancellationToken& token,
                                               size::CloneAware clone_aware) {
  const bool aware = clone_aware == size::CloneAware::yes;
  // The tree is signed before it is walked only when a stored entry might stand for it; else the
  // measuring walk signs it on its way, and every folder is read once.
  bool candidate = false;
  {
    const std::int64_t now = time::now_ms();
    std::lock_guard g(lock_);
    auto it = entries_.find(path);
    candidate = it != entries_.end() && reusable(it->second, it->second.signature, aware, now);
  }
  if (candidate) {
    const std::optional<std::uint64_t> signature = TRY(tree_signature(path, token));
    if (signature) {
      const std::int64_t now = time::now_ms();
      std::lock_guard g(lock_);
      auto it = entries_.find(path);
      if (it != entries_.end() && reusable(it->second, *signature, aware, now)) return Measured{it->second.report, true};
    }
  }
  std::optional<std::uint64_t> signature;
  SizeReport report = TRY(size::measure_with(path, token, clone_aware, measured_, &signature));
  if (signature && report.issue_count == 0) {
    std::lock_guard g(lock_);
    entries_.insert_or_assign(path, Entry{kFormat, *signature, aware, report});
  }
  return Measured{std::move(report), false};
}

std::vector<fs::path> SizeCache::paths() const {
  std::lock_guard g(lock_);
  std::vector<fs::path> out;
  out.reserve(entries_.size());
  for (const auto& [p, e] : entries_) out.push_back(p);
  return out;
}

void write_json(JsonWriter& out, const SizeCache::Entry& entry) {
  out.begin_object();
  out.key("format").unsigned_integer(entry.format);
  out.key("signature").unsigned_integer(entry.signature);
  out.key("clone_aware").boolean(entry.clone_aware);
  out.key("report");
  write_json(out, entry.report);
  out.end_object();
}

Result<SizeCache::Entry> size_cache_entry_from_json(const Json& value) {
  if (!value.is_object()) return Error::serialization("invalid type: expected struct Entry");
  SizeCache::Entry out;
  if (auto it = value.find("format"); it != value.end()) {
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX) {
      return Error::serialization("invalid type for `format`, expected u32");
    }
    out.format = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  }
  auto sig = value.find("signature");
  if (sig == value.end()) return Error::serialization("missing field `signature`");
  // Signatures use all 64 bits; nlohmann keeps unsigned integers whole.
  if (!sig->is_number_unsigned()) return Error::serialization("invalid type for `signature`, expected u64");
  out.signature = sig->get<std::uint64_t>();
  auto aware = value.find("clone_aware");
  if (aware == value.end()) return Error::serialization("missing field `clone_aware`");
  if (!aware->is_boolean()) return Error::serialization("invalid type for `clone_aware`, expected a boolean");
  out.clone_aware = aware->get<bool>();
  auto report = value.find("report");
  if (report == value.end()) return Error::serialization("missing field `report`");
  out.report = TRY(size_report_from_json(*report));
  return out;
}

namespace {

template <class Map>
Result<Map> parse_file(const std::string& text) {
  const Json doc = TRY(parse_strict(text));
  if (!doc.is_object()) return Error::serialization("invalid type: expected a map");
  Map out;
  for (const auto& [key, value] : doc.items()) out.insert_or_assign(fs::path(key), TRY(size_cache_entry_from_json(value)));
  return out;
}

std::optional<std::string> read_whole(const fs::path& file) {
  // Non-blocking, and regular files only: a fifo left at the cache's place would otherwise
  // hold the scan at its start until some writer opened it.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  Fd owner(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
}

Result<void> write_all(int fd, const fs::path& name, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::io(name, errno);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return Error::io(name, errno);
  return {};
}

// Whether `name` is one of the temporaries `save` makes for a file of stem `stem`:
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
  if (changed && *changed > now_ms - SizeCache::kStaleTemporaryMs) return false;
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

SizeCache SizeCache::load(const fs::path& file) {
  SizeCache cache;
  auto text = read_whole(file);
  if (!text) return cache;
  auto parsed = parse_file<decltype(cache.entries_)>(*text);
  if (parsed) cache.entries_ = std::move(parsed).value();
  return cache;
}

Result<void> SizeCache::save(const fs::path& file, const std::vector<fs::path>& keep) const {
  std::lock_guard g(lock_);

  const std::set<fs::path, ByComponents> wanted(keep.begin(), keep.end());
  // An entry the file can't hold (a name that is not UTF-8, in its key or its report) is left
  // out alone: it is measured again next time, and every other entry is kept.
  std::string json = "{";
  for (const auto& [path, entry] : entries_) {
    if (!wanted.contains(path) || !text::is_valid_utf8(path.native())) continue;
    JsonWriter one;
    write_json(one, entry);
    auto written = std::move(one).finish();
    if (!written) continue;
    if (json.size() > 1) json += ',';
    json += json_quote(path.native());
    json += ':';
    json += *written;
  }
  json += '}';

  const fs::path parent = file.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Error::io(parent, ec.value());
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
  if (auto written = write_all(fd, tmp, json); !written) {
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

}  // namespace quorvel::core
