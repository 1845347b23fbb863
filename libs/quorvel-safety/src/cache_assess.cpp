// Judging one found cache folder just before it may move to the Trash: every fact the catalogue
// states about it is checked again on disk.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "cache_internal.h"
#include "cache_repositories.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/fs_identity.h"
#include "quorvel/core/path.h"
#include "quorvel/core/platform_words.h"
#include "quorvel/core/process.h"
#include "quorvel/core/text.h"
#include "quorvel/safety/cache.h"
#include "quorvel/safety/checks.h"
#include "quorvel/safety/repository_search.h"
#include "quorvel/safety/version_rule.h"

namespace quorvel::safety::cache {

namespace fs = std::filesystem;

namespace {

using core::FileKind;
using core::ReasonCode;
using core::ReasonEffect;

std::string shown(const fs::path& p) { return core::text::display(p); }

ReasonEffect hold_effect(const Hold& hold) { return hold.block ? ReasonEffect::block : ReasonEffect::review; }

// Whether `path` (given relative to a top-level root) lies at or under `base`, by components.
bool at_or_under(const std::vector<std::string>& path, const std::vector<std::string>& base) {
  return path.size() >= base.size() && std::equal(base.begin(), base.end(), path.begin());
}

// The first folder from the path's parent up to the entry's root that is not a folder, walking
// by components so that a trailing separator does not count as a level.
std::optional<fs::path> broken_ancestor(const Places& places, const CacheMatch& match, const fs::path& path) {
  const std::vector<std::string> comps = parts(path);
  const std::size_t root = parts(places.root_of(match.top->pattern)).size();
  for (std::size_t n = comps.size() - 1; n >= root && n > 0; --n) {
    fs::path p;
    for (std::size_t i = 0; i < n; ++i) p /= comps[i];
    auto id = core::fs_identity::identify(p);
    if (!id || id->kind != FileKind::Directory) return p;
  }
  return std::nullopt;
}

// `path` rebuilt from its components: no trailing, repeated or "." separators left.
fs::path plain_name(const fs::path& path) {
  fs::path plain;
  for (const std::string& part : core::path::components(path)) plain /= part;
  return plain;
}

// Adds the version rule's answer; false when it ends the assessment.
bool check_version(const SafetyContext& context, const Places& places, const CacheSpec& entry, const fs::path& path,
                   Verdict& verdict) {
  auto use = context.version_use([&]() -> std::shared_ptr<const VersionCheck> {
    if (!context.read_versions) return nullptr;
    return context.read_versions(places.home, context.known_git_dirs, context.now_ms);
  });
  if (!use) {
    verdict.unknown(ReasonCode::missing_evidence, "which versions are still in use could not be read");
    return false;
  }
  VersionStatus status = use->status(*entry.version_kind, entry.version_manager, path);
  if (auto* in_use = std::get_if<VersionStatus::InUse>(&status.value)) {
    verdict.block(ReasonCode::protected_, std::move(in_use->text));
    return false;
  }
  if (auto* unknown = std::get_if<VersionStatus::Unknown>(&status.value)) {
    verdict.unknown(ReasonCode::missing_evidence, std::move(unknown->text));
    return false;
  }
  for (std::string& note : std::get<VersionStatus::Free>(status.value).notes) {
    verdict.review(ReasonCode::missing_evidence, std::move(note));
  }
  return true;
}

enum class HoldState { absent, present, unreadable };

// A hold path is present as a file or as a folder with at least one entry. Links and empty
// folders are absent; anything that can't be examined or listed, other than a missing path,
// can't be ruled out.
HoldState hold_state(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT ? HoldState::absent : HoldState::unreadable;
  if (S_ISLNK(st.st_mode)) return HoldState::absent;
  if (!S_ISDIR(st.st_mode)) return HoldState::present;
  core::Fd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return HoldState::unreadable;
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return HoldState::unreadable;
  fd.release();
  HoldState state = HoldState::absent;
  while (true) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) state = HoldState::unreadable;
      break;
    }
    std::string_view name = e->d_name;
    if (name != "." && name != "..") {
      state = HoldState::present;
      break;
    }
  }
  ::closedir(dir);
  return state;
}

void check_exists_holds(const CacheSpec& entry, const fs::path& path, Verdict& verdict) {
  for (const Hold& hold : entry.holds) {
    if (hold.kind != HoldKind::Exists) continue;
    switch (hold_state(path / hold.path)) {
      case HoldState::absent:
        break;
      case HoldState::present:
        verdict.add(ReasonCode::valuable_files, hold_effect(hold), hold.detail);
        break;
      case HoldState::unreadable:
        verdict.unknown(ReasonCode::missing_evidence, std::string(hold.path) + " could not be read");
        break;
    }
  }
}

bool has_name_hold(const CacheSpec& entry) {
  return std::any_of(entry.holds.begin(), entry.holds.end(), [](const Hold& h) { return h.kind == HoldKind::FileName; });
}

// Adds what the walk found; false when it ends the assessment.
bool check_contents(const CacheSpec& entry, const fs::path& path, Verdict& verdict) {
  if (!entry.scan_contents && !has_name_hold(entry)) return true;
  Contents found = walk_contents(path, entry);
  switch (found.outcome) {
    case Contents::Outcome::unreadable:
      verdict.unknown(ReasonCode::incomplete_measurement,
                      "parts of the folder could not be checked for keys and certificates");
      return false;
    case Contents::Outcome::key_file:
      verdict.block(ReasonCode::valuable_files, "has a file that looks like a key, certificate or keystore: " +
                                                    core::text::lossy(found.key_file));
      return false;
    case Contents::Outcome::complete:
      break;
  }
  for (std::size_t i = 0; i < entry.holds.size(); ++i) {
    if (found.met[i]) verdict.add(ReasonCode::valuable_files, hold_effect(entry.holds[i]), entry.holds[i].detail);
  }
  return true;
}

void check_processes(const SafetyContext& context, const CacheSpec& entry, Verdict& verdict) {
  if (entry.processes.empty()) return;
  for (const auto& [pid, process] : context.activity.table().processes()) {
    if (!process.executable) continue;
    std::string exe = process.executable->filename().string();
    for (std::string_view name : entry.processes) {
      if (exe != name) continue;
      verdict.reasons.push_back(core::Reason{ReasonCode::active_process, ReasonEffect::block,
                                             std::string(name) + " (" + std::to_string(pid) + ") is running and uses it",
                                             core::Unlock::process_exits(pid, std::string(name))});
      break;
    }
  }
}

void check_measurement(const core::SizeReport& m, Verdict& verdict) {
  for (const fs::path& mount : m.mount_points) {
    verdict.block(ReasonCode::contains_links, "a volume is mounted inside: " + shown(mount));
  }
  if (m.issue_count > 0) verdict.unknown(ReasonCode::incomplete_measurement, "parts of the folder could not be read");
  if (m.externally_linked_bytes > 0) {
    verdict.info(ReasonCode::contains_links, std::to_string(m.externally_linked_bytes / 1'000'000) +
                                                 " MB is shared with files elsewhere and would not be freed");
  }
}

bool blocked(const Verdict& verdict) {
  return std::any_of(verdict.reasons.begin(), verdict.reasons.end(),
                     [](const core::Reason& r) { return r.effect == ReasonEffect::block; });
}

// The repositories inside the cache folder: from what the measuring walk noted when it can stand
// for a search of exactly this folder, else from a search; listed one past the most checked, so
// a cache holding more is told apart.
tree::RepositorySearch repositories_in(const fs::path& path, const core::SizeReport* measurement,
                                       const core::size::RepositoryFindings* findings) {
  constexpr std::size_t kListed = kMaxCacheRepositories + 1;
  constexpr auto kInside = tree::WorkTrees::searched;
  std::optional<tree::RepositorySearch> noted;
  if (measurement && findings) {
    noted = tree::measured_repositories(*measurement, *findings, path, tree::kMaxSearchDepth, kListed, kInside);
  }
  return noted ? std::move(*noted) : tree::find_repositories(path, tree::kMaxSearchDepth, kListed, kInside);
}

// What may be lost with the folder in git's keeping: repositories elsewhere borrowing objects from
// it, and the repositories inside it.
void check_git(const SafetyContext& context, const fs::path& path, const core::SizeReport* measurement,
               const core::size::RepositoryFindings* findings, Verdict& verdict) {
  const auto borrowed = context.borrowed_objects([&] { return read_borrowed_objects(context.known_git_dirs); });
  check_borrowers(verdict, path, *borrowed);
  if (!blocked(verdict)) check_repositories(verdict, path, repositories_in(path, measurement, findings));
}

// Whether every reason so far is information alone.
bool only_information(const Verdict& verdict) {
  return std::all_of(verdict.reasons.begin(), verdict.reasons.end(),
                     [](const core::Reason& r) { return r.effect == ReasonEffect::info; });
}

// The entry with children whose own folder is exactly `path`, first in catalogue order.
const CacheSpec* group_at(const Places& places, const fs::path& path) {
  const std::vector<std::string> wanted = parts(path);
  for (const CacheSpec& top : catalogue()) {
    if (top.pattern == kNowhere) continue;
    if (top.has_children() && parts(places.root_of(top.pattern)) == wanted) return &top;
  }
  return nullptr;
}

}  // namespace

void check_scripts(Verdict& verdict, const fs::path& path) {
  core::SnapshotOptions options;
  options.with_args = true;
  const core::ProcessTable table = core::ProcessTable::snapshot(options);
  const std::vector<std::string> base = parts(path);
  const auto self = static_cast<std::uint32_t>(::getpid());
  for (const auto& [pid, process] : table.processes()) {
    if (pid == self) continue;
    const std::size_t n = std::min<std::size_t>(process.args.size(), 4);
    for (std::size_t i = 0; i < n; ++i) {
      if (process.args[i].empty() || !at_or_under(parts(process.args[i]), base)) continue;
      verdict.block(ReasonCode::active_process, process.name + " (" + std::to_string(pid) + ") runs a script from here");
      break;
    }
  }
}

Assessment assess_cache_cleanup(const SafetyContext& context, const fs::path& home, const fs::path& path,
                                const core::SizeReport* measurement, const core::size::RepositoryFindings* findings) {
  return assess_cache_cleanup(context, Places::of(home), path, measurement, findings);
}

Assessment assess_cache_cleanup(const SafetyContext& context, const Places& places, const fs::path& given,
                                const core::SizeReport* measurement, const core::size::RepositoryFindings* findings) {
  Verdict verdict(given, core::OperationKind::clean_artifact);
  auto finish = [&] { return std::move(verdict).finish(context.now_ms); };
  // Judged by its plain name: with a trailing "/" a link would be followed to its folder and
  // pass for the cache itself.
  const fs::path path = plain_name(given);

  check_boundaries(context, verdict, path);

  std::optional<CacheMatch> match = lookup(places, path);
  if (!match) {
    if (const CacheSpec* group = group_at(places, path)) {
      verdict.block(ReasonCode::unexpected_contents, std::string(group->name) +
                                                         " are cleaned folder by folder: this folder also holds "
                                                         "files that are not cache");
    } else {
      verdict.block(ReasonCode::unsupported_artifact, "not on the list of caches Quorvel knows how to clean");
    }
    return finish();
  }
  const CacheSpec& top = *match->top;
  const CacheSpec& entry = *match->entry;

  if (&top != &entry) {
    if (auto broken = broken_ancestor(places, *match, path)) {
      verdict.block(ReasonCode::is_link, shown(*broken) + " is a link or not a folder");
      return finish();
    }
  }

  auto self = core::fs_identity::identify(path);
  if (!self) {
    verdict.unknown(ReasonCode::missing_evidence, "could not be read");
    return finish();
  }
  if (self->kind == FileKind::Symlink) {
    verdict.block(ReasonCode::is_link, "is a link to another location");
    return finish();
  }
  if (self->kind != FileKind::Directory) {
    verdict.block(ReasonCode::unexpected_contents, "is not a folder");
    return finish();
  }

  if (entry.version_kind && !check_version(context, places, entry, path, verdict)) return finish();

  if (needs_owner(top) && !owned_by(path, core::process::current_uid())) {
    verdict.block(ReasonCode::protected_, "belongs to another user of " QUORVEL_THIS_COMPUTER);
    return finish();
  }

  check_exists_holds(entry, path, verdict);
  if (!check_contents(entry, path, verdict)) return finish();

  check_activity(context, verdict, path, false);
  check_processes(context, entry, verdict);
  if (entry.scripts || top.scripts) check_scripts(verdict, path);
  if (entry.note) verdict.review(ReasonCode::costly_to_rebuild, std::string(*entry.note));
  if (measurement) check_measurement(*measurement, verdict);
  if (!blocked(verdict)) check_git(context, path, measurement, findings, verdict);
  // The rebuild text stands for every check passing: a cache that is to be kept or looked at
  // first does not also say so.
  if (only_information(verdict)) verdict.info(ReasonCode::all_checks_passed, "regenerable: " + std::string(entry.rebuild));
  return finish();
}

}  // namespace quorvel::safety::cache
