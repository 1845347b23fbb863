#include "quorvel/core/git/state_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <set>
#include <string_view>
#include <vector>

#include "quorvel/core/cache_file.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/git/config_list.h"
#include "quorvel/core/siphash.h"
#include "quorvel/core/small_file.h"
#include "quorvel/core/text.h"
#include "quorvel/core/time.h"

namespace quorvel::core::git {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMagic = "quorvel git states\n";

std::int64_t ns_of(const struct timespec& t) {
  if (t.tv_sec > INT64_MAX / 1'000'000'000 || t.tv_sec < INT64_MIN / 1'000'000'000) return INT64_MAX;
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Whether a configuration's text may make git read files its fingerprint does not cover: an
// include, or ignore and attribute files named elsewhere. Compared without case, as git does.
bool names_other_files(std::string_view text) {
  const std::string lower = text::ascii_lower(text);
  for (std::string_view word : {"include", "excludesfile", "attributesfile", "worktreeconfig"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// A fingerprint in the making: every fact fed to one hash, the newest change time of what was
// looked at kept beside it. A fact that can't be read spoils it.
class Print {
 public:
  bool ok() const { return ok_; }
  void spoil() { ok_ = false; }
  std::uint64_t value() const { return hash_.finish(); }
  std::int64_t newest_change_ns() const { return newest_; }
  void text(std::string_view t) {
    hash_.write_u64(t.size());
    hash_.write(t);
  }
  void number(std::uint64_t n) { hash_.write_u64(n); }

  // The entry `name` in `dir_fd` as lstat sees it, or that it is missing; any other failure
  // spoils the print. Returns the stat when there is one.
  std::optional<struct stat> entry(int dir_fd, const char* name) {
    text(name);
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) spoil();
      number(0);
      return std::nullopt;
    }
    node(st);
    return st;
  }

  void node(const struct stat& st) {
    for (std::uint64_t n : {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                            static_cast<std::uint64_t>(st.st_mode), static_cast<std::uint64_t>(st.st_size)}) {
      number(n);
    }
    const std::int64_t m = ns_of(st.st_mtim), c = ns_of(st.st_ctim);
    number(static_cast<std::uint64_t>(m));
    number(static_cast<std::uint64_t>(c));
    newest_ = std::max({newest_, m, c});
    if (++entries_ > StateCache::kMaxEntries) spoil();
  }

  // The file `name` in `dir_fd` by its node and its whole content, which must not name other
  // files (see names_other_files). A missing file is a fact too.
  void settings_file(int dir_fd, const char* name) {
    if (!entry(dir_fd, name)) return;
    auto content = read_small_file_at(dir_fd, name, O_NOFOLLOW);
    if (!content || names_other_files(*content)) return spoil();
    text(*content);
  }

  // Every entry under the folder `name` in `dir_fd`, folders entered, in name order.
  void tree(int dir_fd, const char* name, std::size_t depth = 0) {
    auto st = entry(dir_fd, name);
    if (!st || !S_ISDIR(st->st_mode)) return;
    Fd fd(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || depth > StateCache::kMaxDepth) return spoil();
    for (const std::string& child : names(fd.get())) {
      if (!ok_) return;
      tree(fd.get(), child.c_str(), depth + 1);
    }
  }

  // The names in the open folder `fd`, sorted; spoils the print when it can't be listed.
  std::vector<std::string> names(int fd) {
    std::vector<std::string> out;
    Fd own(::dup(fd));
    DIR* d = own ? ::fdopendir(own.get()) : nullptr;
    if (!d) {
      spoil();
      return out;
    }
    own.release();
    errno = 0;
    while (const struct dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") out.emplace_back(n);
      if (out.size() > StateCache::kMaxEntries) break;
    }
    if (errno != 0) spoil();
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  SipHasher13 hash_;
  std::int64_t newest_ = INT64_MIN;
  std::size_t entries_ = 0;
  bool ok_ = true;
};

// What git's status looks at in the worktree: every entry but the root's ".git" (its git folder
// is printed on its own) and the paths it listed as ignored. Another repository inside spoils the
// print: its state is not in these files.
class WorktreeWalk {
 public:
  WorktreeWalk(Print& print, const std::vector<fs::path>& ignored) : print_(print) {
    for (const fs::path& p : ignored) {
      std::string s = p.native();
      while (s.ends_with('/')) s.pop_back();
      ignored_.insert(std::move(s));
    }
  }

  void run(const fs::path& root) {
    Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return print_.spoil();
    print_.node(st);
    std::string rel;
    folder(fd.get(), rel, 0);
  }

 private:
  void folder(int fd, std::string& rel, std::size_t depth) {
    if (depth > StateCache::kMaxDepth) return print_.spoil();
    for (const std::string& name : print_.names(fd)) {
      if (!print_.ok()) return;
      if (name == ".git") {
        if (depth > 0) return print_.spoil();
        git_entry(fd);
        continue;
      }
      const std::size_t at = rel.size();
      if (!rel.empty()) rel += '/';
      rel += name;
      if (!ignored_.contains(rel)) entry(fd, name, rel, depth);
      rel.resize(at);
    }
  }

  // The root's ".git": a file (a linked worktree's link to its folder) by its node; a folder only
  // as a folder, since every git command that takes a lock adds and removes a file in it, and the
  // files in it that matter are printed on their own.
  void git_entry(int fd) {
    struct stat st {};
    if (::fstatat(fd, ".git", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) return print_.text(".git/");
    print_.entry(fd, ".git");
  }

  void entry(int fd, const std::string& name, std::string& rel, std::size_t depth) {
    auto st = print_.entry(fd, name.c_str());
    if (!st || !S_ISDIR(st->st_mode)) return;
    Fd child(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child) return print_.spoil();
    folder(child.get(), rel, depth + 1);
  }

  Print& print_;
  std::set<std::string> ignored_;
};

// The files of the git folders that the status and the other reads of an inspection look at.
void git_folders(Print& print, const DiscoveredWorktree& w) {
  const fs::path& common = *w.common_dir;
  const fs::path& own = w.admin_dir.value_or(common);
  print.text(own.native());
  print.text(common.native());
  Fd own_fd(::open(own.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Fd common_fd(::open(common.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own_fd || !common_fd) return print.spoil();
  for (const char* name : {"HEAD", "index", "commondir", "gitdir", "config.worktree", "info/sparse-checkout",
                           "info/exclude", "info/attributes"}) {
    print.entry(own_fd.get(), name);
  }
  print.settings_file(common_fd.get(), "config");
  for (const char* name : {"HEAD", "packed-refs", "shallow", "FETCH_HEAD", "info/exclude", "info/attributes",
                           "info/grafts", "info/sparse-checkout", "logs/refs/stash", "objects/info/alternates"}) {
    print.entry(common_fd.get(), name);
  }
  print.tree(common_fd.get(), "refs");
  print.tree(common_fd.get(), "reftable");
}

// Where git looks for a file a setting names: "~/" from the home folder; none for a relative
// name, which depends on the folder git runs in.
std::optional<fs::path> named_file(const std::string& value, const char* home) {
  if (value.starts_with("~/")) {
    if (!home) return std::nullopt;
    return fs::path(home) / value.substr(2);
  }
  if (value.starts_with("/")) return fs::path(value);
  return std::nullopt;
}

// The first file named git on PATH that can be run: the program every git command starts.
std::optional<fs::path> git_program() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (true) {
    const std::size_t end = rest.find(':');
    const std::string_view dir = rest.substr(0, end);
    fs::path candidate = fs::path(std::string(dir.empty() ? "." : dir)) / "git";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

void file_by_path(Print& print, const std::optional<fs::path>& file) {
  if (!file) return print.spoil();
  print.text(file->native());
  print.entry(AT_FDCWD, file->c_str());
}

// Writes and reads the cache file: each field its length in decimal, ":" and its bytes, so any
// name, whatever its bytes, stands as it is. Each entry is one field, after its check: the
// SipHash of its bytes, so that a byte changed on disk is noticed and that entry is not trusted.
class Out {
 public:
  void text(std::string_view t) {
    out_ += std::to_string(t.size());
    out_ += ':';
    out_ += t;
  }
  void number(std::int64_t n) { text(std::to_string(n)); }
  void unsigned_number(std::uint64_t n) { text(std::to_string(n)); }
  template <class T>
  void maybe(const std::optional<T>& v) {
    if (!v) return text("-");
    text("+");
    put(*v);
  }
  void put(std::uint32_t n) { unsigned_number(n); }
  void put(std::int64_t n) { number(n); }
  void put(const std::string& s) { text(s); }
  void put(const MergedInto& m) {
    text(m.branch);
    text(m.how);
  }
  void paths(const std::vector<fs::path>& list) {
    unsigned_number(list.size());
    for (const fs::path& p : list) text(p.native());
  }
  std::string& str() { return out_; }

 private:
  std::string out_;
};

class In {
 public:
  explicit In(std::string_view text) : rest_(text) {}
  bool ok() const { return ok_; }
  bool done() const { return rest_.empty(); }

  std::string_view text() {
    const std::size_t colon = rest_.find(':');
    std::size_t n = 0;
    if (!ok_ || colon == std::string_view::npos || colon == 0 || colon > 20) return fail();
    const auto [end, ec] = std::from_chars(rest_.data(), rest_.data() + colon, n);
    if (ec != std::errc() || end != rest_.data() + colon || n > rest_.size() - colon - 1) return fail();
    const std::string_view t = rest_.substr(colon + 1, n);
    rest_.remove_prefix(colon + 1 + n);
    return t;
  }
  template <class T>
  T number() {
    const std::string_view t = text();
    T n{};
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc() || end != t.data() + t.size() || t.empty()) ok_ = false;
    return n;
  }
  template <class T>
  std::optional<T> maybe() {
    const std::string_view mark = text();
    if (mark == "-") return std::nullopt;
    if (mark != "+") ok_ = false;
    return get<T>();
  }
  template <class T>
  T get() {
    if constexpr (std::is_same_v<T, std::string>) {
      return std::string(text());
    } else if constexpr (std::is_same_v<T, MergedInto>) {
      MergedInto m;
      m.branch = std::string(text());
      m.how = std::string(text());
      return m;
    } else {
      return number<T>();
    }
  }
  std::vector<fs::path> paths() {
    const auto count = number<std::uint64_t>();
    std::vector<fs::path> out;
    // Each path takes two bytes at least: a larger count is malformed.
    if (count > rest_.size() / 2) ok_ = false;
    for (std::uint64_t i = 0; ok_ && i < count; ++i) out.emplace_back(std::string(text()));
    return out;
  }

 private:
  std::string_view fail() {
    ok_ = false;
    return {};
  }
  std::string_view rest_;
  bool ok_ = true;
};

void write_answer(Out& out, const StateCache::Answer& a) {
  const GitState& s = a.state;
  for (std::uint32_t n : {s.modified, s.staged, s.untracked, s.ignored, s.conflicted, s.stashes}) out.put(n);
  out.unsigned_number(s.valuable_ignored.size());
  for (const IgnoredEntry& e : s.valuable_ignored) {
    out.text(e.path.native());
    out.text(e.reason);
  }
  out.paths(s.unknown_ignored);
  out.paths(s.regenerable_ignored);
  out.maybe(s.upstream);
  out.maybe(s.ahead);
  out.maybe(s.behind);
  out.maybe(s.local_only_commits);
  out.maybe(s.remote_refs_fetched_at_ms);
  out.maybe(s.last_commit_ms);
  out.maybe(s.merged_into);
  out.paths(s.not_in_repository);
  out.paths(a.status.untracked);
  out.paths(a.status.ignored);
}

StateCache::Answer read_answer(In& in) {
  StateCache::Answer a;
  GitState& s = a.state;
  for (std::uint32_t* n : {&s.modified, &s.staged, &s.untracked, &s.ignored, &s.conflicted, &s.stashes}) {
    *n = in.number<std::uint32_t>();
  }
  const auto valuable = in.number<std::uint64_t>();
  for (std::uint64_t i = 0; in.ok() && i < valuable; ++i) {
    IgnoredEntry e;
    e.path = std::string(in.text());
    e.reason = std::string(in.text());
    s.valuable_ignored.push_back(std::move(e));
  }
  s.unknown_ignored = in.paths();
  s.regenerable_ignored = in.paths();
  s.upstream = in.maybe<std::string>();
  s.ahead = in.maybe<std::uint32_t>();
  s.behind = in.maybe<std::uint32_t>();
  s.local_only_commits = in.maybe<std::uint32_t>();
  s.remote_refs_fetched_at_ms = in.maybe<std::int64_t>();
  s.last_commit_ms = in.maybe<std::int64_t>();
  s.merged_into = in.maybe<MergedInto>();
  s.not_in_repository = in.paths();
  a.status.untracked = in.paths();
  a.status.ignored = in.paths();
  return a;
}

std::size_t paths_in(const StateCache::Answer& a) {
  const GitState& s = a.state;
  return s.valuable_ignored.size() + s.unknown_ignored.size() + s.regenerable_ignored.size() +
         s.not_in_repository.size() + a.status.untracked.size() + a.status.ignored.size();
}

// Only a worktree its repository lists, with its git folder known, is inspected the same way
// each time: one whose link back is broken through the folder its repository keeps for it.
bool keepable(const DiscoveredWorktree& w) {
  const bool listed = w.worktree.link_state == LinkState::healthy ||
                      (w.worktree.link_state == LinkState::broken_backlink && w.admin_dir);
  return listed && w.common_dir && w.worktree.path.is_absolute();
}

}  // namespace

StateCache::StateCache(StateCache&& other) noexcept {
  std::lock_guard g(other.lock_);
  clock_ = std::move(other.clock_);
  settings_ = other.settings_;
  settings_changed_ns_ = other.settings_changed_ns_;
  entries_ = std::move(other.entries_);
  loaded_ = other.loaded_;
}

namespace {

// One entry of the file: the worktree's path, when git was asked (by the cache's clock), the
// print and the answer.
struct FileEntry {
  std::string path;
  std::int64_t asked_at_ms = 0;
  std::uint64_t print = 0;
  StateCache::Answer answer;
};

std::string entry_bytes(const std::string& path, std::int64_t asked_at_ms, std::uint64_t print,
                        const StateCache::Answer& answer) {
  Out out;
  out.text(path);
  out.number(asked_at_ms);
  out.unsigned_number(print);
  write_answer(out, answer);
  return std::move(out.str());
}

// The entry in `bytes`, whose check matched; none when they don't read as one whole entry.
std::optional<FileEntry> read_entry(std::string_view bytes) {
  In in(bytes);
  FileEntry e;
  e.path = std::string(in.text());
  e.asked_at_ms = in.number<std::int64_t>();
  e.print = in.number<std::uint64_t>();
  e.answer = read_answer(in);
  if (!in.ok() || !in.done()) return std::nullopt;
  return e;
}

}  // namespace

StateCache StateCache::load(const fs::path& file) {
  StateCache cache;
  auto text = cache_file::read(file);
  if (!text || !std::string_view(*text).starts_with(kMagic)) return cache;
  In in(std::string_view(*text).substr(kMagic.size()));
  if (in.number<std::uint32_t>() != kFormat || !in.ok()) return cache;
  std::map<std::string, Entry> entries;
  while (in.ok() && !in.done()) {
    const auto check = in.number<std::uint64_t>();
    const std::string_view bytes = in.text();
    // A damaged entry is left out: its worktree's git is asked again.
    if (!in.ok() || siphash13(bytes) != check) continue;
    if (auto e = read_entry(bytes)) {
      entries.insert_or_assign(std::move(e->path), Entry{e->asked_at_ms, e->print, std::move(e->answer), false});
    }
  }
  // A file whose fields no longer line up can't tell where its entries are: none is taken.
  if (in.ok()) cache.entries_ = std::move(entries);
  cache.loaded_ = cache.entries_.size();
  return cache;
}

namespace {

// The print of git's settings outside every repository, with the newest change among what it
// looked at; none when they are unknown, not plain or can't be read.
std::optional<std::pair<std::uint64_t, std::int64_t>> outside_print(const std::optional<config_files::Outside>& outside) {
  if (!outside || !outside->plain) return std::nullopt;
  Print print;
  print.number(StateCache::kFormat);
  print.text(outside->before);
  print.text(outside->after);
  const char* home = std::getenv("HOME");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* path = std::getenv("PATH");
  for (const char* v : {home, xdg, path}) print.text(v ? v : "\x01");
  file_by_path(print, git_program());
  // Git's own ignore and attribute files: where the settings name them, else the defaults.
  const fs::path config_home = xdg && *xdg ? fs::path(xdg) : home ? fs::path(home) / ".config" : fs::path();
  for (auto [key, fallback] : {std::pair{"core.excludesfile", "git/ignore"}, {"core.attributesfile", "git/attributes"}}) {
    auto named = config_list::value(outside->before + outside->after, key);
    if (named) {
      file_by_path(print, named_file(*named, home));
    } else {
      file_by_path(print, config_home.empty() ? std::nullopt : std::optional(config_home / fallback));
    }
  }
  file_by_path(print, fs::path("/etc/gitattributes"));
  if (!print.ok()) return std::nullopt;
  return std::pair{print.value(), print.newest_change_ns()};
}

}  // namespace

void StateCache::use_settings(const std::optional<config_files::Outside>& outside) {
  const auto print = outside_print(outside);
  std::lock_guard g(lock_);
  settings_ = print ? std::optional(print->first) : std::nullopt;
  settings_changed_ns_ = print ? print->second : INT64_MIN;
}

namespace {

// The fingerprint of everything `w`'s answer depends on, with the newest change among it; none
// when it can't be made or the answer may depend on more.
std::optional<std::pair<std::uint64_t, std::int64_t>> fingerprint(const DiscoveredWorktree& w, std::uint64_t settings,
                                                                  const std::vector<fs::path>& ignored) {
  Print print;
  print.number(settings);
  print.text(w.worktree.path.native());
  git_folders(print, w);
  if (print.ok()) WorktreeWalk(print, ignored).run(w.worktree.path);
  if (!print.ok()) return std::nullopt;
  return std::pair{print.value(), print.newest_change_ns()};
}

}  // namespace

std::optional<StateCache::Answer> StateCache::answer(const DiscoveredWorktree& worktree) {
  if (!keepable(worktree)) return std::nullopt;
  std::uint64_t settings = 0;
  Entry kept;
  {
    std::lock_guard g(lock_);
    auto found = entries_.find(worktree.worktree.path.native());
    if (!settings_ || found == entries_.end()) return std::nullopt;
    settings = *settings_;
    kept = found->second;
  }
  const std::int64_t now = now_ms();
  // An answer from ahead of the clock is as untrusted as an old one.
  if (kept.asked_at_ms > now || now - kept.asked_at_ms >= kMaxAgeMs) return std::nullopt;
  auto print = fingerprint(worktree, settings, kept.answer.status.ignored);
  if (!print || print->first != kept.print) return std::nullopt;
  std::lock_guard g(lock_);
  auto found = entries_.find(worktree.worktree.path.native());
  if (found != entries_.end()) found->second.seen = true;
  return kept.answer;
}

void StateCache::record(const DiscoveredWorktree& worktree, const Answer& answer, std::int64_t asked_at_ms) {
  std::optional<std::uint64_t> settings;
  std::int64_t settings_changed = INT64_MIN;
  {
    std::lock_guard g(lock_);
    settings = settings_;
    settings_changed = settings_changed_ns_;
  }
  std::optional<std::pair<std::uint64_t, std::int64_t>> print;
  if (settings && keepable(worktree) && paths_in(answer) <= kMaxPaths) {
    print = fingerprint(worktree, *settings, answer.status.ignored);
  }
  const std::int64_t settled_before_ns =
      asked_at_ms > INT64_MIN / 1'000'000 + kSettledMs ? (asked_at_ms - kSettledMs) * 1'000'000 : INT64_MIN;
  const bool settled = print && std::max(print->second, settings_changed) < settled_before_ns;
  std::lock_guard g(lock_);
  if (!settled) {
    entries_.erase(worktree.worktree.path.native());
    return;
  }
  entries_.insert_or_assign(worktree.worktree.path.native(), Entry{asked_at_ms, print->first, answer, true});
}

std::int64_t StateCache::now_ms() const { return clock_ ? clock_() : time::now_ms(); }

Result<void> StateCache::save(const fs::path& file) const {
  std::lock_guard g(lock_);
  // Nothing kept before, nothing to keep now: no file is made.
  if (loaded_ == 0 && std::none_of(entries_.begin(), entries_.end(), [](const auto& e) { return e.second.seen; })) {
    return {};
  }
  return cache_file::replace(file, [&](const cache_file::Sink& sink) -> Result<void> {
    Out out;
    out.str() = kMagic;
    out.unsigned_number(kFormat);
    for (const auto& [path, e] : entries_) {
      if (!e.seen) continue;
      const std::string bytes = entry_bytes(path, e.asked_at_ms, e.print, e.answer);
      out.unsigned_number(siphash13(bytes));
      out.text(bytes);
    }
    return sink(out.str());
  });
}

std::optional<std::uint64_t> settings_print(const std::optional<config_files::Outside>& outside) {
  const auto print = outside_print(outside);
  return print ? std::optional(print->first) : std::nullopt;
}

std::optional<std::uint64_t> git_folders_print(const DiscoveredWorktree& worktree) {
  if (!worktree.common_dir) return std::nullopt;
  Print print;
  print.text(worktree.worktree.path.native());
  git_folders(print, worktree);
  // A `.git` folder only as a folder: every git command that takes a lock changes its times.
  const fs::path entry = worktree.worktree.path / ".git";
  struct stat st {};
  if (::lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    print.text(".git/");
  } else {
    print.entry(AT_FDCWD, entry.c_str());
  }
  if (!print.ok()) return std::nullopt;
  return print.value();
}

std::optional<std::uint64_t> worktree_git_print(const DiscoveredWorktree& worktree,
                                                const std::optional<config_files::Outside>& outside) {
  const auto folders = git_folders_print(worktree);
  const auto settings = settings_print(outside);
  if (!folders || !settings) return std::nullopt;
  SipHasher13 h;
  h.write_u64(*folders);
  h.write_u64(*settings);
  return h.finish();
}

fs::path state_cache_file(const fs::path& size_cache) { return size_cache.parent_path() / "git-states.cache"; }

}  // namespace quorvel::core::git
