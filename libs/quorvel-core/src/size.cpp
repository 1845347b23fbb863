#include "quorvel/core/size.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "folder_signature.h"
#include "open_folders.h"
#include "quorvel/core/text.h"
#include "quorvel/core/time.h"

namespace quorvel::core {

namespace {

namespace fs = std::filesystem;

// A folder waiting on the walk's stack, opened later by name through its parent: a full path
// would fail once the tree is deeper than the system's path limit.
struct Pending {
  walk::FolderPtr parent;  // null for the root, which is opened by its path
  std::string name;
  FileId id;  // what the parent's listing saw; the folder opened must be this one
  signature::PendingPtr node;  // its signature node, made from that listing; null for the root
};

// One walk's state: the report under construction, the folder stack and the hard-link table.
class Walk {
 public:
  Walk(const fs::path& root, const CancellationToken& token, size::CloneAware clone_aware,
       size::MeasuredFolders* measured, bool sign)
      : token_(token), clone_aware_(clone_aware == size::CloneAware::yes), measured_(measured), sign_(sign) {
    report_.root = root;
  }

  // The tree's signature, once `run` has walked a folder without meeting a problem.
  std::optional<std::uint64_t> signature() const {
    if (!root_node_ || report_.issue_count != 0) return std::nullopt;
    return signature::of_tree(report_.root, *root_node_);
  }

  Result<SizeReport> run() {
    const Identity root = TRY(fs_identity::identify(report_.root));
    root_dev_ = root.id.dev;
    size::account(report_, links_, root);
    if (root.kind == FileKind::Directory) {
      stack_.push_back(Pending{nullptr, {}, root.id, nullptr});
      while (!stack_.empty()) {
        Pending next = std::move(stack_.back());
        stack_.pop_back();
        if (token_.is_cancelled()) return Error::cancelled();
        TRY(list(std::move(next)));
      }
    }
    links_.for_each([&](const FileId&, const size::LinkedFile& file) {
      if (file.seen < file.nlink) report_.externally_linked_bytes += file.allocated;
    });
    report_.measured_at_ms = time::now_ms();
    if (measured_ && root_node_ && report_.issue_count == 0) keep_totals(root.id);
    return report_;
  }

 private:
  // Lists one folder and handles its entries in the order the system gives them. Only
  // cancellation fails; every other problem is recorded and the walk goes on.
  Result<void> list(Pending folder) {
    const walk::Opened opened = folder.parent ? folders_.open_child(folder.parent, folder.name, folder.id)
                                              : folders_.open_root(report_.root, folder.id);
    if (!opened.folder) {
      size::record_issue(report_, ScanIssue::from_io(path_of(folder.parent.get(), folder.name), opened.error));
      // The tree has no signature now; the node is settled all the same, so its parent's goes.
      if (folder.node) settle(std::move(folder.node));
      return {};
    }
    signature::PendingPtr node = std::move(folder.node);
    if (!node && sign_) node = std::make_shared<signature::Pending>(nullptr, std::string(), opened.folder->st);
    Result<void> listed = list_entries(opened.folder, folder.parent == nullptr, node);
    if (node) settle(std::move(node));
    return listed;
  }

  // Once a folder is listed, its node and those of its parents that no longer wait are done.
  void settle(signature::PendingPtr node) {
    node->listed = true;
    if (auto root = signature::settle(std::move(node))) root_node_ = root;
  }

  Result<void> list_entries(const walk::FolderPtr& dir, bool is_root, const signature::PendingPtr& node) {
    // The walk stays on the root's device, so its file system is asked once, at the root.
    if (is_root) clones_possible_ = clone_aware_ && fs_identity::may_share_extents(dir->fd.get());
    for (;;) {
      const ssize_t got = ::getdents64(dir->fd.get(), buffer_.get(), kBufferSize);
      if (got == 0) return {};
      if (got < 0) {
        size::record_issue(report_, ScanIssue::from_io(path_of(dir.get()), errno));
        return {};
      }
      for (ssize_t off = 0; off < got;) {
        const auto* d = reinterpret_cast<const struct dirent64*>(buffer_.get() + off);
        off += d->d_reclen;
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        if (token_.is_cancelled()) return Error::cancelled();
        entry(dir, name, node);
      }
    }
  }

  void entry(const walk::FolderPtr& dir, const char* name, const signature::PendingPtr& node) {
    const int fd = dir->fd.get();
    struct stat st;
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      size::record_issue(report_, ScanIssue::from_io(path_of(dir.get(), name), errno));
      return;
    }
    const Identity id = Identity::from_metadata(st);
    if (id.kind == FileKind::Directory) {
      // A bind mount shares its file system's device number: the kernel's mount data tells it.
      if (id.id.dev != root_dev_ || fs_identity::is_mount_root_at(fd, name)) {
        report_.mount_points.push_back(path_of(dir.get(), name));
        if (node) node->node.mount(name, st);
        return;
      }
      if (measured_) {
        const auto totals = measured_->find(id.id);
        // Totals left without a signature node can't lend it to a signing walk.
        if (totals && (totals->clone_aware || !clone_aware_) && (!node || totals->node)) {
          // The folder's path is made only when there are mount points to name from it.
          const fs::path here = totals->report.mount_points.empty() ? fs::path() : path_of(dir.get(), name);
          size::merge_totals(report_, links_, *totals, here, clone_aware_);
          if (node) node->node.folder(name, *totals->node);
          return;
        }
      }
      size::account(report_, links_, id);
      walk::OpenFolders::will_open(*dir);
      signature::PendingPtr child;
      if (node) {
        child = std::make_shared<signature::Pending>(node, name, st);
        ++node->waiting;
      }
      stack_.push_back(Pending{dir, name, id.id, std::move(child)});
      return;
    }
    if (node && id.kind == FileKind::File && signature::grown_in_place(name)) node->node.grown_file(name, st);
    size::account(report_, links_, id);
    // A file without blocks shares none, and only some file systems share extents at all.
    if (clones_possible_ && id.kind == FileKind::File && id.nlink == 1 && id.allocated > 0) {
      if (auto own = fs_identity::private_size_at(fd, name)) {
        report_.clone_shared_bytes += id.allocated > *own ? id.allocated - *own : 0;
      }
    }
  }

  // Leaves this walk's totals for the walks of folders holding the root.
  void keep_totals(const FileId& root) {
    auto totals = std::make_shared<size::FolderTotals>();
    totals->report = report_;
    totals->clone_aware = clone_aware_;
    totals->node = *root_node_;
    links_.for_each([&](const FileId& id, const size::LinkedFile& file) {
      if (file.seen < file.nlink) totals->open_links.emplace_back(id, file);
    });
    measured_->add(root, std::move(totals));
  }

  // The path of `folder`, written from the root as the caller passed it; paths are made only
  // for the report's lists, never for the walk itself.
  fs::path path_of(const walk::Folder* folder) const {
    std::vector<const std::string*> names;
    for (; folder && folder->parent; folder = folder->parent.get()) names.push_back(&folder->name);
    std::string s = report_.root.native();
    for (auto it = names.rbegin(); it != names.rend(); ++it) append(s, **it);
    return fs::path(std::move(s));
  }

  fs::path path_of(const walk::Folder* parent, std::string_view name) const {
    if (!parent) return report_.root;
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
  size::MeasuredFolders* const measured_;  // null: every folder is entered, nothing is kept
  const bool sign_;                        // whether the walk makes the tree's signature
  std::optional<std::uint64_t> root_node_;  // the root's signature node, once done
  bool clones_possible_ = false;  // clone-aware, on a file system that shares extents
  SizeReport report_;
  size::HardLinkTable links_;
  std::uint64_t root_dev_ = 0;
  walk::OpenFolders folders_;
  std::vector<Pending> stack_;
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kBufferSize);
};

}  // namespace

ScanIssue ScanIssue::from_io(std::filesystem::path path, int os_errno) {
  IssueKind kind = IssueKind::other;
  if (os_errno == EPERM || os_errno == EACCES) kind = IssueKind::permission_denied;
  else if (os_errno == ENOENT) kind = IssueKind::vanished;
  return ScanIssue{std::move(path), kind, os_error_text(os_errno)};
}

namespace size {

Result<SizeReport> measure_with(const std::filesystem::path& root, const CancellationToken& token,
                                CloneAware clone_aware) {
  return Walk(root, token, clone_aware, nullptr, false).run();
}

Result<SizeReport> measure_with(const std::filesystem::path& root, const CancellationToken& token,
                                CloneAware clone_aware, MeasuredFolders& measured,
                                std::optional<std::uint64_t>* signature) {
  Walk walk(root, token, clone_aware, &measured, true);
  SizeReport report = TRY(walk.run());
  if (signature) *signature = walk.signature();
  return report;
}

void MeasuredFolders::add(const FileId& folder, std::shared_ptr<const FolderTotals> totals) {
  std::lock_guard g(lock_);
  auto it = folders_.find(folder);
  const std::size_t replaced = it == folders_.end() ? 0 : it->second->open_links.size();
  const std::size_t links = totals->open_links.size();
  if (open_links_ - replaced + links > kMaxOpenLinks) return;
  open_links_ = open_links_ - replaced + links;
  folders_.insert_or_assign(folder, std::move(totals));
}

std::shared_ptr<const FolderTotals> MeasuredFolders::find(const FileId& folder) const {
  std::lock_guard g(lock_);
  auto it = folders_.find(folder);
  return it == folders_.end() ? nullptr : it->second;
}

Result<SizeReport> measure(const std::filesystem::path& root, const CancellationToken& token) {
  return measure_with(root, token, CloneAware::no);
}

void merge_totals(SizeReport& report, HardLinkTable& links, const FolderTotals& totals, const fs::path& here,
                  bool clone_aware) {
  const SizeReport& sub = totals.report;
  report.logical_bytes += sub.logical_bytes;
  report.allocated_bytes += sub.allocated_bytes;
  if (clone_aware) report.clone_shared_bytes += sub.clone_shared_bytes;
  report.files += sub.files;
  report.dirs += sub.dirs;
  report.symlinks += sub.symlinks;
  if (sub.newest_change_ms && (!report.newest_change_ms || *sub.newest_change_ms > *report.newest_change_ms)) {
    report.newest_change_ms = sub.newest_change_ms;
  }
  if (sub.newest_ctime_ms && (!report.newest_ctime_ms || *sub.newest_ctime_ms > *report.newest_ctime_ms)) {
    report.newest_ctime_ms = sub.newest_ctime_ms;
  }
  if (!sub.mount_points.empty()) {
    // The earlier walk named them from its own root: they are named again from `here`.
    const std::string& there = sub.root.native();
    for (const fs::path& mount : sub.mount_points) {
      const std::string& m = mount.native();
      if (!m.starts_with(there)) {
        report.mount_points.push_back(mount);
        continue;
      }
      std::string named = here.native();
      const std::string_view rest = std::string_view(m).substr(there.size()).substr(there.ends_with('/') ? 0 : 1);
      if (named.empty() || named.back() != '/') named += '/';
      named += rest;
      report.mount_points.emplace_back(std::move(named));
    }
  }
  for (const auto& [id, file] : totals.open_links) {
    LinkedFile& mine = links.find_or_add(id, file.nlink, file.allocated, file.logical);
    if (mine.seen > 0) {
      --report.files;
      report.logical_bytes -= file.logical;
      report.allocated_bytes -= file.allocated;
    }
    mine.seen += file.seen;
  }
}

void account(SizeReport& report, HardLinkTable& links, const Identity& entry) {
  if (entry.modified_ms && (!report.newest_change_ms || *entry.modified_ms > *report.newest_change_ms)) {
    report.newest_change_ms = entry.modified_ms;
  }
  if (entry.ctime_ms && (!report.newest_ctime_ms || *entry.ctime_ms > *report.newest_ctime_ms)) {
    report.newest_ctime_ms = entry.ctime_ms;
  }
  switch (entry.kind) {
    case FileKind::Directory:
      ++report.dirs;
      break;
    case FileKind::Symlink:
      ++report.symlinks;
      break;
    default:
      if (entry.nlink > 1 && ++links.find_or_add(entry.id, entry.nlink, entry.allocated, entry.size).seen > 1) {
        return;
      }
      ++report.files;
      break;
  }
  report.logical_bytes += entry.size;
  report.allocated_bytes += entry.allocated;
}

namespace {

std::size_t slot_of(const FileId& id, std::size_t mask) {
  // splitmix64's finaliser: inode numbers come in runs, and the low bits must still spread.
  std::uint64_t h = id.ino ^ (id.dev * 0x9e3779b97f4a7c15ULL);
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
  return static_cast<std::size_t>(h ^ (h >> 31)) & mask;
}

}  // namespace

LinkedFile& HardLinkTable::find_or_add(const FileId& id, std::uint64_t nlink, std::uint64_t allocated,
                                       std::uint64_t logical) {
  // At most half full, so a probe ends soon at the file or at a free slot.
  if ((used_ + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot_of(id, mask);; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (!slot.used) {
      slot = Slot{id, LinkedFile{nlink, 0, allocated, logical}, true};
      ++used_;
      return slot.file;
    }
    if (slot.id == id) return slot.file;
  }
}

void HardLinkTable::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (!s.used) continue;
    std::size_t i = slot_of(s.id, mask);
    while (slots_[i].used) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void record_issue(SizeReport& report, ScanIssue issue) {
  ++report.issue_count;
  if (report.issues.size() < kMaxListedIssues) report.issues.push_back(std::move(issue));
}

}  // namespace size

std::string_view issue_kind_name(IssueKind kind) {
  switch (kind) {
    case IssueKind::permission_denied: return "permission_denied";
    case IssueKind::vanished: return "vanished";
    case IssueKind::other: break;
  }
  return "other";
}

void write_json(JsonWriter& out, const ScanIssue& issue) {
  out.begin_object();
  // An issue often names exactly the entry with an odd name; that must not cost the report.
  out.key("path").string(text::lossy(issue.path.native()));
  out.key("kind").string(issue_kind_name(issue.kind));
  out.key("message").string(issue.message);
  out.end_object();
}

void write_json(JsonWriter& out, const SizeReport& r) {
  out.begin_object();
  out.key("root").path(r.root);
  out.key("logical_bytes").unsigned_integer(r.logical_bytes);
  out.key("allocated_bytes").unsigned_integer(r.allocated_bytes);
  out.key("externally_linked_bytes").unsigned_integer(r.externally_linked_bytes);
  out.key("clone_shared_bytes").unsigned_integer(r.clone_shared_bytes);
  out.key("files").unsigned_integer(r.files);
  out.key("dirs").unsigned_integer(r.dirs);
  out.key("symlinks").unsigned_integer(r.symlinks);
  out.key("mount_points").begin_array();
  for (const auto& m : r.mount_points) out.path(m);
  out.end_array();
  out.key("issue_count").unsigned_integer(r.issue_count);
  out.key("issues").begin_array();
  for (const auto& i : r.issues) write_json(out, i);
  out.end_array();
  out.key("measured_at_ms").integer(r.measured_at_ms);
  out.key("newest_change_ms").optional_integer(r.newest_change_ms);
  out.key("newest_ctime_ms").optional_integer(r.newest_ctime_ms);
  out.end_object();
}

Result<std::string> to_json_text(const SizeReport& report) {
  JsonWriter out;
  write_json(out, report);
  return std::move(out).finish();
}

namespace {

Result<const Json*> field(const Json& obj, const char* name, const char* record) {
  if (!obj.is_object()) return Error::serialization(std::string("invalid type: expected struct ") + record);
  auto it = obj.find(name);
  if (it == obj.end()) return Error::serialization(std::string("missing field `") + name + "`");
  return &*it;
}

Result<std::uint64_t> as_u64(const Json& v, const char* name) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return Error::serialization(std::string("invalid type for `") + name + "`, expected u64");
}

Result<std::int64_t> as_i64(const Json& v, const char* name) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  return Error::serialization(std::string("invalid type for `") + name + "`, expected i64");
}

Result<std::filesystem::path> as_path(const Json& v, const char* name) {
  if (!v.is_string()) return Error::serialization(std::string("invalid type for `") + name + "`, expected a path");
  return std::filesystem::path(v.get_ref<const std::string&>());
}

Result<std::uint64_t> u64_field(const Json& obj, const char* name) {
  const Json* v = TRY(field(obj, name, "SizeReport"));
  return as_u64(*v, name);
}

// Missing and null both read as absent.
Result<std::optional<std::int64_t>> optional_i64_field(const Json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(TRY(as_i64(*it, name)));
}

}  // namespace

Result<IssueKind> issue_kind_from_json(const Json& value) {
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    for (IssueKind k : {IssueKind::permission_denied, IssueKind::vanished, IssueKind::other}) {
      if (name == issue_kind_name(k)) return k;
    }
    return Error::serialization("unknown variant `" + name + "`, expected one of `permission_denied`, `vanished`, `other`");
  }
  return Error::serialization("invalid type: expected enum IssueKind");
}

Result<ScanIssue> scan_issue_from_json(const Json& value) {
  ScanIssue out;
  out.path = TRY(as_path(*TRY(field(value, "path", "ScanIssue")), "path"));
  out.kind = TRY(issue_kind_from_json(*TRY(field(value, "kind", "ScanIssue"))));
  const Json* message = TRY(field(value, "message", "ScanIssue"));
  if (!message->is_string()) return Error::serialization("invalid type for `message`, expected a string");
  out.message = message->get<std::string>();
  return out;
}

Result<SizeReport> size_report_from_json(const Json& value) {
  SizeReport r;
  r.root = TRY(as_path(*TRY(field(value, "root", "SizeReport")), "root"));
  r.logical_bytes = TRY(u64_field(value, "logical_bytes"));
  r.allocated_bytes = TRY(u64_field(value, "allocated_bytes"));
  r.externally_linked_bytes = TRY(u64_field(value, "externally_linked_bytes"));
  if (auto it = value.find("clone_shared_bytes"); it != value.end()) {
    r.clone_shared_bytes = TRY(as_u64(*it, "clone_shared_bytes"));
  }
  r.files = TRY(u64_field(value, "files"));
  r.dirs = TRY(u64_field(value, "dirs"));
  r.symlinks = TRY(u64_field(value, "symlinks"));
  const Json* mounts = TRY(field(value, "mount_points", "SizeReport"));
  if (!mounts->is_array()) return Error::serialization("invalid type for `mount_points`, expected a sequence");
  for (const auto& m : *mounts) r.mount_points.push_back(TRY(as_path(m, "mount_points")));
  r.issue_count = TRY(u64_field(value, "issue_count"));
  const Json* issues = TRY(field(value, "issues", "SizeReport"));
  if (!issues->is_array()) return Error::serialization("invalid type for `issues`, expected a sequence");
  for (const auto& i : *issues) r.issues.push_back(TRY(scan_issue_from_json(i)));
  r.measured_at_ms = TRY(as_i64(*TRY(field(value, "measured_at_ms", "SizeReport")), "measured_at_ms"));
  r.newest_change_ms = TRY(optional_i64_field(value, "newest_change_ms"));
  r.newest_ctime_ms = TRY(optional_i64_field(value, "newest_ctime_ms"));
  return r;
}

}  // namespace quorvel::core
