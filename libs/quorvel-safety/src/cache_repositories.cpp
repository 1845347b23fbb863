// Judging the repositories inside a cache folder: each read from its own files, settled where a
// fetched ref names the commits it must keep, and the rest asked of git, once per repository
// asked.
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
#include "quorvel/core/git/history.h"
#include "quorvel/core/git/ref_files.h"
#include "quorvel/core/small_file.h"
#include "quorvel/core/text.h"

namespace quorvel::safety::cache {

namespace fs = std::filesystem;
namespace ref_files = core::git::ref_files;
using core::git::history::is_object_id;

namespace {

constexpr std::chrono::seconds kGitTimeout{30};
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

// One found repository and what is known of the commits it must keep.
struct Repository {
  fs::path folder;  // as the search found it
  fs::path git_dir;
  Kind kind = Kind::files;
  // Commits its branches, stash or detached HEAD name that no fetched ref is known to hold yet.
  std::vector<std::string> unheld;
  Ids held;                            // the commits its fetched refs and fetch records name
  std::vector<fs::path> remotes;       // the local folders its remotes' addresses name
  std::optional<std::size_t> origin;   // the found repository one of those is
  std::optional<std::string> failure;  // why git could not answer for it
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

// Sorts what the refs name into what the repository must keep and what its fetches hold.
void sort_refs(Repository& r, const ref_files::Refs& refs, const Remotes& remotes) {
  std::vector<std::string> needs;
  for (const ref_files::Ref& ref : refs.refs) {
    const bool fetched = ref.name.starts_with("refs/remotes/") || fetched_by_id(ref) ||
                         std::any_of(remotes.fetches.begin(), remotes.fetches.end(),
                                     [&](const std::string& spec) { return fetched_into(ref.name, spec); });
    if (fetched) {
      r.held.insert(ref.oid);
    } else if (ref.name.starts_with("refs/heads/") || ref.name == "refs/stash") {
      needs.push_back(ref.oid);
    }
  }
  if (refs.detached) needs.push_back(*refs.detached);
  r.held.insert(refs.fetched.begin(), refs.fetched.end());
  const Ids wanted(needs.begin(), needs.end());
  for (const std::string& id : wanted) {
    if (!r.held.contains(id)) r.unheld.push_back(id);
  }
}

// The repository at the found folder `folder`: a checkout's `.git` folder or the folder itself.
Repository read_repository(const fs::path& folder) {
  Repository r;
  r.folder = folder;
  r.git_dir = folder / ".git";
  struct stat st {};
  if (::lstat(r.git_dir.c_str(), &st) != 0) {
    // A bare repository is a git directory itself; a `.git` that can't be examined is left to
    // git, which fails on it too.
    if (errno == ENOENT) r.git_dir = folder;
  } else if (!S_ISDIR(st.st_mode)) {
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

// For each clone with commits still unheld and no fetched ref of its own, the found repository
// its remote names (by identity, however the address spells it), and what that one's fetched
// refs hold settles.
void settle_by_origin(std::vector<Repository>& repos) {
  std::map<Identity, std::size_t> git_dirs;
  for (std::size_t i = 0; i < repos.size(); ++i) {
    if (repos[i].kind != Kind::files) continue;
    if (auto id = identity_of(repos[i].git_dir)) git_dirs.emplace(*id, i);
  }
  for (std::size_t i = 0; i < repos.size(); ++i) {
    Repository& r = repos[i];
    if (r.kind != Kind::files || r.unheld.empty() || !r.held.empty()) continue;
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

// A repository whose files are not read here: git walks its branches, stash and HEAD against its
// remote-tracking refs alone.
void ask_whole(Repository& r) {
  core::CommandSpec spec = rev_list(r.git_dir);
  spec.args({"-n", "1", "--ignore-missing", "HEAD", "--branches", "refs/stash", "--not", "--remotes"});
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
    if (repos[i].kind == Kind::files && !repos[i].unheld.empty()) places[repos[i].origin.value_or(i)].push_back(i);
  }
  for (auto& [place, members] : places) Question(repos, place, std::move(members)).ask();
  for (Repository& r : repos) {
    if (r.kind == Kind::ask_git) ask_whole(r);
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
  if (r.failure) {
    verdict.unknown(ReasonCode::missing_evidence, "could not tell whether the repository " + shown +
                                                      " holds commits found nowhere else: " + *r.failure);
  } else if (!r.unheld.empty()) {
    verdict.block(ReasonCode::nested_repository,
                  "contains a repository with commits that no remote-tracking branch holds: " + shown);
  }
}

}  // namespace

void check_repositories(Verdict& verdict, const tree::RepositorySearch& found) {
  tree::add_gaps(verdict, found);
  if (found.repositories.size() > kMaxCacheRepositories) {
    verdict.unknown(ReasonCode::incomplete_measurement, "holds more than " + std::to_string(kMaxCacheRepositories) +
                                                            " repositories; they were not checked");
    return;
  }
  std::vector<Repository> repos;
  repos.reserve(found.repositories.size());
  for (const fs::path& folder : found.repositories) repos.push_back(read_repository(folder));
  settle_by_origin(repos);
  ask_git(repos);
  for (const Repository& r : repos) report(verdict, r);
}

}  // namespace quorvel::safety::cache
