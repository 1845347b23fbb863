// Worktree inspection: git status for worktrees git knows, for a folder git no longer lists a
// comparison of its files with the repository's object store through a private empty index, and
// for a worktree whose folder is gone what its record in the repository still holds.
#include "quorvel/core/git/inspect.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>
#include <set>
#include <unordered_set>
#include <vector>

#include "quorvel/core/git/config_list.h"
#include "quorvel/core/git/ignored.h"
#include "quorvel/core/git/merged.h"
#include "quorvel/core/git/porcelain.h"
#include "quorvel/core/text.h"
#include "quorvel/core/time.h"
#include "workdir.h"

namespace quorvel::core::git::inspect {

namespace fs = std::filesystem;

namespace {

constexpr auto kLongTimeout = std::chrono::seconds(120);

std::uint32_t saturated(std::size_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

template <class T>
std::optional<T> number(const std::string& out) {
  std::string t = text::trim(text::lossy(out));
  T value{};
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
  return value;
}

// The pieces of a NUL-separated output, empty ones dropped; raw bytes, as git printed them.
std::vector<std::string> nul_list(std::string_view out) {
  std::vector<std::string> pieces;
  while (!out.empty()) {
    auto nul = out.find('\0');
    if (nul != 0) pieces.emplace_back(out.substr(0, nul));
    if (nul == std::string_view::npos) break;
    out.remove_prefix(nul + 1);
  }
  return pieces;
}

std::vector<std::string_view> lines(std::string_view out) {
  std::vector<std::string_view> result;
  while (!out.empty()) {
    auto nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    result.push_back(line);
    if (nl == std::string_view::npos) break;
    out.remove_prefix(nl + 1);
  }
  return result;
}

void classify_into(GitState& state, std::string_view path) {
  auto cls = ignored::classify(path);
  switch (cls.kind) {
    case IgnoredClass::Kind::valuable:
      state.valuable_ignored.push_back({fs::path(std::string(path)), cls.reason});
      break;
    case IgnoredClass::Kind::regenerable:
      state.regenerable_ignored.emplace_back(std::string(path));
      break;
    case IgnoredClass::Kind::unknown:
      state.unknown_ignored.emplace_back(std::string(path));
      break;
  }
}

// The index file git is pointed at for a folder it no longer lists. It lives in a fresh folder
// only this user can enter, so nobody can plant an index there, and is never written: git sees
// an empty index. The folder goes when the inspection ends.
class PrivateIndex {
 public:
  static std::optional<PrivateIndex> make() {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    std::string pattern = (tmp / ("quorvel-empty-index-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return std::nullopt;  // mkdtemp makes it 0700
    return PrivateIndex(fs::path(pattern));
  }
  PrivateIndex(PrivateIndex&& other) noexcept : dir_(std::move(other.dir_)) { other.dir_.clear(); }
  PrivateIndex(const PrivateIndex&) = delete;
  PrivateIndex& operator=(const PrivateIndex&) = delete;
  PrivateIndex& operator=(PrivateIndex&&) = delete;
  ~PrivateIndex() {
    if (dir_.empty()) return;
    int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      // Should git ever have written it after all, it goes too.
      ::unlinkat(fd, "index", 0);
      ::unlinkat(fd, "index.lock", 0);
      ::close(fd);
    }
    ::rmdir(dir_.c_str());
  }
  fs::path file() const { return dir_ / "index"; }

 private:
  explicit PrivateIndex(fs::path dir) : dir_(std::move(dir)) {}
  fs::path dir_;
};

// Whether `head`, as the worktree list gives it, names a commit: an unborn branch has none, and
// git lists it as zeros.
bool has_commit(const std::optional<std::string>& head) {
  return head && history::is_object_id(*head) && head->find_first_not_of('0') != std::string::npos;
}

// Whether the repository whose shared folder is `common_dir` may name a default branch in
// refs/remotes/origin/HEAD. That ref is symbolic, and git never packs a symbolic ref: with loose
// refs the file alone tells, so a repository without it is spared the git call. Any other answer
// of the file system, or another ref store, leaves the question to git.
bool may_have_origin_head(const fs::path& common_dir) {
  struct stat st {};
  if (::lstat((common_dir / "reftable").c_str(), &st) == 0 || errno != ENOENT) return true;
  if (::lstat((common_dir / "refs/remotes/origin/HEAD").c_str(), &st) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

// Most bytes of history one walk may print (a line of about 100 bytes per commit no remote
// holds); a longer history is counted worktree by worktree.
constexpr std::size_t kMaxHistoryOutput = 32u * 1024 * 1024;

// When HEAD's commit was made (seconds) and how many of its commits no remote-tracking ref holds.
struct HeadFacts {
  std::optional<std::int64_t> committed;
  std::optional<std::uint32_t> local_only;
};

// Whether HEAD may hold commits no remote has, as far as the status tells: anything but a
// branch in step with or behind its upstream.
bool may_hold_local_commits(const StatusSummary& s) { return !(s.upstream && s.ahead == 0u); }

// What the repository's shared reads tell about HEAD's commit. The history walk answers for a
// commit with work of its own, the tips for one a ref names; the walk comes first when the
// status leaves room for local commits, else only when the tips can't count.
Result<HeadFacts> shared_facts(const DiscoveredWorktree& w, const StatusSummary& summary, const CommandSpec& base,
                               const CancellationToken& token, SharedReads& shared) {
  const std::string& head = *summary.branch_oid;
  HeadFacts facts;
  auto walk = [&]() -> Result<void> {
    if (auto known = TRY(shared.history(*w.common_dir, base, head, token))) {
      facts.local_only = known->local_only;
      if (!facts.committed) facts.committed = known->committed;
    }
    return {};
  };
  const bool walk_first = may_hold_local_commits(summary);
  if (walk_first) TRY(walk());
  if (!facts.committed || !facts.local_only) {
    // Tips read after the status: a ref that moved in between no longer names HEAD's commit and
    // so tells nothing about it.
    if (auto tips = TRY(shared.tips(*w.common_dir, base, token))) {
      if (!facts.committed) facts.committed = refs::commit_time(*tips, head);
      if (!facts.local_only) facts.local_only = refs::known_local_only(*tips, head, summary.branch_head);
    }
  }
  if (!facts.local_only && !walk_first) TRY(walk());
  return facts;
}

// The committer time of HEAD, in seconds, from git.
Result<std::optional<std::int64_t>> logged_commit_time(const CommandSpec& base, const CancellationToken& token) {
  auto out = TRY(run(CommandSpec(base).args({"log", "-1", "--format=%ct", "HEAD"}), token));
  if (!out) return std::optional<std::int64_t>();
  return number<std::int64_t>(*out);
}

// The commits of HEAD no remote-tracking ref holds, counted by git.
Result<std::optional<std::uint32_t>> counted_local_only(const CommandSpec& base, const CancellationToken& token) {
  auto out = TRY(run(CommandSpec(base).args({"rev-list", "--count", "HEAD", "--not", "--remotes"}), token));
  if (!out) return std::optional<std::uint32_t>();
  return number<std::uint32_t>(*out);
}

// HEAD's facts: from the shared reads as far as they tell, the rest from git.
Result<HeadFacts> head_facts(const DiscoveredWorktree& w, const StatusSummary& summary, const CommandSpec& base,
                             const CancellationToken& token, SharedReads* shared) {
  HeadFacts facts;
  if (shared && w.common_dir) facts = TRY(shared_facts(w, summary, base, token, *shared));
  if (!facts.committed) facts.committed = TRY(logged_commit_time(base, token));
  if (!facts.local_only) facts.local_only = TRY(counted_local_only(base, token));
  return facts;
}

// `base` with every filter driver of the worktree's configuration and its submodules' switched
// off: from the repository's configuration read once when `shared` has it, else read for this
// worktree alone.
Result<std::optional<CommandSpec>> unfiltered_spec(const DiscoveredWorktree& w, const CommandSpec& base,
                                                   const CancellationToken& token, SharedReads* shared) {
  if (shared && w.common_dir) {
    if (auto drivers = TRY(shared->filter_drivers(*w.common_dir, base, token))) {
      std::set<fs::path> git_dirs{*w.common_dir};
      if (w.admin_dir) git_dirs.insert(*w.admin_dir);
      return exec::without_filters(base, std::move(*drivers), git_dirs, token);
    }
  }
  return exec::without_filters(base, token);
}

// `run`, keeping in `notes` (when given) why a command that gave no answer failed.
Result<std::optional<std::string>> run_noting(const CommandSpec& spec, const CancellationToken& token, Notes* notes);

Result<std::optional<GitState>> inspect_known(const DiscoveredWorktree& w, const CommandSpec& base,
                                              const CancellationToken& token, SharedReads* shared, Notes* notes) {
  // Status hashes files whose times changed: through no filter program the repository names.
  auto unfiltered = TRY(unfiltered_spec(w, base, token, shared));
  if (!unfiltered) {
    if (notes) notes->failure = "git config failed: the filter settings could not be listed";
    return std::nullopt;
  }
  auto status_spec = CommandSpec(*unfiltered).args({"status", "--porcelain=v2", "--branch", "--show-stash",
                                             "--ignored=matching", "--untracked-files=normal", "-z"});
  status_spec.timeout = kLongTimeout;
  auto status_out = TRY(run_noting(status_spec, token, notes));
  if (!status_out) return std::nullopt;
  StatusSummary summary = porcelain::parse_status_v2(*status_out);
  if (notes) notes->status = StatusPaths{summary.untracked, summary.ignored};

  GitState state;
  if (summary.branch_oid) {
    HeadFacts facts = TRY(head_facts(w, summary, base, token, shared));
    auto seconds = facts.committed;
    if (seconds && *seconds <= INT64_MAX / 1000 && *seconds >= INT64_MIN / 1000) state.last_commit_ms = *seconds * 1000;
    state.local_only_commits = facts.local_only;
    if (w.worktree.link_state == LinkState::healthy && state.local_only_commits.value_or(0) != 0 &&
        (!w.common_dir || may_have_origin_head(*w.common_dir))) {
      state.merged_into = changes_merged(w.worktree.path, *summary.branch_oid, token, w.common_dir);
      // Merge detection answers none when cancelled; the caller must still learn of it.
      TRY(token.check());
    }
  }
  if (w.common_dir) {
    struct stat st {};
    if (::stat((*w.common_dir / "FETCH_HEAD").c_str(), &st) == 0) state.remote_refs_fetched_at_ms = time::to_ms(st.st_mtim);
  }
  state.modified = summary.modified;
  state.staged = summary.staged;
  state.conflicted = summary.conflicted;
  state.stashes = summary.stashes;
  state.untracked = saturated(summary.untracked.size());
  state.ignored = saturated(summary.ignored.size());
  state.upstream = summary.upstream;
  state.ahead = summary.ahead;
  state.behind = summary.behind;
  for (const auto& p : summary.ignored) classify_into(state, p.native());
  return state;
}

// A path that can't be handed to `hash-object --stdin-paths` as one line: git splits at line
// feeds, drops a final carriage return and unquotes a line that begins with a double quote.
bool fits_on_a_line(std::string_view p) {
  return p.find('\n') == std::string_view::npos && !p.ends_with('\r') && !p.starts_with('"');
}

Result<std::optional<GitState>> inspect_unregistered(CommandSpec base, const CancellationToken& token, Notes* notes) {
  auto index = PrivateIndex::make();
  if (!index) return std::nullopt;
  base.env("GIT_INDEX_FILE", index->file().native()).env("GIT_NO_LAZY_FETCH", "1");
  base.timeout = kLongTimeout;

  auto others = TRY(run_noting(CommandSpec(base).args({"ls-files", "-z", "--others", "--exclude-standard"}), token, notes));
  if (!others) return std::nullopt;
  auto files = nul_list(*others);
  if (files.size() > kMaxUnregisteredFiles) return std::nullopt;

  auto ignored_out = TRY(run_noting(
      CommandSpec(base).args({"ls-files", "-z", "--others", "--ignored", "--exclude-standard", "--directory"}), token,
      notes));
  if (!ignored_out) return std::nullopt;
  auto ignored = nul_list(*ignored_out);

  std::vector<std::string> not_held;
  std::vector<std::string> to_hash;
  for (auto& f : files) (fits_on_a_line(f) ? to_hash : not_held).push_back(std::move(f));

  if (!to_hash.empty()) {
    std::string input;
    for (const auto& p : to_hash) input += p + '\n';
    auto hash_spec = CommandSpec(base).args({"hash-object", "--no-filters", "--stdin-paths"});
    hash_spec.stdin = std::move(input);
    auto hashes_out = TRY(run_noting(hash_spec, token, notes));
    if (!hashes_out) return std::nullopt;
    auto hashes = lines(*hashes_out);
    if (hashes.size() != to_hash.size()) return std::nullopt;

    std::string batch;
    for (auto h : hashes) batch.append(h).push_back('\n');
    auto check_spec = CommandSpec(base).args({"cat-file", "--batch-check"});
    check_spec.stdin = std::move(batch);
    auto checked_out = TRY(run_noting(check_spec, token, notes));
    if (!checked_out) return std::nullopt;
    auto checked = lines(*checked_out);
    if (checked.size() != to_hash.size()) return std::nullopt;

    // An object in the store is not yet the repository holding the file: a loose object nothing
    // refers to goes at the next garbage collection. Only blobs reachable from a ref or a reflog
    // entry count.
    bool any_present = false;
    for (auto line : checked) any_present = any_present || !line.ends_with(" missing");
    std::unordered_set<std::string_view> reachable;
    std::optional<std::string> reachable_out;
    if (any_present) {
      auto reach_spec = CommandSpec(base).args(
          {"rev-list", "--objects", "--no-object-names", "--all", "--reflog", "--filter=object:type=blob"});
      // One line of 41 bytes per blob in the history: more room than the default cap.
      reach_spec.max_output = 256u * 1024 * 1024;
      reachable_out = TRY(run_noting(reach_spec, token, notes));
      if (!reachable_out) return std::nullopt;
      for (auto line : lines(*reachable_out)) reachable.insert(line);
    }
    for (std::size_t i = 0; i < to_hash.size(); ++i) {
      bool held = !checked[i].ends_with(" missing") && reachable.count(hashes[i]) > 0;
      if (!held) not_held.push_back(std::move(to_hash[i]));
    }
  }

  GitState state;
  state.untracked = saturated(not_held.size());
  state.ignored = saturated(ignored.size());
  for (std::size_t i = 0; i < not_held.size() && i < kMaxListedNotInRepository; ++i) {
    state.not_in_repository.emplace_back(std::move(not_held[i]));  // git's bytes, never decoded
  }
  for (auto& entry : ignored) {
    std::string_view p = entry;
    while (p.ends_with('/')) p.remove_suffix(1);
    classify_into(state, p);
  }
  return state;
}

// How many commits of the detached `head` no branch, remote-tracking ref or tag holds: from the
// repository's walk shared by its gone worktrees when `shared` has it, else from a walk of its own.
Result<std::optional<std::uint32_t>> unreferenced_of(const DiscoveredWorktree& w, const CommandSpec& base,
                                                    const std::string& head, const CancellationToken& token,
                                                    SharedReads* shared, Notes* notes) {
  if (shared && w.common_dir) {
    if (auto count = TRY(shared->unreferenced(*w.common_dir, base, head, token))) return count;
  }
  auto spec = CommandSpec(base).args(history::kUnreferencedArgs);
  spec.stdin = head + '\n';
  spec.max_output = kMaxHistoryOutput;
  auto out = TRY(run_noting(spec, token, notes));
  if (!out) return std::optional<std::uint32_t>();
  auto known = history::read(*out, {head});
  if (!known) return std::optional<std::uint32_t>();
  return std::optional<std::uint32_t>(known->at(head).local_only);
}

// The record a worktree whose folder is gone leaves in its repository: its index and its HEAD,
// which a prune drops with it. Git is asked with the record as its git folder, in the repository's
// folder: the staged changes are the index's entries that differ from HEAD (every entry on an
// unborn branch), and a detached HEAD's commits that no ref holds. None without a record or a
// repository folder, or when git gave no usable answer.
Result<std::optional<GitState>> inspect_record(const DiscoveredWorktree& w, const CancellationToken& token,
                                               SharedReads* shared, Notes* notes) {
  if (!w.admin_dir || !w.worktree.repository || enter_error(*w.worktree.repository) != 0) return std::nullopt;
  const CommandSpec base = exec::git(*w.worktree.repository).arg("--git-dir=" + w.admin_dir->native());
  const bool born = has_commit(w.worktree.head);
  // The final "--": a file named HEAD in the folder must not make the revision ambiguous.
  auto listed = born ? CommandSpec(base).args({"diff-index", "--cached", "--name-only", "-z", "HEAD", "--"})
                     : CommandSpec(base).args({"ls-files", "--cached", "-z"});
  auto out = TRY(run_noting(listed, token, notes));
  if (!out) return std::nullopt;
  GitState state;
  state.staged = saturated(nul_list(*out).size());
  state.unreferenced_commits = 0;
  if (born && w.worktree.detached) {
    state.unreferenced_commits = TRY(unreferenced_of(w, base, *w.worktree.head, token, shared, notes));
    if (!state.unreferenced_commits) return std::nullopt;
  }
  return state;
}

// The git subcommand of `spec`: its first argument after the options git's prefix puts first.
std::string subcommand(const CommandSpec& spec) {
  for (std::size_t i = 0; i < spec.arguments.size(); ++i) {
    const std::string& a = spec.arguments[i];
    if (a == "-c") {
      ++i;
      continue;
    }
    if (!a.starts_with("-")) return a;
  }
  return "git";
}

Result<std::optional<std::string>> run_noting(const CommandSpec& spec, const CancellationToken& token, Notes* notes) {
  auto ran = exec::run(spec, token);
  const std::string what = "git " + subcommand(spec) + " failed: ";
  // A working folder that vanished or can't be entered is this worktree's failure, whatever the
  // runner calls it; only a cancellation or a git that can't start in a fine folder fails.
  if (!ran && ran.error().kind() != Error::Kind::cancelled && spec.cwd) {
    if (int err = enter_error(*spec.cwd); err != 0) {
      if (notes) notes->failure = what + os_error_text(err);
      return std::nullopt;
    }
  }
  auto out = TRY(std::move(ran));
  // A cut output is no answer: the missing part may hold exactly the files that matter.
  if (!out.succeeded()) {
    if (notes) notes->failure = what + exec::git_failure(out, spec.timeout);
    return std::nullopt;
  }
  if (out.stdout_truncated) {
    // Cut at the cap, or given up on while a process it left behind still held it open.
    if (notes) {
      notes->failure = what + (out.stdout.size() >= spec.max_output
                                   ? "its output went beyond " + std::to_string(spec.max_output) + " bytes"
                                   : std::string("its output was still held open after it ended"));
    }
    return std::nullopt;
  }
  return std::optional<std::string>(std::move(out.stdout));
}

}  // namespace

Result<std::optional<std::string>> run(const CommandSpec& spec, const CancellationToken& token) {
  return run_noting(spec, token, nullptr);
}

std::optional<MergedInto> changes_merged(const fs::path& worktree, std::string_view head, const CancellationToken& token,
                                         const std::optional<fs::path>& common_dir) {
  auto target = merged::default_branch(worktree, common_dir, token);
  if (!target) return std::nullopt;
  auto how = merged::merged_into(worktree, head, *target, token);
  if (!how) return std::nullopt;
  std::string_view branch = *target;
  while (branch.starts_with("refs/remotes/")) branch.remove_prefix(13);
  return MergedInto{std::string(branch), std::string(merge_how_text(*how))};
}

SharedReads::SharedReads(const std::vector<DiscoveredWorktree>& worktrees,
                         const std::vector<DiscoveredRepository>& repositories) {
  add(worktrees, repositories);
}

void SharedReads::add(const std::vector<DiscoveredWorktree>& worktrees,
                      const std::vector<DiscoveredRepository>& repositories) {
  for (const DiscoveredRepository& r : repositories) {
    auto e = entry(r.repository.git_dir);
    std::lock_guard g(e->drivers_lock);
    if (e->drivers_read) continue;
    e->drivers = r.filter_drivers;
    e->drivers_read = true;
  }
  for (const DiscoveredWorktree& w : worktrees) {
    const LinkState link = w.worktree.link_state;
    const bool known = link == LinkState::healthy || link == LinkState::broken_backlink;
    const bool gone_detached = link == LinkState::missing_directory && w.worktree.detached;
    if (!(known || gone_detached) || !w.common_dir || !has_commit(w.worktree.head)) continue;
    auto e = entry(*w.common_dir);
    Walk& walk = known ? e->history : e->unreferenced;
    const std::string& head = *w.worktree.head;
    std::lock_guard g(walk.lock);
    if (std::find(walk.heads.begin(), walk.heads.end(), head) == walk.heads.end()) walk.heads.push_back(head);
  }
}

std::shared_ptr<SharedReads::Entry> SharedReads::entry(const fs::path& common_dir) {
  std::lock_guard g(lock_);
  auto& slot = entries_[common_dir];
  if (!slot) slot = std::make_shared<Entry>();
  return slot;
}

Result<std::optional<std::vector<refs::Tip>>> SharedReads::tips(const fs::path& common_dir, const CommandSpec& base,
                                                              const CancellationToken& token) {
  auto entry = this->entry(common_dir);
  std::lock_guard g(entry->tips_lock);
  if (entry->tips_read) return entry->tips;
  auto spec = CommandSpec(base).arg("for-each-ref").arg("--format=" + std::string(refs::kFormat)).args({"refs/heads", "refs/remotes", "refs/replace"});
  auto out = TRY(run(spec, token));
  // A failed read is kept too: each worktree then asks git for itself, as without sharing.
  if (out) entry->tips = refs::parse(*out);
  // Replaced or grafted commits show their stand-in's history to `log` and `rev-list`, never to
  // the tips: such a repository asks git for each worktree.
  struct stat st {};
  bool grafted = ::lstat((common_dir / "info/grafts").c_str(), &st) == 0;
  if (entry->tips && (grafted || std::any_of(entry->tips->begin(), entry->tips->end(), [](const refs::Tip& t) {
                        return t.name.starts_with("refs/replace/");
                      }))) {
    entry->tips.reset();
  }
  entry->tips_read = true;
  return entry->tips;
}

Result<std::optional<std::set<std::string>>> SharedReads::filter_drivers(const fs::path& common_dir,
                                                                         const CommandSpec& base,
                                                                         const CancellationToken& token) {
  auto entry = this->entry(common_dir);
  std::lock_guard g(entry->drivers_lock);
  if (entry->drivers_read) return entry->drivers;
  auto out = TRY(run(CommandSpec(base).args(config_list::kArgs), token));
  if (out) entry->drivers = config_list::filter_drivers(*out);
  entry->drivers_read = true;
  return entry->drivers;
}

Result<std::optional<history::Known>> SharedReads::walked(Walk& walk, std::span<const std::string_view> args,
                                                         const CommandSpec& base, const std::string& head,
                                                         const CancellationToken& token) {
  if (!history::is_object_id(head)) return std::nullopt;
  std::lock_guard g(walk.lock);
  if (!walk.read) {
    std::vector<std::string> starts = walk.heads;
    if (std::find(starts.begin(), starts.end(), head) == starts.end()) starts.push_back(head);
    auto spec = CommandSpec(base).args(args);
    spec.stdin = std::string();
    for (const std::string& start : starts) spec.stdin->append(start).push_back('\n');
    spec.max_output = kMaxHistoryOutput;
    auto out = TRY(run(spec, token));
    // A failed or cut walk is kept too: each worktree then counts for itself.
    if (out) walk.known = history::read(*out, starts);
    walk.read = true;
  }
  if (!walk.known) return std::nullopt;
  auto found = walk.known->find(head);
  if (found == walk.known->end()) return std::nullopt;
  return std::optional<history::Known>(found->second);
}

Result<std::optional<history::Known>> SharedReads::history(const fs::path& common_dir, const CommandSpec& base,
                                                          const std::string& head, const CancellationToken& token) {
  if (!history::is_object_id(head)) return std::nullopt;
  return walked(entry(common_dir)->history, history::kArgs, base, head, token);
}

Result<std::optional<std::uint32_t>> SharedReads::unreferenced(const fs::path& common_dir, const CommandSpec& base,
                                                              const std::string& head, const CancellationToken& token) {
  if (!history::is_object_id(head)) return std::nullopt;
  auto known = TRY(walked(entry(common_dir)->unreferenced, history::kUnreferencedArgs, base, head, token));
  if (!known) return std::nullopt;
  return std::optional<std::uint32_t>(known->local_only);
}

Result<std::optional<GitState>> inspect_worktree(const DiscoveredWorktree& w, const CancellationToken& token,
                                                 SharedReads* shared, Notes* notes) {
  const fs::path& path = w.worktree.path;
  if (w.worktree.link_state == LinkState::missing_directory) return inspect_record(w, token, shared, notes);
  // A folder that is gone or can't be entered has nothing git could answer about.
  if (enter_error(path) != 0) return std::nullopt;
  switch (w.worktree.link_state) {
    case LinkState::healthy:
      return inspect_known(w, exec::git(path), token, shared, notes);
    case LinkState::broken_backlink: {
      if (!w.admin_dir) return std::nullopt;
      auto base = exec::git(path).arg("--git-dir=" + w.admin_dir->native()).arg("--work-tree=" + path.native());
      return inspect_known(w, base, token, shared, notes);
    }
    case LinkState::unregistered: {
      struct stat st {};
      if (!w.common_dir || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
      auto base = exec::git(path).arg("--git-dir=" + w.common_dir->native()).arg("--work-tree=" + path.native());
      return inspect_unregistered(std::move(base), token, notes);
    }
    case LinkState::missing_directory:
    case LinkState::missing_repository:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace quorvel::core::git::inspect
