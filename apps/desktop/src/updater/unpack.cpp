// Unpacking an update archive into a folder of its own, refusing anything that would write or
// point outside it.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/error.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/text.h"
#include "quorvel/desktop/updater/unpack.h"

namespace quorvel::desktop::updater {
namespace {

using Parts = std::vector<std::string>;

// O_NOFOLLOW makes the open fail when the name is a symbolic link. It covers only the last
// component, which is why open_parent opens one folder at a time.
constexpr int kOpenDir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Deeper names are refused: a failed install must be able to remove everything it unpacked.
constexpr std::size_t kMaxDepth = 256;

std::string refused(std::string_view why) { return "the update can't be unpacked: " + std::string(why); }

std::string shown(std::string_view name) { return core::text::quoted(core::text::lossy(name)); }

// The components of an archive name, "" and "." dropped; none for an absolute name or one with
// "..".
std::optional<Parts> parts_of(std::string_view name) {
  // "./bin//app" gives "bin" and "app". "./" gives an empty list, which differs from no list at
  // all: take accepts it for the top folder. ".." is refused anywhere, even in "a/../b", which
  // would stay inside.
  if (name.empty() || name.front() == '/') return std::nullopt;
  Parts parts;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const auto part = name.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return parts;
}

// Whether a link at `depth` folders below the top, pointing at `target`, stays inside: its
// target is relative, climbs with ".." only at its start and never above the top. Names after
// the climb only go down, through real folders or through links that were checked the same way.
bool stays_inside(std::string_view target, std::size_t depth) {
  // For a link at lib/x the depth is 1, so "../bin/y" passes, while "../../y" meets its second
  // ".." at depth 0 and fails. "a/../y" fails as well: a may itself be a link, and ".." would then
  // climb from wherever that one leads.
  if (target.empty() || target.front() == '/') return false;
  bool climbing = true;
  while (!target.empty()) {
    const auto slash = target.find('/');
    const auto part = target.substr(0, slash);
    if (part == "..") {
      if (!climbing || depth == 0) return false;
      --depth;
    } else if (!part.empty() && part != ".") {
      climbing = false;
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Handles the archive's entries strictly in order, each one fully before the next header is read.
// It borrows both the reader and the top folder's descriptor and closes neither. The first failure
// ends the run and leaves what was already unpacked, so the caller has to remove it.
class Unpacker {
 public:
  Unpacker(archive* a, int root) : a_(a), root_(root) {}

  ops::TextResult<void> run() {
    archive_entry* entry = nullptr;
    while (true) {
      const int r = archive_read_next_header(a_, &entry);
      if (r == ARCHIVE_EOF) return {};
      // Anything but a plain OK ends the run, including libarchive's warnings for entries that it
      // could still return.
      if (r != ARCHIVE_OK) return refused(archive_text());
      TRY(take(entry));
    }
  }

 private:
  std::string archive_text() const {
    const char* text = archive_error_string(a_);
    return text ? core::text::lossy(text) : "the archive is damaged";
  }

  ops::TextResult<void> take(archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    // An entry without a readable name becomes an empty one, which parts_of refuses.
    const std::string name = raw ? raw : "";
    auto parts = parts_of(name);
    if (!parts) return refused("it holds the name " + shown(name));
    // The count includes the entry's own name: 256 components pass and 257 are refused.
    if (parts->size() > kMaxDepth) return refused("it holds a name nested too deeply");
    if (parts->empty()) {
      // The top folder itself ("./"): it exists already.
      if (archive_entry_filetype(entry) == AE_IFDIR) return {};
      return refused("it holds the name " + shown(name));
    }
    const std::string leaf = parts->back();
    parts->pop_back();
    // With the last name taken off, the list holds only the folders above the entry, and its size
    // is the depth that stays_inside needs.
    auto parent = TRY(open_parent(*parts, name));
    return make(entry, parent.get(), leaf, parts->size(), name);
  }

  // Opens the folders above an entry, making the missing ones; never through a link.
  ops::TextResult<core::Fd> open_parent(const Parts& folders, const std::string& name) {
    // Works on a duplicate, since `at` closes what it held whenever it moves one folder down, and
    // root_ must stay open for later entries.
    core::Fd at(::fcntl(root_, F_DUPFD_CLOEXEC, 0));
    if (!at) return refused(core::os_error_text(errno));
    for (const auto& folder : folders) {
      // An existing name is accepted here whatever it is; the open that follows fails unless it is
      // a real folder.
      if (::mkdirat(at.get(), folder.c_str(), 0755) != 0 && errno != EEXIST) return os_refusal(name);
      core::Fd next(::openat(at.get(), folder.c_str(), kOpenDir));
      if (!next) return os_refusal(name);
      at = std::move(next);
    }
    return at;
  }

  std::string os_refusal(const std::string& name) const {
    return refused(shown(name) + ": " + core::os_error_text(errno));
  }

  ops::TextResult<void> make(archive_entry* entry, int parent, const std::string& leaf, std::size_t depth,
                             const std::string& name) {
    // Keeps only the read, write and execute bits, so set-user-ID, set-group-ID and sticky bits
    // from the archive are dropped.
    const mode_t perm = archive_entry_perm(entry) & 0777;
    // Tested before the type, because a hard link entry can carry the type of a regular file and
    // would otherwise be made as a file of its own.
    if (const char* target = archive_entry_hardlink(entry)) return hard_link(target, parent, leaf, name);
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        return folder(parent, leaf, perm, name);
      case AE_IFREG:
        return file(parent, leaf, perm, name);
      case AE_IFLNK:
        return symbolic_link(archive_entry_symlink(entry), parent, leaf, depth, name);
      default:
        return refused(shown(name) + " is neither a folder, a file nor a link");
    }
  }

  ops::TextResult<void> folder(int parent, const std::string& leaf, mode_t perm, const std::string& name) {
    // A folder may come after entries inside it made it already.
    if (::mkdirat(parent, leaf.c_str(), 0700) != 0 && errno != EEXIST) return os_refusal(name);
    core::Fd dir(::openat(parent, leaf.c_str(), kOpenDir));
    // The owner keeps full access whatever the archive says, so that later entries can be made
    // inside and the folder can be removed again: 0555 becomes 0755. fchmod is also not narrowed
    // by the umask, as mkdirat is.
    if (!dir || ::fchmod(dir.get(), perm | S_IRWXU) != 0) return os_refusal(name);
    return {};
  }

  ops::TextResult<void> file(int parent, const std::string& leaf, mode_t perm, const std::string& name) {
    // O_EXCL makes a name that is already taken, even by a link, an error, so a second entry of
    // the same name can't overwrite or write through the first. The file stays at 0600 until its
    // data is complete.
    core::Fd out(::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return os_refusal(name);
    TRY(copy_data(out.get(), name));
    if (::fchmod(out.get(), perm) != 0) return os_refusal(name);
    return {};
  }

  ops::TextResult<void> copy_data(int out, const std::string& name) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
      const int r = archive_read_data_block(a_, &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK) return refused(archive_text());
      TRY(write_at(out, static_cast<const char*>(block), size, offset, name));
    }
    // Holes at the end of a sparse file.
    const la_int64_t end = offset + static_cast<la_int64_t>(size);
    if (::ftruncate(out, end) != 0) return os_refusal(name);
    return {};
  }

  ops::TextResult<void> write_at(int out, const char* data, std::size_t size, la_int64_t offset,
                                 const std::string& name) {
    for (std::size_t done = 0; done < size;) {
      // Each block is written at its own offset, so skipped ranges stay holes that read as zeros.
      // A short write goes on from `done`.
      const ssize_t w = ::pwrite(out, data + done, size - done, offset + static_cast<off_t>(done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return os_refusal(name);
      done += static_cast<std::size_t>(w);
    }
    return {};
  }

  ops::TextResult<void> symbolic_link(const char* target, int parent, const std::string& leaf, std::size_t depth,
                                      const std::string& name) {
    // Only the text of the target is judged, so a link may come before the entry it points to.
    if (!target || !stays_inside(target, depth)) return refused(shown(name) + " is a link that leads out");
    if (::symlinkat(target, parent, leaf.c_str()) != 0) return os_refusal(name);
    return {};
  }

  ops::TextResult<void> hard_link(std::string_view target, int parent, const std::string& leaf,
                                  const std::string& name) {
    // A hard link names its target from the top of the archive, not from the link's own folder, so
    // it is checked like an entry name and opened from root_.
    auto parts = parts_of(target);
    if (!parts || parts->empty()) return refused(shown(name) + " is a link that leads out");
    std::string inside;
    for (const auto& p : *parts) inside += (inside.empty() ? "" : "/") + p;
    // The target must already be unpacked, so it has to come earlier in the archive. Flag 0 means
    // that a target which is a symbolic link is linked itself, not followed.
    if (::linkat(root_, inside.c_str(), parent, leaf.c_str(), 0) != 0) return os_refusal(name);
    return {};
  }

  archive* a_;
  int root_;
};

}  // namespace

ops::TextResult<void> unpack(int archive_fd, int dir_fd) {
  // libarchive reads from the descriptor's current position, which earlier writing has moved to
  // the end.
  if (::lseek(archive_fd, 0, SEEK_SET) != 0) return refused(core::os_error_text(errno));
  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  if (!a) return refused("the archive reader can't be made");
  // Only these are enabled, so an archive in another format or compression is refused.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  // Reads in blocks of 1 MiB. The descriptor stays the caller's: freeing the reader does not close
  // it.
  if (archive_read_open_fd(a.get(), archive_fd, 1 << 20) != ARCHIVE_OK) {
    const char* text = archive_error_string(a.get());
    return refused(text ? core::text::lossy(text) : "the archive can't be read");
  }
  return Unpacker(a.get(), dir_fd).run();
}

}  // namespace quorvel::desktop::updater
