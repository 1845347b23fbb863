/*
 * Builds the entries of one repository: the size of its .git folder, branches that may be deleted,
 * and LFS files that may be pruned. discover runs these three parts in turn, and a part adds
 * nothing when git fails or a fact it needs can't be established. Branches pass from the listing
 * through the worktree check to judge_branch, and then become an offered or a merely shown entry.
 * Nothing is deleted here: an entry carries an action together with the commit or size it was
 * judged by. Branch names stay raw bytes until they are shown.
 */
#include <sys/stat.h>

#include <charconv>
#include <set>

#include "quorvel/core/git/merged.h"
#include "quorvel/core/path.h"
#include "quorvel/core/size.h"
#include "quorvel/core/text.h"
#include "quorvel/core/time.h"
#include "quorvel/tools/git.h"
#include "quorvel/tools/runner.h"
#include "quorvel/tools/values.h"
#include "quorvel/safety/verdict.h"

namespace quorvel::tools::git {

namespace {

using core::ReasonCode;
namespace fs = std::filesystem;

// 24 x 60 x 60 x 1000 milliseconds.
constexpr std::int64_t kDayMs = 86'400'000;
// An unmerged branch is considered by judge_branch only if its name begins with one of these.
constexpr std::string_view kAgentPrefixes[] = {"claude/", "worktree-agent-"};

// Runs git from the program folders as `git` describes; its whole output for status 0 in time.
std::optional<core::CommandOutput> run_git(const fs::path& repo, const std::vector<std::string>& args,
                                           const core::CancellationToken& token) {
  auto found = program("git");
  if (!found) return std::nullopt;
  auto spec = core::exec::git(repo).args(args);
  spec.program = found->native();
  spec.timeout = limits().run;
  spec.max_output = kToolOutputCap;
  auto out = spec.run(token);
  if (!out || !out->succeeded()) return std::nullopt;
  return std::move(*out);
}

bool is_real_dir(const fs::path& p) {
  struct stat st {};
  // lstat does not follow a link, so a linked folder is not a real one. Neither is the .git file
  // that a linked worktree has in place of a folder.
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder size as `tools::measure` counts it; none when it can't be measured.
std::optional<std::uint64_t> measured(const fs::path& folder, const core::CancellationToken& token) {
  auto report = core::size::measure(folder, token);
  if (!report) return std::nullopt;
  std::uint64_t bytes = report->allocated_bytes;
  // Each subtraction takes at most what is left, since the values are unsigned and would wrap: 100
  // allocated with 80 linked elsewhere leaves 20, and 50 shared by clones then leaves 0.
  bytes -= std::min(bytes, report->externally_linked_bytes);
  bytes -= std::min(bytes, report->clone_shared_bytes);
  return bytes;
}

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto value = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Values fill the "{}" from left to right. Inserted text is not scanned, so a "{}" inside a
    // path stays as it is, and a placeholder left over once the values run out is copied
    // unchanged. The extra step of i passes the closing brace.
    if (pattern.compare(i, 2, "{}") == 0 && value != values.end()) {
      out += *value++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// The folder measured with `measure`, or by a walk of its own when it is empty.
std::optional<std::uint64_t> measured(const fs::path& folder, const Measure& measure,
                                      const core::CancellationToken& token) {
  return measure ? measure(folder) : measured(folder, token);
}

std::optional<ToolEntry> size_item(const fs::path& repo, const std::string& shown, const core::CancellationToken& token,
                                   std::int64_t now_ms, const Measure& measure) {
  auto git_dir = repo / ".git";
  // Without a .git folder of its own the repository has no size to report here.
  if (!is_real_dir(git_dir)) return std::nullopt;
  auto bytes = measured(git_dir, measure, token);
  // An unmeasured size gives no entry rather than one with 0 bytes.
  if (!bytes || !shows_git_folder(*bytes)) return std::nullopt;
  std::vector<Finding> findings = {
      {ReasonCode::official_cleanup_only,
       fill("`git -C {} gc` may make it smaller; Quorvel doesn't run it, since repositories that borrow objects from "
            "this one could break",
            {values::shell_word(shown)})}};
  return shown_entry("git:size:" + shown, "git", leaf(repo) + " .git", git_dir, *bytes, findings, now_ms);
}

std::string fetch_note(const fs::path& repo, std::int64_t now_ms) {
  struct stat st {};
  // Git rewrites FETCH_HEAD when it fetches, so its modification time stands for the last fetch.
  if (::stat((repo / ".git/FETCH_HEAD").c_str(), &st) != 0) return "never fetched";
  auto read = core::time::to_ms(st.st_mtim);
  if (!read) return "never fetched";
  std::int64_t at = *read;
  // Whole days, rounded down: 36 hours give 1. A time in the future, as after a clock change,
  // gives 0 instead of a negative count.
  std::int64_t days = now_ms > at ? (now_ms - at) / kDayMs : 0;
  return "last fetched " + std::to_string(days) + " days ago";
}

// A count as git prints it: decimal digits with an optional "+", fitting 32 bits.
std::optional<std::uint32_t> read_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The end test refuses trailing text, even a line feed, so callers must trim first. "+12" gives
  // 12, and 4294967296 is refused because it needs 33 bits.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

constexpr std::string_view kHeadsPrefix = "refs/heads/";

// Runs git as `git` does, giving its standard output as git wrote it: branch names are bytes,
// and a name decoded to text could be another branch's.
std::optional<std::string> git_raw(const fs::path& repo, const std::vector<std::string>& args,
                                   const core::CancellationToken& token) {
  auto out = run_git(repo, args, token);
  if (!out) return std::nullopt;
  return std::move(out->stdout);
}

// The length of the UTF-8 sequence `lead` begins, or 0 for a byte that begins none.
std::size_t utf8_length(unsigned char lead) {
  // Bytes from 0x80 to 0xC1 continue a sequence or begin an overlong one, and those above 0xF4 lie
  // beyond Unicode, so they give 0. Only the first byte is judged; escaped_name checks the rest.
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// What judging and building need for every branch of one repository. It holds references to locals
// of branch_items, so it must not be kept after that call.
struct BranchContext {
  const fs::path& repo;
  const std::string& shown;        // the repository as text
  const std::string& default_ref;  // git's bytes
  const std::string& default_name;
  const std::string& fetch;
  const core::CancellationToken& token;
  std::int64_t now_ms;
};

// Why a branch is offered: its reasons before the hint, and whether git must force its deletion.
struct BranchJudgement {
  std::optional<Finding> local_only;
  std::string main;
  // True unless the branch is merged: git's own `branch -d` would refuse the other cases.
  bool force = true;
};

// None means the branch is not offered. The cases are tried from the strongest proof to the
// weakest: merged, changes already applied, then left by an agent.
std::optional<BranchJudgement> judge_branch(const BranchContext& c, const std::string& name, const std::string& sha) {
  BranchJudgement j;
  // The answer lies in the exit status: git() gives a value, though an empty one, for an ancestor
  // and none otherwise. A failed command looks like "not an ancestor" and falls through to the
  // stricter tests below.
  if (git(c.repo, {"merge-base", "--is-ancestor", sha, c.default_ref}, c.token)) {
    auto remotes = git(c.repo, {"branch", "-r", "--contains", sha}, c.token);
    if (!remotes) return std::nullopt;
    auto lines = core::text::output_lines(*remotes);
    // Output of blank lines alone names no remote branch; the merged commit must be found on one,
    // or the branch is not offered.
    bool on_remote = std::any_of(lines.begin(), lines.end(), [](auto l) { return !core::text::trim(l).empty(); });
    if (!on_remote) return std::nullopt;
    j.main = fill("merged into {} and on a remote ({}); deleted with `git branch -d`, which refuses an unmerged branch",
                  {c.default_name, c.fetch});
    j.force = false;
    return j;
  }
  // Any other result, including none, goes on to the agent test; it does not end the judgement.
  if (auto how = core::git::merged::merged_into(c.repo, sha, c.default_ref, c.token);
      how && (*how == core::MergeHow::rebased || *how == core::MergeHow::squash_merge)) {
    j.main =
        fill("its changes are already in {} ({}, {}); git calls it unmerged, so it is deleted with `git update-ref -d`",
             {c.default_name, core::merge_how_text(*how), c.fetch});
    return j;
  }
  bool agents = std::any_of(std::begin(kAgentPrefixes), std::end(kAgentPrefixes),
                            [&](auto prefix) { return name.starts_with(prefix); });
  if (!agents) return std::nullopt;
  // Counts the commits reachable from sha but from no other branch or remote. --exclude must stand
  // before --branches, which it applies to; without it the branch would hide its own commits and
  // the count would be 0.
  auto counted =
      git(c.repo, {"rev-list", "--count", sha, "--not", "--exclude=" + name, "--branches", "--remotes"}, c.token);
  // An unknown count must not pass for 0, as the text would then claim that nothing is lost.
  if (!counted) return std::nullopt;
  auto count = read_count(core::text::trim(*counted));
  if (!count) return std::nullopt;
  std::string text;
  if (*count == 0) {
    text = "not merged, but every commit on it is also in another branch or on a remote";
  } else {
    // The subject is only for display, so a failed log leaves it empty and the branch is still
    // offered with its count.
    auto subject = core::text::trim(git(c.repo, {"log", "-1", "--format=%s", sha}, c.token).value_or(""));
    text = safety::plural(*count, "commit", "commits") + " in no other branch or remote would be lost (newest: \"" +
           subject + "\"); look before deleting";
  }
  // Set for a count of 0 as well, with the milder text, so an agent's branch always carries this
  // finding.
  j.local_only = Finding{ReasonCode::local_only_commits, std::move(text)};
  j.main =
      "left by an agent (Claude Code) with no worktree; deleted with `git update-ref -d`, because git refuses to "
      "delete an unmerged branch otherwise";
  return j;
}

// The item of a branch whose name is valid UTF-8: its action names the exact ref.
ToolEntry offered_branch(const BranchContext& c, const std::string& ref, const std::string& name,
                         const std::string& sha, BranchJudgement j) {
  std::vector<Finding> findings;
  // The warning about commits that would be lost goes before the other reasons.
  if (j.local_only) findings.push_back(std::move(*j.local_only));
  findings.emplace_back(ReasonCode::official_cleanup_only, std::move(j.main));
  // Once the ref is gone its commit is hard to find, so the command to restore it names the full
  // sha.
  findings.emplace_back(ReasonCode::missing_evidence,
                        fill("its reflog goes too; `git -C {} branch {} {}` makes it again",
                             {values::shell_word(c.shown), values::shell_word(name), sha}));
  // The action holds the full ref and the commit that was judged. The commit is also the
  // fingerprint, so a branch that has moved on since gives another one.
  GitBranchDelete action{c.repo, ref, sha, j.force};
  return command_entry("git:branch:" + c.shown + ":" + name, "git", name, c.repo, 0, std::move(action), sha, findings,
                       c.now_ms);
}

// The item of a branch whose name is not valid UTF-8: shown only, under its escaped name.
ToolEntry shown_branch(const BranchContext& c, const std::string& name, BranchJudgement j) {
  const std::string escaped = escaped_name(name);
  std::vector<Finding> findings;
  if (j.local_only) findings.push_back(std::move(*j.local_only));
  findings.emplace_back(ReasonCode::official_cleanup_only,
                        "its name is not valid UTF-8, so Quorvel only shows it and never deletes it; delete it with "
                        "git yourself if you no longer need it");
  // Shown under the escaped name in id and label alike. No action is built, because the text of
  // the name no longer equals the ref's bytes.
  return shown_entry("git:branch:" + c.shown + ":" + escaped, "git", escaped, c.repo, 0, findings, c.now_ms);
}

// The names of the branches checked out in some worktree, as git's bytes; none when git can't
// list them, since a branch deleted by its ref is not refused for being checked out. A line feed
// in a worktree's path could only add a name here, which offers less, never more.
std::optional<std::set<std::string, std::less<>>> branches_in_worktrees(const fs::path& repo,
                                                                        const core::CancellationToken& token) {
  const auto listing = git_raw(repo, {"worktree", "list", "--porcelain"}, token);
  if (!listing) return std::nullopt;
  std::set<std::string, std::less<>> names;
  constexpr std::string_view kField = "branch refs/heads/";
  for (auto line : core::text::output_lines(*listing)) {
    // A worktree with a detached head has no such line and adds no name.
    if (line.starts_with(kField)) names.emplace(line.substr(kField.size()));
  }
  return names;
}

// One line of the branch listing: the full ref, the commit, and the ref a symbolic one points to.
struct BranchLine {
  std::string ref;
  std::string sha;
  bool symbolic = false;
};

std::optional<BranchLine> read_branch_line(std::string_view line) {
  // The listing separates its fields with NUL bytes, which can't occur in a ref name.
  const auto first = line.find('\0');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = line.find('\0', first + 1);
  // Without a second NUL, `second` is npos and the length becomes huge; substr then stops at the
  // end of the line.
  BranchLine b{std::string(line.substr(0, first)), std::string(line.substr(first + 1, second - first - 1)), false};
  // An ordinary branch ends right after the second NUL, so second + 1 equals the line's size. Text
  // behind it is the ref that a symbolic branch points to.
  b.symbolic = second != std::string_view::npos && second + 1 < line.size();
  // The prefix alone, with no name after it, is refused too; branch_items can rely on a name that
  // is not empty.
  if (!b.ref.starts_with(kHeadsPrefix) || b.ref.size() == kHeadsPrefix.size()) return std::nullopt;
  return b;
}

void branch_items(const fs::path& repo, const std::string& shown, const core::CancellationToken& token,
                  std::int64_t now_ms, std::vector<ToolEntry>& items) {
  // A repository with its git folder inside answers from its files where they tell.
  const auto read = is_real_dir(repo / ".git") ? core::git::merged::origin_head_in_files(repo / ".git")
                                                : core::git::merged::OriginHeadInFiles{};
  // Git is started only if the files don't tell which branch origin's HEAD names.
  const auto head =
      read.told ? read.target : git_raw(repo, {"symbolic-ref", "--quiet", "refs/remotes/origin/HEAD"}, token);
  // Without a default branch there is nothing to compare against, so no branch is offered.
  if (!head) return;
  std::string default_ref = core::text::trim(*head);
  if (default_ref.empty()) return;
  // "refs/remotes/origin/main" becomes "main" for display and for the comparison with local names,
  // while default_ref keeps the full ref for git's arguments.
  std::string_view name_view = default_ref;
  while (name_view.starts_with("refs/remotes/origin/")) name_view.remove_prefix(20);
  std::string default_name(name_view);
  const auto in_worktrees = branches_in_worktrees(repo, token);
  if (!in_worktrees) return;

  // The full ref, so a branch is never confused with a tag of the same name; a line feed can't
  // be part of a ref name, so the lines split safely.
  auto listing =
      git_raw(repo, {"for-each-ref", "--format=%(refname)%00%(objectname)%00%(symref)", "refs/heads"}, token);
  if (!listing) return;
  // Read once, since it is the same for every branch of the repository.
  std::string fetch = fetch_note(repo, now_ms);
  BranchContext context{repo, shown, default_ref, default_name, fetch, token, now_ms};

  auto lines = core::text::output_lines(*listing);
  // Each branch can cost several git commands, so the number of lines is capped; branches beyond
  // it are not looked at.
  if (lines.size() > kMaxBranchLines) lines.resize(kMaxBranchLines);
  for (auto line : lines) {
    auto branch = read_branch_line(line);
    // A symbolic branch holds no commit of its own; deleting it by name could reach its target.
    if (!branch || branch->symbolic) continue;
    std::string name = branch->ref.substr(kHeadsPrefix.size());
    // The local copy of the default branch and branches checked out in a worktree are never
    // offered. The names are compared as raw bytes.
    if (name == default_name || in_worktrees->contains(name)) continue;
    // Once cancelled, no further git command is started for a branch; the items found so far are
    // kept.
    if (token.is_cancelled()) continue;
    auto judged = judge_branch(context, name, branch->sha);
    if (!judged) continue;
    if (core::text::is_valid_utf8(name)) {
      items.push_back(offered_branch(context, branch->ref, name, branch->sha, std::move(*judged)));
    } else {
      items.push_back(shown_branch(context, name, std::move(*judged)));
    }
  }
}

std::optional<ToolEntry> lfs_item(const fs::path& repo, const std::string& shown, const core::CancellationToken& token,
                                  std::int64_t now_ms, const Measure& measure) {
  auto objects = repo / ".git/lfs/objects";
  // The tests that need no git command come first, so most repositories without LFS files cost
  // little.
  if (!is_real_dir(objects)) return std::nullopt;
  auto lfs_program = program("git-lfs");
  // The folder of git-lfs is needed later for the PATH that git searches, so a bare program name
  // is not enough.
  if (!lfs_program || !lfs_program->has_parent_path()) return std::nullopt;
  auto lfs_dir = lfs_program->parent_path();
  auto bytes = measured(objects, measure, token);
  if (!bytes || *bytes < kLfsFolderBytes) return std::nullopt;
  auto storage = git(repo, {"config", "--get", "lfs.storage"}, token);
  // A configured storage place means the files may lie elsewhere, and the folder measured here
  // would not be the one that is pruned. An unset key makes git fail, which gives none and goes
  // on.
  if (storage && !core::text::trim(*storage).empty()) return std::nullopt;
  auto git_program = program("git");
  if (!git_program) return std::nullopt;
  auto env = lfs(*git_program, repo, lfs_dir, {"lfs", "env"}, token);
  // The entry promises that the remote has the files, so it is given up when the remotes can't be
  // checked.
  if (!env || !lfs_remotes_can_verify(env->stdout_lossy())) return std::nullopt;
  auto dry_run = lfs(*git_program, repo, lfs_dir, {"lfs", "prune", "--dry-run"}, token);
  if (!dry_run) return std::nullopt;
  // The summary may come on either stream; the line feed keeps the last line of one from joining
  // the first of the other.
  auto would = lfs_would_prune(dry_run->stdout_lossy() + "\n" + dry_run->stderr_lossy());
  if (!would || *would == 0) return std::nullopt;
  std::vector<Finding> findings = {
      {ReasonCode::official_cleanup_only,
       "removed with `git lfs prune`: local copies of LFS files only old commits use, and only those the remote has; "
       "`git lfs fetch` gets them back"}};
  // The size is what the dry run would free, not that of the whole folder. It is the fingerprint
  // as well, so a different amount on a later run no longer matches.
  return command_entry("git:lfs:" + shown, "git", leaf(repo) + " LFS files", objects, *would,
                       GitLfsPrune{repo, lfs_dir}, std::to_string(*would), findings, now_ms);
}

}  // namespace

std::optional<std::string> git(const fs::path& repo, const std::vector<std::string>& args,
                               const core::CancellationToken& token) {
  auto out = run_git(repo, args, token);
  if (!out) return std::nullopt;
  // Bytes that are not UTF-8 may be replaced here, so branch names must be read with git_raw.
  return out->stdout_lossy();
}

std::optional<core::CommandOutput> lfs(const fs::path& git_program, const fs::path& repo, const fs::path& lfs_dir,
                                       const std::vector<std::string>& args, const core::CancellationToken& token) {
  auto spec = core::exec::git(repo).args(args);
  spec.program = git_program.native();
  // Git looks for its `lfs` command on the PATH, so the folder of the git-lfs found comes first,
  // followed by the system folders alone.
  spec.env("PATH", lfs_dir.native() + ":/usr/bin:/bin");
  spec.timeout = limits().lfs;
  spec.max_output = kToolOutputCap;
  auto out = spec.run(token);
  if (!out || !out->succeeded()) return std::nullopt;
  return std::move(*out);
}

std::optional<std::uint64_t> lfs_would_prune(std::string_view text) {
  constexpr std::string_view kMarker = "would be pruned (";
  for (auto line : core::text::output_lines(text)) {
    auto at = line.find(kMarker);
    if (at == std::string_view::npos) continue;
    auto rest = line.substr(at + kMarker.size());
    // "3 files would be pruned (1.5 GB)" gives "1.5 GB" to parse_size. If that can't be read, the
    // search goes on with the next line.
    if (auto size = parse_size(rest.substr(0, rest.find(')')))) return size;
  }
  return std::nullopt;
}

bool lfs_remotes_can_verify(std::string_view env_text) {
  std::vector<std::string_view> endpoints;
  for (auto line : core::text::output_lines(env_text)) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = line.substr(0, eq);
    // Takes the default "Endpoint=" and named ones such as "Endpoint (origin)=". The value starts
    // after the first "=", so later ones in it are kept.
    if (key == "Endpoint" || (key.size() >= 10 && key.starts_with("Endpoint ("))) endpoints.push_back(line.substr(eq + 1));
  }
  // With no endpoint there is no remote to ask, and the loop below would otherwise accept the
  // empty list.
  if (endpoints.empty()) return false;
  for (auto endpoint : endpoints) {
    // Cuts off the note on authentication that follows the address. The trimmed text is kept in
    // `url` because `u` only points into it.
    auto url = core::text::trim(endpoint.substr(0, endpoint.find(" (auth=")));
    std::string_view u = url;
    // One endpoint of another kind, such as a local path, refuses them all.
    if (!u.starts_with("https://") && !u.starts_with("http://") && !u.starts_with("ssh://")) return false;
  }
  return true;
}

std::string escaped_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    const std::size_t n = utf8_length(static_cast<unsigned char>(name[i]));
    // The bound is tested before the bytes are. A lone 0xE9 at the end of a name announces three
    // bytes that aren't there, so it fails and is written as "\xE9".
    if (n != 0 && i + n <= name.size() && core::text::is_valid_utf8(name.substr(i, n))) {
      out.append(name.substr(i, n));
      i += n;
      continue;
    }
    // Moves on by one byte only, so a valid character right after a broken one is still read
    // whole. Git allows no backslash in a ref name, so an escape can't be mistaken for part of the
    // name.
    const auto byte = static_cast<unsigned char>(name[i++]);
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

std::string leaf(const fs::path& p) {
  auto names = core::path::components(p);
  // The root and a path ending in ".." have no name of their own, so the full path is shown.
  if (names.empty() || names.back() == "/" || names.back() == "..") return core::text::display(p);
  return core::text::lossy(names.back());
}

std::vector<ToolEntry> discover(const fs::path& repo, const core::CancellationToken& token, std::int64_t now_ms,
                                const Measure& measure) {
  std::vector<ToolEntry> items;
  std::string shown = core::text::display(repo);
  // The entries come in a fixed order: folder size, branches, LFS files. A part that finds nothing
  // does not stop the next.
  if (auto item = size_item(repo, shown, token, now_ms, measure)) items.push_back(std::move(*item));
  branch_items(repo, shown, token, now_ms, items);
  if (auto item = lfs_item(repo, shown, token, now_ms, measure)) items.push_back(std::move(*item));
  return items;
}

}  // namespace quorvel::tools::git
