/*
 * Judges whether the folder of an agent that is gone may be cleaned up, gathering reasons in one
 * verdict. Checks on the path and its surroundings come first; a missing path, a link or a
 * non-folder ends the assessment at once. A block found by then skips the walk through the tree.
 * Otherwise the walk's findings and the shared bytes are added, and a review reason closes the
 * list, so a cleanup that gets this far is put to the user.
 */
#include "quorvel/safety/leftover.h"

#include <algorithm>
#include <string>

#include "contents_checks.h"
#include "quorvel/core/fs_identity.h"
#include "quorvel/core/platform_words.h"
#include "quorvel/core/text.h"
#include "quorvel/safety/checks.h"
#include "quorvel/safety/tree.h"
#include "quorvel/safety/verdict.h"

namespace quorvel::safety::leftover {

namespace fs = std::filesystem;
using core::ReasonCode;

namespace {

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += texts[i];
  }
  return out;
}

// Turns one walk of the tree into reasons. Linked repositories and mounts block, valuable files
// ask for review, and repositories wholly inside the folder are only mentioned, since they go with
// it.
void add_walk_findings(Verdict& verdict, const fs::path& path) {
  const TreeFacts facts = tree::inspect_tree(path);
  for (const auto& dir : facts.git_links) {
    verdict.block(ReasonCode::contains_worktree,
                  "contains a git repository or worktree; remove it through git first: " + core::text::display(dir));
  }
  // Counts the git folders that are not already blocked as links. With git_dirs {a, b, c} and
  // git_links {b}, `own` is 2.
  const auto own = std::count_if(facts.git_dirs.begin(), facts.git_dirs.end(), [&](const fs::path& dir) {
    return std::find(facts.git_links.begin(), facts.git_links.end(), dir) == facts.git_links.end();
  });
  if (own == 1) {
    verdict.info(ReasonCode::nested_repository, "holds 1 git repository of its own (a snapshot); it goes too");
  } else if (own > 1) {
    verdict.info(ReasonCode::nested_repository,
                 "holds " + std::to_string(own) + " git repositories of its own (snapshots); they go too");
  }
  for (const auto& mount : facts.mounts) {
    verdict.block(ReasonCode::contains_links, "a volume is mounted inside: " + core::text::display(mount));
  }
  if (facts.valuable.size() == 1) {
    verdict.review(ReasonCode::valuable_files,
                   "holds 1 file that looks valuable: " + core::text::display(facts.valuable[0].path));
  } else if (facts.valuable.size() > 1) {
    verdict.review(ReasonCode::valuable_files, "holds " + std::to_string(facts.valuable.size()) +
                                                   " files that look valuable, such as " +
                                                   core::text::display(facts.valuable[0].path));
  }
  // The findings above may then be incomplete. They stay in the verdict, with this doubt added
  // beside them.
  if (facts.errors > 0 || facts.truncated) {
    verdict.unknown(ReasonCode::incomplete_measurement, "parts of the folder could not be read");
  }
}

}  // namespace

core::Assessment assess_leftover_cleanup(const SafetyContext& context, const adapters::Leftover& leftover,
                                         const core::SizeReport* size) {
  Verdict verdict(leftover.path, core::OperationKind::clean_artifact);
  // Moves the verdict out, so each path calls it once and returns straight away.
  auto finish = [&] { return std::move(verdict).finish(context.now_ms); };

  check_boundaries(context, verdict, leftover.path);
  const auto identity = core::fs_identity::identify(leftover.path);
  if (!identity) {
    verdict.unknown(ReasonCode::missing_evidence, "folder not found");
    return finish();
  }
  // Tested before the folder check, which would otherwise report a link as "is not a folder".
  if (identity->kind == core::FileKind::Symlink) {
    verdict.block(ReasonCode::is_link, "is a link to another location");
    return finish();
  }
  if (identity->kind != core::FileKind::Directory) {
    verdict.block(ReasonCode::unexpected_contents, "is not a folder");
    return finish();
  }
  contents::block_known_git_dirs(context, verdict, leftover.path);
  check_activity(context, verdict, leftover.path, false);
  // A block already settles the outcome, so the walk, which may be long, is skipped.
  if (contents::already_blocked(verdict)) {
    contents::not_inspected(verdict);
    return finish();
  }
  add_walk_findings(verdict, leftover.path);
  // A null `size` means no measurement, and nothing is said. The division rounds down: 2,500,000
  // bytes read as "2 MB", and less than a million as "0 MB".
  if (size && size->externally_linked_bytes > 0) {
    verdict.info(ReasonCode::contains_links, std::to_string(size->externally_linked_bytes / 1'000'000) +
                                                 " MB is shared with files elsewhere and would not be freed");
  }
  const std::string agent = leftover.agent.display_name();
  verdict.review(ReasonCode::agent_gone,
                 agent + " isn't on " QUORVEL_THIS_COMPUTER " any more; everything it kept here goes too");
  verdict.info(ReasonCode::agent_gone, "looked for " + joined(leftover.looked_for) + " and found none");
  return finish();
}

}  // namespace quorvel::safety::leftover
