#include "size_records.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "folder_signature.h"
#include "open_folders.h"
#include "quorvel/core/git/directory.h"
#include "quorvel/core/par.h"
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

// What every walk of one measurement shares, read only while they run: the walk of the root
// and the walks of the folders it hands to other threads.
struct Context {
  const CancellationToken& token;
  bool clone_aware = false;
  std::int64_t now_ms = 0;
  std::int64_t max_age_ms = 0;
  std::unordered_map<FileId, const FolderRecord*, IdHash> earlier;
  std::unordered_set<FileId, IdHash> earlier_linked;
  size::MeasuredFolders& measured;

  Context(const CancellationToken& token_, size::CloneAware clone_aware_, const std::vector<FolderRecord>& records,
          std::int64_t now, std::int64_t max_age, size::MeasuredFolders& measured_)
      : token(token_), clone_aware(clone_aware_ == size::CloneAware::yes), now_ms(now), max_age_ms(max_age),
        measured(measured_) {
    for (const FolderRecord& r : records) {
      earlier.emplace(FileId{r.dev, r.ino}, &r);
      for (const LinkedRecord& l : r.linked) earlier_linked.insert(FileId{l.dev, l.ino});
    }
  }
};

// What the walk of a folder handed to another thread leaves for the walk that handed it: the
// figures that walk would have added had it gone through the folder itself.
struct Part {
  Walked walked;
  std::vector<std::pair<FileId, size::LinkedFile>> open_links;  // met fewer times than linked
  std::size_t trusted = 0;
  bool new_link = false;
  bool cancelled = false;
};

// A folder handed to another thread: already opened, walked by whichever thread takes it first,
// the walk that handed it or an idle helper.
struct Fork {
  enum class State { queued, running, done };
  const Context* context = nullptr;
  std::uint64_t root_dev = 0;
  bool clones_possible = false;  // the handing walk's: its root's file system shares extents
  fs::path path;           // the folder's path, written as the handing walk writes it
  walk::FolderPtr folder;  // open, detached from the handing walk's folders
  std::mutex lock;
  std::condition_variable finished;
  State state = State::queued;
  Part part;
};
using ForkPtr = std::shared_ptr<Fork>;

// A folder waiting on the walk's stack, opened later by name through its parent, or handed to
// another thread.
struct Pending {
  walk::FolderPtr parent;  // null for the root
  std::string name;
  // What the parent's listing saw, when it was listed: the folder opened must be this one, and
  // it is counted from it should it fail to open. None for a child of a trusted record.
  std::optional<Identity> seen;
  ForkPtr fork;  // set for a folder handed to another thread: its figures are taken from there
  std::size_t depth = 0;  // below the root
};

void run_fork(Fork& fork);

// The threads that walk the folders measuring walks hand out, and the count of threads walking.
// A walk hands out a folder only while fewer threads walk than the process has processors for,
// so one large tree is walked by every worker while the others idle, and never by more. Lives
// as long as the process; its threads start with the first folder handed out. The child of a
// fork has none of them: its first measuring starts helpers of its own.
class Helpers {
 public:
  // The helpers of this process, made at the first call in it. Called once per measuring, where
  // a walk starts.
  static Helpers& for_this_process() {
    const pid_t pid = ::getpid();
    Helpers* h = current_.load(std::memory_order_acquire);
    while (!h || h->pid_ != pid) {
      // Never destroyed: its threads outlive main. A child's helpers keep the parent's
      // reachable, as they were.
      auto* fresh = new Helpers(h, pid);
      if (current_.compare_exchange_strong(h, fresh, std::memory_order_acq_rel)) return *fresh;
      delete fresh;
    }
    return *h;
  }

  // The helpers made by `for_this_process`, which a walk running now has called.
  static Helpers& get() { return *current_.load(std::memory_order_acquire); }

  // Whether a folder handed out now would be taken by an idle thread.
  bool wants_work() const {
    return active_.load(std::memory_order_relaxed) + queued_.load(std::memory_order_relaxed) < limit_;
  }

  void post(const ForkPtr& fork) {
    std::lock_guard g(lock_);
    queue_.push_back(fork);
    queued_.fetch_add(1, std::memory_order_relaxed);
    while (started_ < limit_) {
      ++started_;
      par::detail::spawn([this] { serve(); }).detach();
    }
    more_.notify_one();
  }

  // A queued fork taken by some thread.
  void taken() { queued_.fetch_sub(1, std::memory_order_relaxed); }
  // A thread starts or stops walking (a walk waiting on a fork stops for the wait).
  void busy() { active_.fetch_add(1, std::memory_order_relaxed); }
  void idle() { active_.fetch_sub(1, std::memory_order_relaxed); }

 private:
  Helpers(Helpers* before_fork, pid_t pid)
      : limit_(static_cast<int>(par::workers())), pid_(pid), before_fork_(before_fork) {}

  void serve() {
    for (;;) {
      ForkPtr fork;
      {
        std::unique_lock g(lock_);
        more_.wait(g, [&] { return !queue_.empty(); });
        fork = std::move(queue_.front());
        queue_.pop_front();
      }
      {
        std::lock_guard g(fork->lock);
        // The walk that handed it may have taken it back meanwhile.
        if (fork->state != Fork::State::queued) continue;
        fork->state = Fork::State::running;
      }
      taken();
      busy();
      run_fork(*fork);
      idle();
    }
  }

  const int limit_;
  const pid_t pid_;  // the process they belong to
  std::atomic<int> active_{0};
  std::atomic<int> queued_{0};
  std::mutex lock_;
  std::condition_variable more_;
  std::deque<ForkPtr> queue_;  // oldest first: the shallowest, so the largest, is taken first
  int started_ = 0;
  Helpers* const before_fork_;  // the parent's, in the child of a fork

  static inline std::atomic<Helpers*> current_{nullptr};
};

// Counts the calling thread as walking for its lifetime.
class Walking {
 public:
  Walking() { Helpers::for_this_process().busy(); }
  ~Walking() { Helpers::get().idle(); }
  Walking(const Walking&) = delete;
  Walking& operator=(const Walking&) = delete;
};

// Spreads the bits of a file's (device, inode), so that a sum of them tells sets of files apart.
std::uint64_t mix(const FileId& id) {
  std::uint64_t z = id.ino * 0x9e3779b97f4a7c15ULL + id.dev + 0x632be59bd9b4e019ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// One walk's state, laid out as size::measure_with's. A folder met while another thread idles
// is handed to it (`Fork`) and walked there as a walk of its own; its figures are added where
// this walk would have gone through it, so the report, its issues and mount points, and the
// records come out in the same order whichever thread walked what.
class RecordWalk {
 public:
  RecordWalk(const Context& context, const fs::path& root, std::uint64_t earlier_merged_links)
      : context_(context), token_(context.token), clone_aware_(context.clone_aware), now_ms_(context.now_ms),
        max_age_ms_(context.max_age_ms), earlier_merged_links_(earlier_merged_links), measured_(context.measured) {
    out_.report.root = root;
  }

  RecordWalk(const RecordWalk&) = delete;
  RecordWalk& operator=(const RecordWalk&) = delete;

  // A walk that ends early (cancelled) still waits for the folders it handed out, which use its
  // context.
  ~RecordWalk() {
    for (Pending& p : stack_) {
      if (p.fork) abandon(*p.fork);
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
    stack_.push_back(Pending{nullptr, {}, root, nullptr, 0});
    TRY(drain());
    links_.for_each([&](const FileId&, const size::LinkedFile& file) {
      if (file.seen < file.nlink) out_.report.externally_linked_bytes += file.allocated;
    });
    out_.report.measured_at_ms = time::now_ms();
    out_.merged_links = merged_links_;
    std::sort(out_.findings.repositories.begin(), out_.findings.repositories.end());
    return std::move(out_);
  }

  // Walks a folder handed out by another walk, `fork.folder` as its root, and leaves its part.
  void run_handed(Fork& fork) {
    root_dev_ = fork.root_dev;
    clones_possible_ = fork.clones_possible;
    folders_.adopt_root(fork.folder, fork.path);
    const walk::FolderPtr root = std::move(fork.folder);
    Result<void> walked = enter(root, trusted(*root), 0);
    if (walked) walked = drain();
    Part& part = fork.part;
    part.cancelled = !walked;
    if (!walked) return;
    links_.for_each([&](const FileId& id, const size::LinkedFile& file) {
      if (file.seen < file.nlink) part.open_links.emplace_back(id, file);
    });
    out_.merged_links = merged_links_;
    part.walked = std::move(out_);
    part.trusted = trusted_;
    part.new_link = new_link_;
  }

 private:
  Result<void> drain() {
    while (!stack_.empty()) {
      Pending next = std::move(stack_.back());
      stack_.pop_back();
      if (token_.is_cancelled()) {
        if (next.fork) abandon(*next.fork);
        return Error::cancelled();
      }
      TRY(folder(std::move(next)));
    }
    return {};
  }

  // Hands the child `name` of the folder being walked to an idle thread, when one is idle and
  // the child is a folder this walk would enter: opened now, as `folder` would open it. None
  // otherwise; the child then waits on this walk's stack as usual, and any problem opening it is
  // met there, in the walk's order.
  ForkPtr hand_out(const walk::FolderPtr& dir, const std::string& name, const std::optional<Identity>& seen) {
    if (taken_back_ >= kMaxTakenBack || !Helpers::get().wants_work() || !dir->fd) return nullptr;
    walk::Opened opened = walk::OpenFolders::open_detached(
        dir->fd.get(), name, seen ? std::optional(seen->id) : std::nullopt);
    if (!opened.folder) return nullptr;
    const FileId id = opened.folder->id();
    if (!seen) {
      // A child named by a trusted record: `folder` looks for another mount and for totals
      // already measured; such a child is left to it.
      if (id.dev != root_dev_) return nullptr;
      if (!trusted(*opened.folder) && fs_identity::is_mount_root_at(dir->fd.get(), name.c_str())) return nullptr;
      const auto totals = measured_.find(id);
      if (totals && (!clone_aware_ || totals->clone_aware)) return nullptr;
    }
    auto fork = std::make_shared<Fork>();
    fork->context = &context_;
    fork->root_dev = root_dev_;
    fork->clones_possible = clones_possible_;
    fork->path = path_of(dir.get(), name);
    fork->folder = std::move(opened.folder);
    Helpers::get().post(fork);
    return fork;
  }

  // Takes the figures of a folder handed out at `depth` below this walk's root, walking it here
  // when no thread has taken it yet.
  Result<void> join(Fork& fork, std::size_t depth) {
    {
      std::unique_lock g(fork.lock);
      if (fork.state == Fork::State::queued) {
        fork.state = Fork::State::running;
        g.unlock();
        Helpers::get().taken();
        ++taken_back_;
        run_fork(fork);
        --taken_back_;
      } else if (fork.state != Fork::State::done) {
        Helpers::get().idle();
        fork.finished.wait(g, [&] { return fork.state == Fork::State::done; });
        Helpers::get().busy();
      }
    }
    Part& part = fork.part;
    if (part.cancelled) return Error::cancelled();
    SizeReport& report = out_.report;
    const SizeReport& sub = part.walked.report;
    size::FolderTotals totals;
    totals.report = sub;
    totals.open_links = std::move(part.open_links);
    size::merge_totals(report, links_, totals, sub.root, clone_aware_);
    report.issue_count += sub.issue_count;
    for (const ScanIssue& issue : sub.issues) {
      if (report.issues.size() >= kMaxListedIssues) break;
      report.issues.push_back(issue);
    }
    out_.records.insert(out_.records.end(), std::make_move_iterator(part.walked.records.begin()),
                        std::make_move_iterator(part.walked.records.end()));
    out_.listed += part.walked.listed;
    merge_findings(std::optional(std::move(part.walked.findings)), sub.root, sub.root, depth);
    merged_links_ += part.walked.merged_links;
    trusted_ += part.trusted;
    new_link_ = new_link_ || part.new_link;
    part = Part{};
    return {};
  }

  // A folder handed out whose figures are no longer wanted: taken back unwalked when still
  // queued, else waited for.
  static void abandon(Fork& fork) {
    std::unique_lock g(fork.lock);
    if (fork.state == Fork::State::queued) {
      fork.state = Fork::State::done;
      fork.folder.reset();
      g.unlock();
      Helpers::get().taken();
      return;
    }
    if (fork.state == Fork::State::done) return;
    Helpers::get().idle();
    fork.finished.wait(g, [&] { return fork.state == Fork::State::done; });
    Helpers::get().busy();
  }

  // Opens one folder, counts it and then trusts its record or lists it.
  Result<void> folder(Pending pending) {
    if (pending.fork) return join(*pending.fork, pending.depth);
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
    return enter(dir, record, pending.depth);
  }

  // Counts a folder opened at `depth` below the root and then trusts its record or lists it.
  Result<void> enter(const walk::FolderPtr& dir, const FolderRecord* record, std::size_t depth) {
    size::account(out_.report, links_, Identity::from_metadata(dir->st));
    depth_ = depth;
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
  const FolderRecord* trusted(const walk::Folder& dir) const { return trusted(dir.id(), dir.st); }

  const FolderRecord* trusted(const FileId& id, const struct stat& st) const {
    const auto it = context_.earlier.find(id);
    if (it == context_.earlier.end()) return nullptr;
    const FolderRecord& r = *it->second;
    const bool fresh = r.listed_at_ms <= now_ms_ && r.listed_at_ms > now_ms_ - max_age_ms_;
    return fresh && r.mtime_ns == ns_of(st.st_mtim) && r.ctime_ns == ns_of(st.st_ctim) ? &r : nullptr;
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
    add_figures(r);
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
      if (replay_child(dir, name)) continue;
      if (ForkPtr fork = hand_out(dir, name, std::nullopt)) {
        stack_.push_back(Pending{nullptr, name, std::nullopt, std::move(fork), depth_ + 1});
        continue;
      }
      walk::OpenFolders::will_open(*dir);
      stack_.push_back(Pending{dir, name, std::nullopt, nullptr, depth_ + 1});
    }
    note_repository(*dir, kept.git);
    out_.records.push_back(std::move(kept));
  }

  // The figures of a trusted record, but for its folder's own entry and what it names.
  void add_figures(const FolderRecord& r) {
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
  }

  // A child folder a trusted record names, looked at by name first: when its own record is
  // trusted too, it is taken as a listed child would be (its identity checked when it is
  // opened), and one whose record names no folder, mount or grown file and nothing of git is
  // counted from the record without being opened at all. False when it is to be met as before:
  // opened by name and then judged (one that changed, or is another mount now).
  bool replay_child(const walk::FolderPtr& dir, const std::string& name) {
    struct stat st;
    if (::fstatat(dir->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_dev) != root_dev_) {
      return false;
    }
    const Identity id = Identity::from_metadata(st);
    const FolderRecord* r = trusted(id.id, st);
    if (r == nullptr) return false;
    if (take_measured(id.id, dir.get(), name, depth_ + 1)) return true;
    if (r->folders.empty() && r->mounts.empty() && r->grown.empty() && r->git == 0) {
      size::account(out_.report, links_, id);
      out_.findings.deepest = std::max(out_.findings.deepest, depth_ + 1);
      ++trusted_;
      add_figures(*r);
      out_.records.push_back(*r);
      return true;
    }
    if (ForkPtr fork = hand_out(dir, name, id)) {
      stack_.push_back(Pending{nullptr, name, id, std::move(fork), depth_ + 1});
      return true;
    }
    walk::OpenFolders::will_open(*dir);
    stack_.push_back(Pending{dir, name, id, nullptr, depth_ + 1});
    return true;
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
      char* const buffer = listing_buffer();
      const ssize_t got = ::getdents64(dir->fd.get(), buffer, kBufferSize);
      if (got == 0) break;
      if (got < 0) {
        size::record_issue(out_.report, ScanIssue::from_io(path_of(dir.get()), errno));
        break;
      }
      for (ssize_t off = 0; off < got;) {
        const auto* d = reinterpret_cast<const struct dirent64*>(buffer + off);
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
      if (ForkPtr fork = hand_out(dir, name, id)) {
        stack_.push_back(Pending{nullptr, name, id, std::move(fork), depth_ + 1});
        return;
      }
      walk::OpenFolders::will_open(*dir);
      stack_.push_back(Pending{dir, name, id, nullptr, depth_ + 1});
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
      if (!context_.earlier_linked.contains(id.id)) new_link_ = true;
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

  // A folder handed out and taken back before another thread took it is walked here, one call
  // deeper: walks taken back on this thread, and the bound past which this thread hands nothing
  // out, so a chain of folders thousands deep never becomes thousands of calls.
  static inline thread_local int taken_back_ = 0;
  static constexpr int kMaxTakenBack = 8;

  // One listing buffer per thread: a thread walks one folder at a time, and a walk handed out
  // runs between two listings of the walk that takes it back.
  static char* listing_buffer() {
    thread_local std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kBufferSize);
    return buffer.get();
  }

  const Context& context_;
  const CancellationToken& token_;
  const bool clone_aware_;
  const std::int64_t now_ms_;
  const std::int64_t max_age_ms_;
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
};

void run_fork(Fork& fork) {
  {
    RecordWalk walk(*fork.context, fork.path, 0);
    walk.run_handed(fork);
  }
  fork.folder.reset();
  std::lock_guard g(fork.lock);
  fork.state = Fork::State::done;
  fork.finished.notify_all();
}

}  // namespace

Result<Walked> measure(const fs::path& root, const CancellationToken& token, size::CloneAware clone_aware,
                       const std::vector<FolderRecord>& earlier, std::uint64_t earlier_merged_links,
                       std::int64_t now_ms, std::int64_t max_age_ms, size::MeasuredFolders& measured) {
  const Walking walking;
  const Context context(token, clone_aware, earlier, now_ms, max_age_ms, measured);
  RecordWalk walk(context, root, earlier_merged_links);
  Walked walked = TRY(walk.run());
  if (walk.new_link_beside_trusted()) {
    // Rare (a link added inside the tree to a file counted once before): the whole tree is
    // measured afresh rather than a file counted twice.
    const Context fresh(token, clone_aware, {}, now_ms, max_age_ms, measured);
    RecordWalk again(fresh, root, 0);
    walked = TRY(again.run());
    again.keep_totals(walked);
    return walked;
  }
  walk.keep_totals(walked);
  return walked;
}

}  // namespace quorvel::core::size_records
