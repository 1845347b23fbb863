// Judging the repositories inside a cache folder: each read from its own files, settled where a
// fetched ref names the commits it must keep, the rest asked of git, once per repository asked,
// and each work tree's status asked once; and the repositories elsewhere that borrow objects
// from inside it.
#include "cache_repositories.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/core/exec.h"
#include "quorvel/core/git/config_files.h"
#include "quorvel/core/git/config_list.h"
#include "quorvel/core/git/history.h"
#include "quorvel/core/git/porcelain.h"
#include "quorvel/core/git/ref_files.h"
#include "quorvel/core/path.h"
#include "quorvel/core/small_file.h"
#include "quorvel/core/text.h"

namespace quorvel::safety::cache {

namespace fs = std::filesystem;
namespace ref_files = core::git::ref_files;
using core::git::history::is_object_id;

namespace {

constexpr std::chrono::seconds kGitTimeout{30};
// A status reads the whole work tree.
constexpr std::chrono::seconds kStatusTimeout{120};
// Git follows alternates this many folders deep.
constexpr int kMaxAlternateDepth = 5;
// The file Cargo leaves at the top of each checkout it finished; no work of the user's.
constexpr std::string_view kCargoMarker = ".cargo-ok";
// Commits a question may name that the repository asked does not have, each found by one more
// run of git, before the question is given up.
constexpr std::size_t kMaxMissing = 16;

using Ids = std::set<std::string>;

enum class Kind {
  files,      // its refs and settings were read from its files
  ask_git,    // its files are of a kind not read here: git answers for all of it
  elsewhere,  // its `.git` is no folder: a linked worktree or submodule of a repository elsewhere
  worktrees,  // it keeps records of linked worktrees, which would lose their repository
};

// What a work tree's status shows that no commit holds.
struct Dirt {
  std::uint32_t modified = 0;  // with the conflicted
  std::uint32_t staged = 0;
  std::size_t untracked = 0;
};

// One found repository and what is known of the commits it must keep and of its work tree.
struct Repository {
  fs::path folder;  // as the search found it
  fs::path git_dir;
  // The folder itself when its `.git` is there: the files of its work tree.
  std::optional<fs::path> work_tree;
  Kind kind = Kind::files;
  // Commits its own refs (every one but the fetched) or its detached HEAD name that no fetched
  // ref is known to hold yet.
  std::vector<std::string> unheld;
  Ids held;                            // the commits its fetched refs and fetch records name
  std::vector<fs::path> remotes;       // the local folders its remotes' addresses name
  std::optional<std::size_t> origin;   // the found repository one of those is
  std::optional<std::string> failure;  // why git could not answer for it
  // The filter drivers its own settings name; none when those were not read whole.
  std::optional<std::set<std::string>> drivers;
  Dirt dirt;
  std::optional<std::string> status_failure;  // why its status could not be read
  bool repeated = false;  // the git directory of a work tree found beside it: judged with that one
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The folder a remote's address names when it is one on this computer: an absolute path, or a
// "file://" address with no host (percent-decoded, as tools write them).
std::optional<fs::path> local_folder(std::string_view url) {
  if (url.starts_with("file://")) {
    url.remove_prefix(7);
    if (!url.starts_with('/')) return std::nullopt;
    std::string decoded;
    for (std::size_t i = 0; i < url.size(); ++i) {
      if (url[i] != '%') {
        decoded += url[i];
        continue;
      }
      const int high = i + 2 < url.size() ? hex_digit(url[i + 1]) : -1;
      const int low = i + 2 < url.size() ? hex_digit(url[i + 2]) : -1;
      if (high < 0 || low < 0) return std::nullopt;
      decoded += static_cast<char>(high * 16 + low);
      i += 2;
    }
    return fs::path(decoded);
  }
  if (url.starts_with('/')) return fs::path(std::string(url));
  return std::nullopt;
}

// Whether the ref `name` is one a fetch setting's destination ("refs/remotes/origin/*",
// "+refs/*:refs/*" for a mirror) names: at most one "*" stands for any text.
bool fetched_into(std::string_view name, std::string_view refspec) {
  if (refspec.starts_with('+')) refspec.remove_prefix(1);
  const auto colon = refspec.find(':');
  if (refspec.starts_with('^') || colon == std::string_view::npos) return false;
  const std::string_view dst = refspec.substr(colon + 1);
  const auto star = dst.find('*');
  if (star == std::string_view::npos) return !dst.empty() && name == dst;
  const std::string_view before = dst.substr(0, star);
  const std::string_view after = dst.substr(star + 1);
  return name.size() > before.size() + after.size() && name.starts_with(before) && name.ends_with(after);
}

// Whether the ref was fetched by its commit's id into a name of its own that ends in that id, as
// Cargo fetches a dependency pinned to a commit (refs/commit/<id>); a branch never counts.
bool fetched_by_id(const ref_files::Ref& ref) {
  if (ref.name.starts_with("refs/heads/")) return false;
  const auto slash = ref.name.rfind('/');
  return std::string_view(ref.name).substr(slash + 1) == ref.oid;
}

// Whether only a fetch writes the ref: a remote-tracking ref, or one that git's background
// maintenance fetches ahead (refs/prefetch).
bool remote_tracking(const ref_files::Ref& ref) {
  return ref.name.starts_with("refs/remotes/") || ref.name.starts_with("refs/prefetch/");
}

// What the repository's own settings say of its remotes: where they fetch from and into.
struct Remotes {
  std::vector<std::string> urls;
  std::vector<std::string> fetches;
};

// The remotes of the settings listing `listing` ("key\nvalue" entries, each ended by a NUL).
Remotes remotes_of(std::string_view listing) {
  Remotes out;
  while (!listing.empty()) {
    const auto end = listing.find('\0');
    const std::string_view entry = listing.substr(0, end);
    listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
    const auto nl = entry.find('\n');
    if (nl == std::string_view::npos) continue;
    const std::string_view key = entry.substr(0, nl);
    if (!key.starts_with("remote.")) continue;
    if (key.ends_with(".url")) out.urls.emplace_back(entry.substr(nl + 1));
    if (key.ends_with(".fetch")) out.fetches.emplace_back(entry.substr(nl + 1));
  }
  return out;
}

// The repository's own settings file as git lists it; empty without one, none when it can't be
// read or is of a kind the listing does not follow.
std::optional<std::string> settings_of(const fs::path& git_dir) {
  const fs::path file = git_dir / "config";
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return errno == ENOENT ? std::optional<std::string>("") : std::nullopt;
  const auto text = core::read_small_file_at(AT_FDCWD, file.c_str(), O_NOFOLLOW);
  if (!text) return std::nullopt;
  return core::git::config_files::listing_of_text(*text);
}

// Sorts what the refs name into what the repository must keep and what its fetches hold. Every
// ref is the user's but those only a fetch writes (remote-tracking refs, refs fetched by their
// commit's id) and those its fetch settings write where the fetch left them: in a mirror
// (`+refs/*:refs/*`) a branch, a tag or any ref counts as fetched while it stands in packed-refs
// as the clone wrote it, or names a commit the last fetch recorded; one rewritten since (pushed
// into the mirror, committed to) is the user's. A tag or branch of the user's that a fetched ref
// holds is settled by the question to git.
void sort_refs(Repository& r, const ref_files::Refs& refs, const Remotes& remotes) {
  const Ids records(refs.fetched.begin(), refs.fetched.end());
  const std::set<std::string_view> packed(refs.packed.begin(), refs.packed.end());
  std::vector<std::string> needs;
  for (const ref_files::Ref& ref : refs.refs) {
    const bool written_by_fetch = std::any_of(remotes.fetches.begin(), remotes.fetches.end(),
                                              [&](const std::string& spec) { return fetched_into(ref.name, spec); });
    const bool fetched = remote_tracking(ref) || fetched_by_id(ref) ||
                         (written_by_fetch && (packed.contains(ref.name) || records.contains(ref.oid)));
    if (fetched) {
      r.held.insert(ref.oid);
    } else {
      needs.push_back(ref.oid);
    }
  }
  if (refs.detached) needs.push_back(*refs.detached);
  r.held.insert(records.begin(), records.end());
  const Ids wanted(needs.begin(), needs.end());
  for (const std::string& id : wanted) {
    if (!r.held.contains(id)) r.unheld.push_back(id);
  }
}

// Whether `path` is `base` or lies below it, component by component.
bool at_or_below(const fs::path& path, const std::vector<std::string>& base) {
  const std::vector<std::string> names = core::path::components(path);
  return names.size() >= base.size() && std::equal(base.begin(), base.end(), names.begin());
}

// The git directory a `.git` file at `dot_git` names when that is a repository of its own inside
// the cache (`cache`, resolved, as components): a submodule's, kept in its superproject's
// `modules`, or one cloned with a separate git directory. None for anything else: a linked
// worktree's folder (it keeps a `commondir`), or a folder elsewhere.
std::optional<fs::path> git_dir_inside(const fs::path& dot_git, const std::vector<std::string>& cache) {
  const auto text = core::read_small_file_at(AT_FDCWD, dot_git.c_str(), O_NOFOLLOW);
  if (!text) return std::nullopt;
  const std::optional<fs::path> named = core::git::porcelain::parse_gitdir_file(*text, dot_git.parent_path());
  if (!named) return std::nullopt;
  auto resolved = core::CanonicalPath::make(*named);
  if (!resolved || !at_or_below(resolved->path(), cache)) return std::nullopt;
  struct stat st {};
  if (::lstat((resolved->path() / "commondir").c_str(), &st) == 0 || errno != ENOENT) return std::nullopt;
  return resolved->path();
}

// The repository at the found folder `folder`: a checkout's `.git` folder (or the repository its
// `.git` file names inside the cache) or the folder itself.
Repository read_repository(const fs::path& folder, const std::vector<std::string>& cache) {
  Repository r;
  r.folder = folder;
  r.git_dir = folder / ".git";
  struct stat st {};
  if (::lstat(r.git_dir.c_str(), &st) != 0) {
    // A bare repository is a git directory itself; a `.git` that can't be examined is left to
    // git, which fails on it too.
    if (errno == ENOENT) r.git_dir = folder;
  } else if (S_ISDIR(st.st_mode)) {
    r.work_tree = folder;
  } else if (auto own = S_ISREG(st.st_mode) ? git_dir_inside(r.git_dir, cache) : std::nullopt) {
    r.git_dir = std::move(*own);
    r.work_tree = folder;
  } else {
    r.kind = Kind::elsewhere;
    return r;
  }
  const std::optional<ref_files::Refs> refs = ref_files::read(r.git_dir);
  const std::optional<std::string> settings = settings_of(r.git_dir);
  if (!refs || !settings) {
    r.kind = Kind::ask_git;
    return r;
  }
  if (refs->linked_worktrees) {
    r.kind = Kind::worktrees;
    return r;
  }
  r.drivers = core::git::config_list::filter_drivers(*settings);
  const Remotes remotes = remotes_of(*settings);
  sort_refs(r, *refs, remotes);
  for (const std::string& url : remotes.urls) {
    if (auto local = local_folder(url)) r.remotes.push_back(std::move(*local));
  }
  return r;
}

using Identity = std::pair<dev_t, ino_t>;

std::optional<Identity> identity_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

// A bare repository found in the cache that is the git directory of a work tree found there
// too (a submodule's outside `modules`, a separate git directory) is judged once, with the work
// tree.
void mark_repeated(std::vector<Repository>& repos) {
  std::set<Identity> behind_work_trees;
  for (const Repository& r : repos) {
    if (!r.work_tree || r.git_dir == *r.work_tree / ".git") continue;
    if (auto id = identity_of(r.git_dir)) behind_work_trees.insert(*id);
  }
  for (Repository& r : repos) {
    if (r.work_tree || behind_work_trees.empty()) continue;
    if (auto id = identity_of(r.git_dir); id && behind_work_trees.contains(*id)) r.repeated = true;
  }
}

// For each clone with commits still unheld and no fetched ref of its own, the found repository
// its remote names (by identity, however the address spells it), and what that one's fetched
// refs hold settles.
void settle_by_origin(std::vector<Repository>& repos) {
  std::map<Identity, std::size_t> git_dirs;
  for (std::size_t i = 0; i < repos.size(); ++i) {
    if (repos[i].kind != Kind::files || repos[i].repeated) continue;
    if (auto id = identity_of(repos[i].git_dir)) git_dirs.emplace(*id, i);
  }
  for (std::size_t i = 0; i < repos.size(); ++i) {
    Repository& r = repos[i];
    if (r.kind != Kind::files || r.repeated || r.unheld.empty() || !r.held.empty()) continue;
    for (const fs::path& remote : r.remotes) {
      auto id = identity_of(remote);
      if (!id || !git_dirs.contains(*id)) id = identity_of(remote / ".git");
      const auto found = id ? git_dirs.find(*id) : git_dirs.end();
      if (found == git_dirs.end() || found->second == i) continue;
      r.origin = found->second;
      break;
    }
    if (!r.origin) continue;
    const Ids& theirs = repos[*r.origin].held;
    std::erase_if(r.unheld, [&](const std::string& id) { return theirs.contains(id); });
  }
}

// The commit a failed walk names as missing ("fatal: bad object <id>"), if it names one.
std::optional<std::string> missing_object(std::string_view said) {
  constexpr std::string_view kBad = "bad object ";
  const auto at = said.find(kBad);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view id = said.substr(at + kBad.size());
  id = id.substr(0, id.find_first_of(" \t\r\n"));
  if (!is_object_id(id)) return std::nullopt;
  return std::string(id);
}

core::CommandSpec rev_list(const fs::path& git_dir) {
  core::CommandSpec spec = core::exec::git(git_dir);
  // The history as it is stored: a replacement could make a commit made here look fetched.
  spec.args({"--no-replace-objects"}).arg("--git-dir=" + git_dir.native()).arg("rev-list");
  spec.timeout = kGitTimeout;
  return spec;
}

// One question to the repository at `place`: which of the commits its `members` must keep does
// none of its fetched refs reach. One walk for all of them; a commit the repository does not
// have is unheld.
class Question {
 public:
  Question(std::vector<Repository>& repos, std::size_t place, std::vector<std::size_t> members)
      : repos_(repos), place_(place), members_(std::move(members)) {
    for (std::size_t m : members_) asked_.insert(repos_[m].unheld.begin(), repos_[m].unheld.end());
    negatives_ = repos_[place_].held;
  }

  void ask() {
    for (std::size_t tries = 0; !asked_.empty(); ++tries) {
      if (tries > kMaxMissing) return fail("more commits than this are missing from it");
      const core::CancellationToken token;
      auto ran = spec().run(token);
      if (!ran) return fail(ran.error().message());
      if (ran->succeeded()) return answer(*ran);
      const std::optional<std::string> missing = missing_object(ran->stderr);
      if (missing && asked_.erase(*missing) != 0) {
        absent_.insert(*missing);
      } else if (!missing || negatives_.erase(*missing) == 0) {
        return fail(core::exec::git_failure(*ran, kGitTimeout));
      }
    }
    keep({});
  }

 private:
  // With one member, the first commit the walk finds answers for it; with more, every commit
  // that none of the fetched refs reaches is listed.
  core::CommandSpec spec() const {
    core::CommandSpec spec = rev_list(repos_[place_].git_dir);
    if (members_.size() == 1) spec.args({"-n", "1"});
    spec.arg("--stdin");
    std::string input;
    for (const std::string& id : asked_) input += id + "\n";
    for (const std::string& id : negatives_) input += "^" + id + "\n";
    spec.stdin = std::move(input);
    return spec;
  }

  void answer(const core::CommandOutput& out) {
    Ids listed;
    std::string_view lines = out.stdout;
    while (!lines.empty()) {
      const auto nl = lines.find('\n');
      listed.emplace(lines.substr(0, nl));
      lines.remove_prefix(nl == std::string_view::npos ? lines.size() : nl + 1);
    }
    // A listing cut short, or a walk of one member that found any commit, keeps all it asked.
    if (out.stdout_truncated || (members_.size() == 1 && !listed.empty())) listed = asked_;
    keep(listed);
  }

  // Each member keeps, of its unheld commits, those listed and those the repository lacks.
  void keep(const Ids& listed) {
    for (std::size_t m : members_) {
      std::erase_if(repos_[m].unheld,
                    [&](const std::string& id) { return !listed.contains(id) && !absent_.contains(id); });
    }
  }

  void fail(std::string why) {
    for (std::size_t m : members_) repos_[m].failure = why;
  }

  std::vector<Repository>& repos_;
  const std::size_t place_;
  const std::vector<std::size_t> members_;
  Ids asked_;
  Ids negatives_;
  Ids absent_;
};

// A repository whose files are not read here: git walks all its refs and HEAD against its
// remote-tracking refs alone.
void ask_whole(Repository& r) {
  core::CommandSpec spec = rev_list(r.git_dir);
  spec.args({"-n", "1", "--all", "--not", "--remotes", "--glob=refs/prefetch/*"});
  const core::CancellationToken token;
  auto ran = spec.run(token);
  if (!ran) {
    r.failure = ran.error().message();
  } else if (!ran->succeeded()) {
    r.failure = core::exec::git_failure(*ran, kGitTimeout);
  } else if (!ran->stdout.empty()) {
    r.unheld.push_back(std::string(core::text::trim(ran->stdout)));
  }
}

// Asks git about what the files left open: the clones made from one store together, in it.
void ask_git(std::vector<Repository>& repos) {
  std::map<std::size_t, std::vector<std::size_t>> places;
  for (std::size_t i = 0; i < repos.size(); ++i) {
    const Repository& r = repos[i];
    if (r.kind == Kind::files && !r.repeated && !r.unheld.empty()) places[r.origin.value_or(i)].push_back(i);
  }
  for (auto& [place, members] : places) Question(repos, place, std::move(members)).ask();
  for (Repository& r : repos) {
    if (r.kind == Kind::ask_git && !r.repeated) ask_whole(r);
  }
}

// The work tree's status, read once: what is modified, staged or untracked, through no filter
// program the repository names and without entering its submodules (each found and read as a
// repository of its own).
void read_status(Repository& r) {
  core::CommandSpec base = core::exec::git(*r.work_tree);
  base.arg("--git-dir=" + r.git_dir.native()).arg("--work-tree=" + r.work_tree->native());
  const core::CancellationToken token;
  auto unfiltered = r.drivers ? core::exec::without_filters(base, *r.drivers, {r.git_dir}, token)
                              : core::exec::without_filters(base, token);
  if (!unfiltered) {
    r.status_failure = unfiltered.error().message();
    return;
  }
  if (!*unfiltered) {
    r.status_failure = "the filter settings could not be listed";
    return;
  }
  core::CommandSpec spec = std::move(**unfiltered);
  spec.args({"status", "--porcelain=v2", "-z", "--untracked-files=normal", "--ignore-submodules=dirty",
             "--no-renames"});
  spec.timeout = kStatusTimeout;
  auto ran = spec.run(token);
  if (!ran) {
    r.status_failure = ran.error().message();
    return;
  }
  if (!ran->succeeded() || ran->stdout_truncated) {
    r.status_failure = ran->succeeded() ? "its status was too long to read" : core::exec::git_failure(*ran, kStatusTimeout);
    return;
  }
  const core::StatusSummary summary = core::git::porcelain::parse_status_v2(ran->stdout);
  r.dirt.modified = summary.modified + summary.conflicted;
  r.dirt.staged = summary.staged;
  r.dirt.untracked = static_cast<std::size_t>(std::count_if(
      summary.untracked.begin(), summary.untracked.end(), [](const fs::path& p) { return p != kCargoMarker; }));
}

// Asks the status of each work tree that nothing else keeps already.
void ask_status(std::vector<Repository>& repos) {
  for (Repository& r : repos) {
    const bool judged = r.kind == Kind::files || r.kind == Kind::ask_git;
    if (r.work_tree && judged && !r.repeated && !r.failure && r.unheld.empty()) read_status(r);
  }
}

void report(Verdict& verdict, const Repository& r) {
  const std::string shown = core::text::display(r.folder);
  switch (r.kind) {
    case Kind::elsewhere:
      verdict.block(ReasonCode::nested_repository, "contains another repository or worktree: " + shown);
      return;
    case Kind::worktrees:
      verdict.block(ReasonCode::nested_repository, "contains a repository that linked worktrees belong to: " + shown);
      return;
    case Kind::files:
    case Kind::ask_git:
      break;
  }
  if (r.repeated) return;
  if (r.failure) {
    verdict.unknown(ReasonCode::missing_evidence, "could not tell whether the repository " + shown +
                                                      " holds commits found nowhere else: " + *r.failure);
    return;
  }
  if (!r.unheld.empty()) {
    verdict.block(ReasonCode::nested_repository,
                  "contains a repository with commits that no remote-tracking branch holds: " + shown);
    return;
  }
  if (r.status_failure) {
    verdict.unknown(ReasonCode::missing_evidence, "could not tell whether the repository " + shown +
                                                      " has changes that are not committed: " + *r.status_failure);
    return;
  }
  if (r.dirt.modified > 0) verdict.block(ReasonCode::modified_files, "contains a repository with modified files: " + shown);
  if (r.dirt.staged > 0) verdict.block(ReasonCode::staged_files, "contains a repository with staged changes: " + shown);
  if (r.dirt.untracked > 0) {
    verdict.block(ReasonCode::untracked_files, "contains a repository with untracked files: " + shown);
  }
}

// The object folder of the repository a known git folder names (its work tree, or a bare
// repository): through its `.git` folder, or the common folder its `.git` file leads to.
std::optional<fs::path> objects_of(const fs::path& known) {
  const fs::path dot_git = known / ".git";
  struct stat st {};
  if (::lstat(dot_git.c_str(), &st) != 0) return errno == ENOENT ? std::optional(known / "objects") : std::nullopt;
  if (S_ISDIR(st.st_mode)) return dot_git / "objects";
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  const auto text = core::read_small_file_at(AT_FDCWD, dot_git.c_str(), O_NOFOLLOW);
  std::optional<fs::path> git_dir = text ? core::git::porcelain::parse_gitdir_file(*text, known) : std::nullopt;
  if (!git_dir) return std::nullopt;
  if (const auto common = core::read_small_file_at(AT_FDCWD, (*git_dir / "commondir").c_str())) {
    const std::string named(core::text::trim(*common));
    if (!named.empty()) git_dir = fs::path(named).is_absolute() ? fs::path(named) : *git_dir / named;
  }
  return *git_dir / "objects";
}

// A line of an alternates file: a path, perhaps in C-style quotes as git writes an odd one.
std::optional<std::string> alternate_path(std::string_view line) {
  if (!line.starts_with('"')) return std::string(line);
  std::string out;
  for (std::size_t i = 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == line.size()) return std::nullopt;
    const char e = line[i];
    if (e >= '0' && e <= '3' && i + 2 < line.size()) {
      out += static_cast<char>(((e - '0') << 6) | ((line[i + 1] - '0') << 3) | (line[i + 2] - '0'));
      i += 2;
      continue;
    }
    static constexpr std::string_view kFrom = "abtnvfr\"\\", kTo = "\a\b\t\n\v\f\r\"\\";
    const auto at = kFrom.find(e);
    if (at == std::string_view::npos) return std::nullopt;
    out += kTo[at];
  }
  return std::nullopt;
}

// Adds each folder the alternates of the object folder `objects` name, resolved, and what those
// borrow in turn, as git follows them.
void follow_alternates(const fs::path& repository, const fs::path& objects, int depth,
                       std::vector<BorrowedObjects>& out, std::set<fs::path>& seen) {
  if (depth >= kMaxAlternateDepth) return;
  const auto text = core::read_small_file_at(AT_FDCWD, (objects / "info/alternates").c_str());
  if (!text) return;
  std::string_view lines = *text;
  while (!lines.empty()) {
    const auto nl = lines.find('\n');
    const std::string line = core::text::trim(lines.substr(0, nl));
    lines.remove_prefix(nl == std::string_view::npos ? lines.size() : nl + 1);
    if (line.empty() || line.starts_with('#')) continue;
    const std::optional<std::string> named = alternate_path(line);
    if (!named || named->empty()) continue;
    const fs::path path = fs::path(*named).is_absolute() ? fs::path(*named) : objects / *named;
    auto resolved = core::CanonicalPath::make(path);
    if (!resolved || !seen.insert(resolved->path()).second) continue;
    out.push_back(BorrowedObjects{repository, resolved->path()});
    follow_alternates(repository, resolved->path(), depth + 1, out, seen);
  }
}

}  // namespace

void check_repositories(Verdict& verdict, const fs::path& cache, const tree::RepositorySearch& found) {
  tree::add_gaps(verdict, found);
  if (found.repositories.size() > kMaxCacheRepositories) {
    verdict.unknown(ReasonCode::incomplete_measurement, "holds more than " + std::to_string(kMaxCacheRepositories) +
                                                            " repositories; they were not checked");
    return;
  }
  if (found.repositories.empty()) return;
  auto resolved = core::CanonicalPath::make(cache);
  const std::vector<std::string> inside = core::path::components(resolved ? resolved->path() : cache);
  std::vector<Repository> repos;
  repos.reserve(found.repositories.size());
  for (const fs::path& folder : found.repositories) repos.push_back(read_repository(folder, inside));
  mark_repeated(repos);
  settle_by_origin(repos);
  ask_git(repos);
  ask_status(repos);
  for (const Repository& r : repos) report(verdict, r);
}

std::vector<BorrowedObjects> read_borrowed_objects(const std::vector<fs::path>& known_git_dirs) {
  std::vector<BorrowedObjects> out;
  for (const fs::path& known : known_git_dirs) {
    const std::optional<fs::path> objects = objects_of(known);
    if (!objects) continue;
    std::set<fs::path> seen;
    follow_alternates(known, *objects, 0, out, seen);
  }
  return out;
}

void check_borrowers(Verdict& verdict, const fs::path& cache, const std::vector<BorrowedObjects>& borrowed) {
  if (borrowed.empty()) return;
  auto resolved = core::CanonicalPath::make(cache);
  const std::vector<std::string> inside = core::path::components(resolved ? resolved->path() : cache);
  std::set<fs::path> named;
  for (const BorrowedObjects& b : borrowed) {
    if (!at_or_below(b.objects, inside)) continue;
    // A repository inside goes together with what it borrows.
    auto repository = core::CanonicalPath::make(b.repository);
    if (at_or_below(repository ? repository->path() : b.repository, inside)) continue;
    if (!named.insert(b.repository).second) continue;
    verdict.block(ReasonCode::nested_repository, "the repository " + core::text::display(b.repository) +
                                                     " borrows objects from here and would break without them: " +
                                                     core::text::display(b.objects));
  }
}

}  // namespace quorvel::safety::cache
