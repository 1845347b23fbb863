/*
 * Decides whether an agent's scratch folder may be cleaned up, gathering reasons in one Verdict.
 * The assessment first checks that the item really lies in a store owned by the user, then checks
 * its contents, then adds notes for the reader. Cheap checks on known facts come before the tree
 * walk, which is skipped once anything has blocked. Because the store and content checks share the
 * verdict, a block from the first also spares the walk.
 */
#include "quorvel/safety/store.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "contents_checks.h"
#include "quorvel/adapters/claude.h"
#include "quorvel/adapters/util.h"
#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/safety/checks.h"
#include "quorvel/safety/scratch_store.h"
#include "quorvel/safety/tree.h"

namespace quorvel::safety {

namespace fs = std::filesystem;
using core::ReasonCode;
using core::ReasonEffect;

namespace contents {

// The size test must come first: std::equal reads as many elements from path as base holds. Equal
// paths count as a match.
bool at_or_below(const std::vector<std::string>& path, const std::vector<std::string>& base) {
  return path.size() >= base.size() && std::equal(base.begin(), base.end(), path.begin());
}

void block_known_git_dirs(const SafetyContext& context, Verdict& verdict, const fs::path& path) {
  const auto base = core::path::components(path);
  for (const auto& dir : context.known_git_dirs) {
    // Matches repositories inside the folder as well as the folder itself, but not one that merely
    // encloses it.
    if (!at_or_below(core::path::components(dir), base)) continue;
    struct stat st {};
    // The list may be older than the disk, so an entry that is gone no longer blocks. lstat still
    // finds a link whose target is missing.
    if (::lstat(dir.c_str(), &st) != 0) continue;
    verdict.block(ReasonCode::contains_worktree,
                  "contains a git repository or worktree; remove it through git first: " + core::text::display(dir));
  }
}

bool already_blocked(const Verdict& verdict) {
  return std::any_of(verdict.reasons.begin(), verdict.reasons.end(),
                     [](const core::Reason& r) { return r.effect == ReasonEffect::block; });
}

void not_inspected(Verdict& verdict) {
  verdict.info(ReasonCode::missing_evidence, "contents not inspected: it is already blocked");
}

}  // namespace contents

namespace store {

namespace {

// The first unverified agent whose data holds `path`.
const adapters::UnverifiedAgent* unverified_owner(const SafetyContext& context, const fs::path& path) {
  // Order matters when paths overlap: the earliest agent in the list is the one named in the
  // verdict.
  for (const auto& agent : context.unverified) {
    for (const auto& p : agent.paths) {
      if (adapters::util::path_within(path, p)) return &agent;
    }
  }
  return nullptr;
}

// Matches the exact folder only, so a repository nested inside a known one is still reported by
// the walk.
bool is_known(const SafetyContext& context, const fs::path& dir) {
  const auto components = core::path::components(dir);
  return std::any_of(context.known_git_dirs.begin(), context.known_git_dirs.end(),
                     [&](const fs::path& known) { return core::path::components(known) == components; });
}

void add_walk_findings(const SafetyContext& context, Verdict& verdict, const fs::path& path) {
  const TreeFacts facts = tree::inspect_tree(path);
  for (const auto& dir : facts.git_dirs) {
    if (is_known(context, dir)) continue;
    verdict.block(ReasonCode::contains_worktree, "contains git data not seen by discovery: " + core::text::display(dir));
  }
  // The walk records a mount but doesn't enter it, so nothing else here speaks for what it holds.
  for (const auto& mount : facts.mounts) {
    verdict.block(ReasonCode::contains_links, "a volume is mounted inside: " + core::text::display(mount));
  }
  for (const auto& v : facts.valuable) {
    verdict.review(ReasonCode::valuable_files, core::text::display(v.path) + " looks like " + v.reason);
  }
  // Truncated means the walk hit its entry limit. Either way, finding nothing wrong doesn't show
  // that the folder is harmless to remove, so the verdict has to say so.
  if (facts.errors > 0 || facts.truncated) {
    verdict.unknown(ReasonCode::incomplete_measurement, "parts of the folder could not be read");
  }
  // The newest time comes from the entries, not from the starting folder itself, so an empty
  // folder has none and gets no reason here.
  if (facts.newest_ms && context.now_ms - *facts.newest_ms < context.recent_change_ms) {
    // A time in the future is a change just now, not a negative age.
    const std::int64_t age = std::max<std::int64_t>(0, context.now_ms - *facts.newest_ms);
    std::int64_t until = 0;
    // A file time near the top of the range would wrap to a past moment and unlock at once; the
    // sum is held at the maximum instead.
    if (__builtin_add_overflow(*facts.newest_ms, context.recent_change_ms, &until)) {
      until = std::numeric_limits<std::int64_t>::max();
    }
    // Whole hours, rounded down: an age of 5,400,000 ms reads as "1 hours ago". The unlock is the
    // moment the newest change leaves the recent window.
    verdict.reasons.push_back(core::Reason{ReasonCode::recently_modified, ReasonEffect::review,
                                           "changed " + std::to_string(age / 3'600'000) +
                                               " hours ago; it may still be needed",
                                           core::Unlock::time_passes(until)});
  }
}

constexpr std::array<std::string_view, 7> kImageExtensions = {"png", "jpg", "jpeg", "gif", "webp", "heic", "tiff"};

// Regular files (by their own metadata) with an image extension in the folder "images".
std::size_t pasted_images(const fs::path& scratch) {
  std::size_t count = 0;
  std::error_code ec;
  fs::directory_iterator it(scratch / "images", ec);
  // A missing or unreadable "images" folder gives zero, and an error partway ends the loop with
  // the count so far. That is enough for a note that blocks nothing.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // is_regular_file follows links, so the second test is what keeps out a link to an image.
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    const std::string ext = it->path().extension().string();
    // The extension includes its dot: ".PNG" becomes "png" below, while "" and "." have nothing to
    // compare.
    if (ext.size() < 2) continue;
    const std::string lower = core::text::ascii_lower(std::string_view(ext).substr(1));
    if (std::find(kImageExtensions.begin(), kImageExtensions.end(), lower) != kImageExtensions.end()) ++count;
  }
  return count;
}

fs::path real_or_given(const fs::path& path) {
  auto c = core::CanonicalPath::make(path);
  return c ? c->path() : path;
}

// Blocks an item reached through a link out of its store: the store's real folder must hold the
// item's real folder.
void check_real_folder(Verdict& verdict, const fs::path& path, const fs::path& store, int store_fd) {
  auto item = core::CanonicalPath::make(path);
  if (!item) return;  // gone: the content check says so
  const fs::path real_store = real_or_given(store);
  struct stat opened {};
  struct stat now {};
  // Compares the folder held open with the one now at the real path. A mismatch means the store
  // was swapped between the two looks, so the comparison below would be against the wrong folder.
  // The open descriptor keeps its inode number from being reused meanwhile.
  if (::fstat(store_fd, &opened) != 0 || ::stat(real_store.c_str(), &now) != 0 || opened.st_dev != now.st_dev ||
      opened.st_ino != now.st_ino) {
    verdict.unknown(ReasonCode::changed_since_scan, "its scratch store " + core::text::display(store) +
                                                        " changed while it was checked");
    return;
  }
  const auto inside = core::path::components(item->path());
  const auto base = core::path::components(real_store);
  // Strictly longer, so the store itself doesn't pass as an item in it. With a store at /tmp/s,
  // /tmp/s/a passes, while /tmp/s and /tmp/s2/a are blocked.
  if (inside.size() > base.size() && contents::at_or_below(inside, base)) return;
  verdict.block(ReasonCode::is_link, "reached through a link: its real folder " + core::text::display(item->path()) +
                                         " lies outside the scratch store " + core::text::display(real_store));
}

// An item counts only inside a store of the user's own: a store's name in a shared temporary
// folder can be made first by anyone, and pointed anywhere.
void check_store(const SafetyContext& context, Verdict& verdict, const fs::path& path,
                 const std::optional<fs::path>& store) {
  if (!store) {
    verdict.block(ReasonCode::out_of_scope, "lies in no agent's scratch store");
    return;
  }
  // Must outlive the call to check_real_folder, which uses its descriptor.
  const ScratchStore opened = open_scratch_store(*store, context.activity.context().uid);
  const std::string named = "its scratch store " + core::text::display(*store) + " ";
  switch (opened.state) {
    case ScratchStore::State::folder: return check_real_folder(verdict, path, *store, opened.fd.get());
    case ScratchStore::State::absent: return;  // the item is gone with it: the content check says so
    case ScratchStore::State::link: return verdict.block(ReasonCode::is_link, named + "is a link to another location");
    case ScratchStore::State::foreign: return verdict.block(ReasonCode::out_of_scope, named + refusal_text(opened));
    case ScratchStore::State::unreadable:
      return verdict.unknown(ReasonCode::missing_evidence, named + refusal_text(opened));
  }
}

}  // namespace

void check_contents(const SafetyContext& context, Verdict& verdict, const fs::path& path) {
  // Links are resolved once, so that the later checks all look at the same real folder. If that
  // fails, the path is used as given.
  fs::path resolved = path;
  if (auto c = core::CanonicalPath::make(path)) resolved = c->path();

  check_boundaries(context, verdict, resolved);

  const adapters::UnverifiedAgent* owner = unverified_owner(context, resolved);
  // On macOS /tmp resolves to /private/tmp, while an agent's paths may use the short form.
  // Dropping 8 characters keeps the second slash: /private/tmp/x becomes /tmp/x.
  if (!owner && resolved.native().starts_with("/private/")) {
    owner = unverified_owner(context, fs::path(resolved.native().substr(8)));
  }
  if (owner) {
    verdict.unknown(ReasonCode::unverified_format,
                    owner->agent.display_name() + "'s data format isn't verified for this version; Quorvel only reads it");
  }

  struct stat st {};
  // Also covers an item that vanished along with its store, for which check_store adds no reason.
  if (::stat(resolved.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    verdict.unknown(ReasonCode::missing_evidence, "folder not found");
    return;
  }
  contents::block_known_git_dirs(context, verdict, resolved);
  check_activity(context, verdict, resolved, false);
  // Must follow the boundary, repository and activity checks, whose blocks make the costly walk
  // pointless.
  if (contents::already_blocked(verdict)) {
    contents::not_inspected(verdict);
    return;
  }
  add_walk_findings(context, verdict, resolved);
}

core::Assessment assess_scratch_cleanup(const SafetyContext& context, const fs::path& path,
                                        const std::optional<fs::path>& store) {
  Verdict verdict(path, core::OperationKind::clean_artifact);
  check_store(context, verdict, path, store);
  check_contents(context, verdict, path);
  if (auto note = adapters::ClaudeCode::desktop_session_note(context.activity.context(), path)) {
    verdict.info(ReasonCode::agent_managed, std::move(*note));
  }
  const std::size_t images = pasted_images(path);
  if (images == 1) {
    verdict.info(ReasonCode::agent_managed, "holds 1 pasted image; it won't show if you resume the session");
  } else if (images > 1) {
    verdict.info(ReasonCode::agent_managed, "holds " + std::to_string(images) +
                                                " pasted images; they won't show if you resume the session");
  }
  // Finishing consumes the verdict, so every reason has to be added before this.
  return std::move(verdict).finish(context.now_ms);
}

}  // namespace store
}  // namespace quorvel::safety
