#include "size_records.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "folder_signature.h"
#include "open_folders.h"
#include "quorvel/core/git/directory.h"
#include "quorvel/core/time.h"

namespace quorvel::core::size_records {

namespace {

namespace fs = std::filesystem;

struct IdHash {
  std::size_t operator()(const FileId& id) const { return std::hash<std::uint64_t>()(id.ino * 31 + id.dev); }
};

std::int64_t ns_of(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

void newest(std::optional<std::int64_t>& into, const std::optional<std::int64_t>& t) {
  if (t && (!into || *t > *into)) into = t;
}

// A folder waiting on the walk's stack, opened later by name through its parent.
struct Pending {
  walk::FolderPtr parent;  // null for the root
  std::string name;
  // What the parent's listing saw, when it was listed: the folder opened must be this one, and
  // it is counted from it should it fail to open. None for a child of a trusted record.
  std::optional<Identity> seen;
  std::size_t depth = 0;  // below the root
};

// Spreads the bits of a file's (device, inode), so that a sum of them tells sets of files apart.
std::uint64_t mix(const FileId& id) {
  std::uint64_t z = id.ino * 0x9e3779b97f4a7c15ULL + id.dev + 0x632be59bd9b4e019ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// One walk's state, laid out as size::measure_with's.
class RecordWalk {
 public:
  RecordWalk(const fs::path& root, const CancellationToken& token, size::CloneAware clone_aware,
             const std::vector<FolderRecord>& earlier, std::uint64_t earlier_merged_links, std::int64_t now_ms,
             std::int64_t max_age_ms, size::MeasuredFolders& measured)
      : token_(token),
        clone_aware_(clone_aware == size::CloneAware::yes),
        now_ms_(now_ms),
        max_age_ms_(max_age_ms),
        earlier_merged_links_(earlier_merged_links),
        measured_(measured) {
    out_.report.root = root;
    for (const FolderRecord& r : earlier) {
      earlier_.emplace(FileId{r.dev, r.ino}, &r);
      for (const LinkedRecord& l : r.linked) earlier_linked_.insert(FileId{l.dev, l.ino});
    }
  }

  // Whether a listing met a file with more than one link that no earlier record knew as such: a
  // new link to a file that a trusted folder's record counts as linked once, which its own folder
  // does not show. Its figures may count that file twice.
  // So may a link added inside a folder whose totals were taken, which shows as another set of
  // hard-linked files among those totals.
  bool new_link_beside_trusted() const {
    return (new_link_ || merged_links_ != earlier_merged_links_) && trusted_ > 0;
  }

  // Leaves the totals of a walk that met no problem, `walked` being what `run` gave, for the
  // walks of folders holding the root.
  void keep_totals(const Walked& walked) {
    const SizeReport& report = walked.report;
    if (!root_id_ || report.issue_count != 0) return;
    auto totals = std::make_shared<size::FolderTotals>();
    totals->report = report;
    totals->clone_aware = clone_aware_;
    totals->findings = walked.findings;
    links_.for_each([&](const FileId& id, const size::LinkedFile& file) {
      if (file.seen < file.nlink) totals->open_links.emplace_back(id, file);
    });
    measured_.add(*root_id_, std::move(totals));
  }

  Result<Walked> run() {
    const Identity root = TRY(fs_identity::identify(out_.report.root));
    if (root.kind != FileKind::Directory) {
      size::account(out_.report, links_, root);
      out_.report.measured_at_ms = time::now_ms();
      return std::move(out_);
    }
    root_dev_ = root.id.dev;
    root_id_ = root.id;
    stack_.push_back(Pending{nullptr, {}, root, 0});
    while (!stack_.empty()) {
      Pending next = std::move(stack_.back());
      stack_.pop_back();
      if (token_.is_cancelled()) return Error::cancelled();
      TRY(folder(std::move(next)));
    }
    links_.for_each([&](const FileId&, const size::LinkedFile& file) {
      if (file.seen < file.nlink) out_.report.externally_linked_bytes += file.allocated;
    });
    out_.report.measured_at_ms = time::now_ms();
    out_.merged_links = merged_links_;
    std::sort(out_.findings.repositories.begin(), out_.findings.repositories.end());
    return std::move(out_);
  }

 private:
  // Opens one folder, counts it and then trusts its record or lists it.
  Result<void> folder(Pending pending) {
    const std::optional<FileId> expect = pending.seen ? std::optional(pending.seen->id) : std::nullopt;
    const walk::Opened opened = pending.parent ? folders_.open_child(pending.parent, pending.name, expect)
                                               : folders_.open_root(out_.report.root, expect);
    if (!opened.folder) {
      if (pending.seen) size::account(out_.report, links_, *pending.seen);
      size::record_issue(out_.report, ScanIssue::from_io(path_of(pending.parent.get(), pending.name), opened.error));
      return {};
    }
    const walk::FolderPtr& dir = opened.folder;
    // The walk stays on the root's file system, so it is asked once, at the root, whether its
    // files can share extents at all.
    if (!pending.parent) clones_possible_ = clone_aware_ && fs_identity::may_share_extents(dir->fd.get());
    const FolderRecord* record = trusted(*dir);
    if (!pending.seen && pending.parent && another_mount(*pending.parent, *dir, record != nullptr)) {
      out_.report.mount_points.push_back(path_of(dir.get()));
      return {};
    }
    // A child named by a trusted record is met here first.
    if (pending.parent && take_measured(dir->id(), pending.parent.get(), pending.name, pending.depth)) return {};
    size::account(out_.report, links_, Identity::from_metadata(dir->st));
    depth_ = pending.depth;
    out_.findings.deepest = std::max(out_.findings.deepest, depth_);
    if (record) {
      ++trusted_;
      replay(dir, *record);
      return {};
    }
    return list(dir);
  }

  // The record of `dir` when it may be trusted: the same folder with the same times, listed
  // recently enough (and never ahead of the clock).
  const FolderRecord* trusted(const walk::Folder& dir) const {
    const auto it = earlier_.find(dir.id());
    if (it == earlier_.end()) return nullptr;
    const FolderRecord& r = *it->second;
    const bool fresh = r.listed_at_ms <= now_ms_ && r.listed_at_ms > now_ms_ - max_age_ms_;
    return fresh && r.mtime_ns == ns_of(dir.st.st_mtim) && r.ctime_ns == ns_of(dir.st.st_ctim) ? &r : nullptr;
  }

  // Whether `dir`, a child its parent's record named, is now the root of another mount. A folder
  // mounted over has another inode, so its record no longer matches: only then is the mount
  // table asked about a bind mount of the same file system.
  bool another_mount(const walk::Folder& parent, const walk::Folder& dir, bool matched) const {
    if (static_cast<std::uint64_t>(dir.st.st_dev) != root_dev_) return true;
    if (matched || !parent.fd) return false;
    return fs_identity::is_mount_root_at(parent.fd.get(), dir.name.c_str());
  }

  // Adds the figures of a trusted record, looks at its files grown in place and queues its child
  // folders. A child recorded as another mount that no longer is one is entered.
  void replay(const walk::FolderPtr& dir, const FolderRecord& r) {
    SizeReport& report = out_.report;
    report.logical_bytes += r.logical_bytes;
    report.allocated_bytes += r.allocated_bytes;
    report.clone_shared_bytes += r.clone_shared_bytes;
    report.files += r.files;
    report.symlinks += r.symlinks;
    newest(report.newest_change_ms, r.newest_change_ms);
    newest(report.newest_ctime_ms, r.newest_ctime_ms);
    for (const LinkedRecord& l : r.linked) {
      if (++links_.find_or_add(FileId{l.dev, l.ino}, l.nlink, l.allocated, l.size).seen > 1) continue;
      ++report.files;
      report.logical_bytes += l.size;
      report.allocated_bytes += l.allocated;
    }
    FolderRecord kept = r;
    for (const std::string& name : r.grown) {
      struct stat st;
      if (::fstatat(dir->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        size::record_issue(report, ScanIssue::from_io(path_of(dir.get(), name), errno));
        continue;
      }
      count_grown(dir->fd.get(), name, Identity::from_metadata(st));
    }
    kept.mounts.clear();
    for (const std::string& name : r.mounts) {
      struct stat st;
      const bool still = ::fstatat(dir->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                         static_cast<std::uint64_t>(st.st_dev) != root_dev_ ||
                         fs_identity::is_mount_root_at(dir->fd.get(), name.c_str());
      if (still) {
        report.mount_points.push_back(path_of(dir.get(), name));
        kept.mounts.push_back(name);
      } else {
        kept.folders.push_back(name);
      }
    }
    for (const std::string& name : kept.folders) {
      walk::OpenFolders::will_open(*dir);
      stack_.push_back(Pending{dir, name, std::nullopt, depth_ + 1});
    }
    note_repository(*dir, kept.git);
    out_.records.push_back(std::move(kept));
  }

  // Lists one folder, counting and recording its entries. Only cancellation fails; every other
  // problem is recorded and the walk goes on.
  Result<void> list(const walk::FolderPtr& dir) {
    ++out_.listed;
    FolderRecord r;
    r.dev = static_cast<std::uint64_t>(dir->st.st_dev);
    r.ino = static_cast<std::uint64_t>(dir->st.st_ino);
    r.mtime_ns = ns_of(dir->st.st_mtim);
    r.ctime_ns = ns_of(dir->st.st_ctim);
    r.listed_at_ms = now_ms_;
    git::directory::Names git_names;
    for (;;) {
      const ssize_t got = ::getdents64(dir->fd.get(), buffer_.get(), kBufferSize);
      if (got == 0) break;
      if (got < 0) {
        size::record_issue(out_.report, ScanIssue::from_io(path_of(dir.get()), errno));
        break;
      }
      for (ssize_t off = 0; off < got;) {
        const auto* d = reinterpret_cast<const struct dirent64*>(buffer_.get() + off);
        off += d->d_reclen;
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        if (token_.is_cancelled()) return Error::cancelled();
        git_names.see(name);
        if (name == std::string_view(".git")) r.git |= FolderRecord::kHoldsGit;
        entry(dir, name, r);
      }
    }
    if (git_names.all()) r.git |= FolderRecord::kGitNames;
    note_repository(*dir, r.git);
    out_.records.push_back(std::move(r));
    return {};
  }

  void entry(const walk::FolderPtr& dir, const char* name, FolderRecord& r) {
    const int fd = dir->fd.get();
    struct stat st;
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      size::record_issue(out_.report, ScanIssue::from_io(path_of(dir.get(), name), errno));
      return;
    }
    const Identity id = Identity::from_metadata(st);
    if (id.kind == FileKind::Directory) {
      // A bind mount shares its file system's device number: the kernel's mount data tells it.
      if (id.id.dev != root_dev_ || fs_identity::is_mount_root_at(fd, name)) {
        out_.report.mount_points.push_back(path_of(dir.get(), name));
        r.mounts.emplace_back(name);
        return;
      }
      r.folders.emplace_back(name);
      if (take_measured(id.id, dir.get(), name, depth_ + 1)) return;
      walk::OpenFolders::will_open(*dir);
      stack_.push_back(Pending{dir, name, id, depth_ + 1});
      return;
    }
    if (id.kind == FileKind::File && signature::grown_in_place(name)) {
      r.grown.emplace_back(name);
      count_grown(fd, name, id);
      return;
    }
    size::account(out_.report, links_, id);
    newest(r.newest_change_ms, id.modified_ms);
    newest(r.newest_ctime_ms, id.ctime_ms);
    if (id.kind != FileKind::Symlink && id.nlink > 1) {
      r.linked.push_back(LinkedRecord{id.id.dev, id.id.ino, id.nlink, id.size, id.allocated});
      if (!earlier_linked_.contains(id.id)) new_link_ = true;
      return;
    }
    r.logical_bytes += id.size;
    r.allocated_bytes += id.allocated;
    if (id.kind == FileKind::Symlink) {
      ++r.symlinks;
      return;
    }
    ++r.files;
    const std::uint64_t shared = clone_shared(fd, name, id);
    r.clone_shared_bytes += shared;
    out_.report.clone_shared_bytes += shared;
  }

  // Adds the totals of the folder `name` in `parent` when an earlier walk of this scan left them
  // (one measured clone-aware, or any when this walk is not): the folder is then neither entered
  // nor recorded.
  bool take_measured(const FileId& id, const walk::Folder* parent, std::string_view name, std::size_t depth) {
    const auto totals = measured_.find(id);
    if (!totals || (clone_aware_ && !totals->clone_aware)) return false;
    // The folder's path is made only when there are mount points or repositories to name from it.
    const bool names = !totals->report.mount_points.empty() ||
                       (totals->findings && !totals->findings->repositories.empty());
    const fs::path here = names ? path_of(parent, name) : fs::path();
    size::merge_totals(out_.report, links_, *totals, here, clone_aware_);
    for (const auto& [linked, file] : totals->open_links) merged_links_ += mix(linked);
    merge_findings(totals->findings, totals->report.root, here, depth);
    return true;
  }

  // Adds the findings of a folder measured by an earlier walk, now named `here` at `depth`; a
  // walk that made none leaves these incomplete.
  void merge_findings(const std::optional<size::RepositoryFindings>& sub, const fs::path& there,
                      const fs::path& here, std::size_t depth) {
    size::RepositoryFindings& found = out_.findings;
    if (!sub || !sub->complete) {
      found.complete = false;
      return;
    }
    found.deepest = std::max(found.deepest, depth + sub->deepest);
    for (const fs::path& repository : sub->repositories) {
      const std::string& r = repository.native();
      if (!r.starts_with(there.native())) {
        found.complete = false;
        continue;
      }
      std::string named = here.native();
      std::string_view rest = std::string_view(r).substr(there.native().size());
      while (rest.starts_with('/')) rest.remove_prefix(1);
      if (!rest.empty()) {
        if (named.empty() || named.back() != '/') named += '/';
        named += rest;
      }
      add_repository(fs::path(std::move(named)));
    }
  }

  // Notes the folder `dir` as a repository when its listing held a ".git" or it is a git
  // directory itself; `git` holds the FolderRecord bits its listing set.
  void note_repository(const walk::Folder& dir, std::uint8_t git) {
    if ((git & FolderRecord::kHoldsGit) == 0) {
      if ((git & FolderRecord::kGitNames) == 0) return;
      // Looked at on every walk, trusted or not: HEAD may be rewritten in place.
      const git::directory::Look look = git::directory::look(dir.fd.get());
      if (look.error != 0) out_.findings.complete = false;
      if (!look.found) return;
    }
    add_repository(path_of(&dir));
  }

  void add_repository(fs::path path) {
    size::RepositoryFindings& found = out_.findings;
    if (found.repositories.size() >= size::kMaxRepositoryFindings) {
      found.complete = false;
      return;
    }
    found.repositories.push_back(std::move(path));
  }

  // Counts a file grown in place as it is now; it stays out of its folder's record.
  void count_grown(int fd, const std::string& name, const Identity& id) {
    size::account(out_.report, links_, id);
    if (id.nlink == 1) out_.report.clone_shared_bytes += clone_shared(fd, name, id);
  }

  // The bytes the file `name` of the open folder `fd` shares with clones, when asked for.
  std::uint64_t clone_shared(int fd, const std::string& name, const Identity& id) const {
    // A file without blocks shares none, and only some file systems share extents at all.
    if (!clones_possible_ || id.kind != FileKind::File || id.nlink != 1 || id.allocated == 0) return 0;
    const auto own = fs_identity::private_size_at(fd, name.c_str());
    return own && id.allocated > *own ? id.allocated - *own : 0;
  }

  // The path of `folder`, written from the root as the caller passed it; paths are made only
  // for the report's lists, never for the walk itself.
  fs::path path_of(const walk::Folder* folder) const {
    std::vector<const std::string*> names;
    for (; folder && folder->parent; folder = folder->parent.get()) names.push_back(&folder->name);
    std::string s = out_.report.root.native();
    for (auto it = names.rbegin(); it != names.rend(); ++it) append(s, **it);
    return fs::path(std::move(s));
  }

  fs::path path_of(const walk::Folder* parent, std::string_view name) const {
    if (!parent) return out_.report.root;
    std::string s = path_of(parent).native();
    append(s, name);
    return fs::path(std::move(s));
  }

  static void append(std::string& s, std::string_view name) {
    if (s.empty() || s.back() != '/') s += '/';
    s += name;
  }

  static constexpr std::size_t kBufferSize = 64 * 1024;

  const CancellationToken& token_;
  const bool clone_aware_;
  const std::int64_t now_ms_;
  const std::int64_t max_age_ms_;
  std::unordered_map<FileId, const FolderRecord*, IdHash> earlier_;
  std::unordered_set<FileId, IdHash> earlier_linked_;
  const std::uint64_t earlier_merged_links_;
  size::MeasuredFolders& measured_;
  std::optional<FileId> root_id_;  // once the root is known to be a folder
  std::uint64_t merged_links_ = 0;
  std::size_t trusted_ = 0;
  std::size_t depth_ = 0;  // of the folder being listed or replayed
  bool new_link_ = false;
  Walked out_;
  size::HardLinkTable links_;
  std::uint64_t root_dev_ = 0;
  bool clones_possible_ = false;  // clone-aware, on a file system that shares extents
  walk::OpenFolders folders_;
  std::vector<Pending> stack_;
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kBufferSize);
};

}  // namespace

Result<Walked> measure(const fs::path& root, const CancellationToken& token, size::CloneAware clone_aware,
                       const std::vector<FolderRecord>& earlier, std::uint64_t earlier_merged_links,
                       std::int64_t now_ms, std::int64_t max_age_ms, size::MeasuredFolders& measured) {
  RecordWalk walk(root, token, clone_aware, earlier, earlier_merged_links, now_ms, max_age_ms, measured);
  Walked walked = TRY(walk.run());
  if (walk.new_link_beside_trusted()) {
    // Rare (a link added inside the tree to a file counted once before): the whole tree is
    // measured afresh rather than a file counted twice.
    RecordWalk again(root, token, clone_aware, {}, 0, now_ms, max_age_ms, measured);
    walked = TRY(again.run());
    again.keep_totals(walked);
    return walked;
  }
  walk.keep_totals(walked);
  return walked;
}

}  // namespace quorvel::core::size_records
